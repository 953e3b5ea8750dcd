// Driver open and close, the request routine, last-message buffers and debug output.
#include "pci/wdc_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/driver/device.h"
#include "platform/win/files.h"
#include "platform/win/strings.h"

namespace {

constexpr char kLibraryBanner[] = "TRQ PCI access 12.30 (Linux)";

// -1 means no driver is open. WDC_DriverOpen sets this handle and WDC_DriverClose resets it.
// Requests that pass open_per_call 0 use it: debug texts, the version check and sleeps.
WDDriverHandle g_driver = -1;
// WDC_Err and WDC_Trace test the level bits here before they format anything. debug_out tests the
// output bits (driver, file).
uint32_t g_debug_options = WDC_DBG_DEFAULT;
// Either stderr, which end_debug_file only flushes, or a stream from open_debug_file, which it
// closes. Null means no file output even when WDC_DBG_OUT_FILE is set.
FILE *g_debug_file = nullptr;
// The texts are cut to 254 characters. Unlike g_reason, both buffers are shared by all threads.
char g_plx_text[255];
char g_card_text[256];
// The driver's reason for the outcome of this thread's last request (debug
// texts aside); the interrupt thread sends requests of its own.
thread_local std::string g_reason;

// Clears the pointer after flushing or closing, so debug_out can never write to a closed stream.
void end_debug_file() {
  if (!g_debug_file) return;
  if (g_debug_file == stderr)
    std::fflush(stderr);
  else
    std::fclose(g_debug_file);
  g_debug_file = nullptr;
}

// fcntl(F_GETFD) fails when descriptor 2 is closed, so stderr is then treated as absent even
// though the FILE object exists.
bool have_stderr() { return stderr && ::fcntl(2, F_GETFD) != -1; }

// The debug file is made anew, but only as a plain file: a link is not
// followed, and a FIFO or device (which would stop each debug line, or take
// it) is refused. Why it cannot be had goes to standard error, which the
// fallback to the monitor would not show.
FILE *open_debug_file(const char *path) {
  // open_plain_at fills this only when it refuses the path. The message then gives that reason
  // instead of strerror.
  std::string refused;
  const int fd = platform::files::open_plain_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, &refused,
                                                0600);
  FILE *f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    // errno is saved first because close and the fcntl in have_stderr may overwrite it.
    const int e = errno;
    // fdopen can fail after the open succeeded; the descriptor would otherwise stay open.
    if (fd >= 0) ::close(fd);
    if (have_stderr()) {
      if (refused.empty()) std::fprintf(stderr, "Debug file %s: %s\n", path, std::strerror(e));
      else std::fprintf(stderr, "Debug file %s\n", refused.c_str());
      std::fflush(stderr);
    }
  }
  return f;
}

void debug_out(uint32_t level, const char *format, va_list args) {
  WDDebugText rec;
  // Zeroed so the text is always terminated and every unset field of the record is 0.
  std::memset(&rec, 0, sizeof rec);
  va_list copy;
  // Formats from a copy, leaving the caller's va_list unconsumed.
  va_copy(copy, args);
  std::vsnprintf(rec.text, 255, format, copy);  // at most 254 characters
  va_end(copy);
  if (g_debug_options & WDC_DBG_OUT_DBM) {
    rec.level = level;
    rec.section = kWdDebugSectionAll;
    // Before WDC_DriverOpen, g_driver is -1 and driver_ioctl returns kWdNoDriverHandle without
    // sending anything. Being a debug-text request, it leaves g_reason alone.
    driver_ioctl(WDCode(kWdFnDebugText), g_driver, &rec, sizeof rec, 0);
  }
  if ((g_debug_options & WDC_DBG_OUT_FILE) && g_debug_file) {
    std::fputs(rec.text, g_debug_file);
    std::fflush(g_debug_file);
  }
}

}  // namespace

WDDriverHandle WD_OpenDevice(void) {
  using namespace platform::driver;
  return DrvCreateFile(kDeviceName, kGenericRead, kShareRead | kShareWrite, kOpenExisting, kFlagOverlapped);
}

void WD_CloseDevice(WDDriverHandle handle) {
  // Handles are tested against -1, the value WD_OpenDevice's callers treat as failure.
  if (handle != -1) DrvCloseHandle(handle);
}

