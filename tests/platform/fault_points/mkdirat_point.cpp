#include "tests/platform/fault_points/mkdirat_point.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace faultpoint {
namespace {
std::string g_name;
std::function<void()> g_action;
bool g_fired = false;
}  // namespace

void before_mkdirat(const std::string &name, std::function<void()> action) {
  g_name = name;
  g_action = std::move(action);
  g_fired = false;
}

bool fired() { return g_fired; }

}  // namespace faultpoint

// Found before the C library's by every call in this program; the folder is
// then made by the system call itself.
extern "C" int mkdirat(int dir_fd, const char *path, mode_t mode) noexcept {
  if (faultpoint::g_action && faultpoint::g_name == path) {
    const std::function<void()> action = std::move(faultpoint::g_action);
    faultpoint::g_action = nullptr;
    faultpoint::g_fired = true;
    action();
  }
  return static_cast<int>(::syscall(SYS_mkdirat, dir_fd, path, mode));
}