WDStatus driver_ioctl(uint32_t code, WDDriverHandle handle, void *record, uint32_t size, int open_per_call) {
  // A failure's debug line must not wipe the reason of the failure.
  const bool keeps_reason = code == WDCode(kWdFnDebugText);
  if (!keeps_reason) g_reason.clear();
  if (open_per_call) handle = WD_OpenDevice();
  // Stays the result if the device call writes no status back.
  WDStatus status = kWdError;
  // Here g_reason has already been cleared, so WdFailureText then shows only the status text.
  if (handle == -1) return kWdNoDriverHandle;
  uint32_t returned = 0;
  DrvDeviceIoControl(handle, code, record, size, &status, sizeof status, &returned);
  // Taken right after the request so it describes this request, per thread.
  if (!keeps_reason) g_reason = DrvLastReason();
  // A per-call handle lives only for this one request. The shared g_driver is never closed here.
  if (open_per_call) WD_CloseDevice(handle);
  return status;
}

std::string WdFailureText(WDStatus status) {
  std::string text = Stat2Str(status);
  // Example: a failed status with the reason "busy" gives "<status text>: busy". A success never
  // carries a reason.
  if (status != kWdSuccess && !g_reason.empty()) text += ": " + g_reason;
  return text;
}

void WDC_Err(const char *format, ...) {
  if (!(g_debug_options & WDC_DBG_LEVEL_ERR)) return;
  va_list args;
  va_start(args, format);
  debug_out(kWdDebugLevelError, format, args);
  va_end(args);
}

void WDC_Trace(const char *format, ...) {
  if (!(g_debug_options & WDC_DBG_LEVEL_TRACE)) return;
  va_list args;
  va_start(args, format);
  debug_out(kWdDebugLevelTrace, format, args);
  va_end(args);
}

int WdcSetLastErrStr(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // A message longer than 255 characters is cut. The returned length is then 255, not the full
  // length.
  std::vsnprintf(g_card_text, sizeof g_card_text, format, args);
  va_end(args);
  g_card_text[sizeof g_card_text - 1] = 0;
  return static_cast<int>(std::strlen(g_card_text));
}

const char *WdcGetLastErrStr(void) { return g_card_text; }

void PLX_SetLastErr(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(g_plx_text, sizeof g_plx_text, format, args);
  va_end(args);
}

const char *PLX_GetLastErr(void) { return g_plx_text; }

WDStatus WDC_SetDebugOptions(uint32_t options, const char *path) {
  end_debug_file();
  // Reset first, so every early return below leaves the default options and no open debug file.
  // The error lines at 157 and 183 go out under these defaults.
  g_debug_options = WDC_DBG_DEFAULT;
  // Example: options 0 behave as WDC_DBG_DEFAULT.
  if (options == 0) options = WDC_DBG_DEFAULT;
  // WDC_DBG_NONE anywhere in options overrides every other bit.
  if (options & WDC_DBG_NONE) {
    g_debug_options = WDC_DBG_NONE;
    return kWdSuccess;
  }
  if (!(options & (WDC_DBG_LEVEL_ERR | WDC_DBG_LEVEL_TRACE))) {
    WDC_Err(
        "WDC_SetDebugOptions: Error - You must set either the WDC_DBG_LEVEL_TRACE, WDC_DBG_LEVEL_ERR, "
        "WDC_DBG_DEFAULT or WDC_DBG_NONE debug option.\n");
    return kWdInvalidParameter;
  }
  // Trace level also includes error messages.
  if (options & WDC_DBG_LEVEL_TRACE) options |= WDC_DBG_LEVEL_ERR;
  if (options & WDC_DBG_OUT_FILE) {
    if (path && *path) {
      g_debug_file = open_debug_file(path);
      if (!g_debug_file) {
        WDC_Err(
            "WDC_SetDebugOptions: Debug init: Failed opening debug file (%s) for writing.\nDebug messages will be "
            "sent to the Debug Monitor and not to %s\n",
            path, path);
        // A file that cannot be opened moves output to the debug monitor, so the call still
        // succeeds.
        options = (options & ~WDC_DBG_OUT_FILE) | WDC_DBG_OUT_DBM;
      }
    } else if (have_stderr()) {
      g_debug_file = stderr;
    } else {
      WDC_Trace(
          "WDC_SetDebugOptions: Debug init: Cannot access default debug output file.\nDebug messages will be sent "
          "to the Debug Monitor\n");
      options = (options & ~WDC_DBG_OUT_FILE) | WDC_DBG_OUT_DBM;
    }
  }
  if (!(options & (WDC_DBG_OUT_FILE | WDC_DBG_OUT_DBM))) {
    WDC_Err("WDC_SetDebugOptions: Error - You must set either the WDC_DBG_OUT_DBM or WDC_DBG_OUT_FILE debug flag.\n");
    return kWdInvalidParameter;
  }
  // Stored only after every check has passed.
  g_debug_options = options;
  WDC_Trace("WDC_SetDebugOptions: Debug options set to 0x%lx\n", static_cast<unsigned long>(options));
  return kWdSuccess;
}

uint32_t WDC_GetDebugOptions(void) { return g_debug_options; }

WDStatus WDC_DriverOpen(uint32_t options) {
  // A second open does not replace the handle.
  if (g_driver != -1) return kWdAlreadyDone;
  g_driver = WD_OpenDevice();
  if (g_driver == -1) return kWdInvalidHandle;
  WDC_Trace("WDC_DriverOpen: User mode version - %s\n", kLibraryBanner);
  if (options & WDC_DRV_OPEN_CHECK_VER) {
    WDVersion ver;
    std::memset(&ver, 0, sizeof ver);
    const WDStatus st = driver_ioctl(WDCode(kWdFnVersion), g_driver, &ver, sizeof ver, 0);
    // Example: the request succeeds but reports a number below kWdRequiredVersion; the result is
    // kWdIncorrectVersion.
    if (st != kWdSuccess || ver.number < kWdRequiredVersion) {
      WDC_Err("WDC_DriverOpen: Version check failed. Error 0x%lx - %s\n", static_cast<unsigned long>(st),
              Stat2Str(st));
      // Closing also turns debug output off (WDC_DriverClose sets WDC_DBG_NONE).
      WDC_DriverClose();
      return st != kWdSuccess ? st : kWdIncorrectVersion;
    }
  }
  return kWdSuccess;
}

WDStatus WDC_DriverClose(void) {
  // Debug output stops before the handle goes, so no later debug text is sent on a closed handle.
  WDC_SetDebugOptions(WDC_DBG_NONE, nullptr);
  if (g_driver != -1) WD_CloseDevice(g_driver);
  g_driver = -1;
  return kWdSuccess;
}

WDDriverHandle WDC_GetWDHandle(void) { return g_driver; }

WDStatus PLX_LibInit(void) {
  // Debug options come first so that WDC_DriverOpen's trace and error lines are already routed.
  // Failures are kept for PLX_GetLastErr.
  WDStatus st = WDC_SetDebugOptions(WDC_DBG_DEFAULT, nullptr);
  if (st != kWdSuccess) {
    PLX_SetLastErr("Failed to initialize debug options for WDC library.\nError 0x%lx - %s\n",
                   static_cast<unsigned long>(st), Stat2Str(st));
    return st;
  }
  st = WDC_DriverOpen(WDC_DRV_OPEN_CHECK_VER);
  if (st != kWdSuccess) {
    PLX_SetLastErr("Failed to initialize the WDC library. Error 0x%lx - %s\n", static_cast<unsigned long>(st),
                   Stat2Str(st));
    return st;
  }
  return kWdSuccess;
}

WDStatus PLX_LibUninit(void) {
  const WDStatus st = WDC_DriverClose();
  if (st != kWdSuccess)
    PLX_SetLastErr("Failed to uninit the WDC library. Error 0x%lx - %s\n", static_cast<unsigned long>(st),
                   Stat2Str(st));
  return st;
}

WDStatus WDC_Version(char *text, uint32_t *number) {
  if (!text || !number) {
    WdcSetLastErrStr("Error - %s\n", "NULL pointer to version results");
    return kWdInvalidParameter;
  }
  // Uses a handle of its own, so this works with or without WDC_DriverOpen.
  const WDDriverHandle h = WD_OpenDevice();
  if (h == -1) return kWdInvalidHandle;
  WDVersion ver;
  std::memset(&ver, 0, sizeof ver);
  const WDStatus st = driver_ioctl(WDCode(kWdFnVersion), h, &ver, sizeof ver, 0);
  // Terminated before the copy, since the driver's text may fill the whole field.
  ver.text[sizeof ver.text - 1] = 0;
  // The caller's buffer must hold sizeof ver.text bytes. The text is copied even when the request
  // failed (then empty, from the zeroed record).
  platform::copy_bounded(text, sizeof ver.text, ver.text);
  *number = ver.number;
  WD_CloseDevice(h);
  return st;
}

WDStatus WDC_Sleep(uint32_t microseconds, uint32_t options) {
  WDSleep rec{microseconds, options};
  // Uses the shared handle: before WDC_DriverOpen this returns kWdNoDriverHandle.
  return driver_ioctl(WDCode(kWdFnSleep), g_driver, &rec, sizeof rec, 0);
}
