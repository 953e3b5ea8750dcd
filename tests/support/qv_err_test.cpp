/*
 * Exercises the error-report module end to end. Identifiers are looked up in an error-text file
 * and turned into a "severity id text" format; each report is shown in a headless box and
 * appended, with a ctime stamp, to an output file. Log files that cannot be opened or are not
 * plain files fall back to standard error, the write-error latches are checked, and fatal paths
 * run in child processes where a shutdown hook prints a marker. The fixture redirects the module's
 * text and log paths into a temp folder, turns both outputs on and pins the wall clock, so every
 * expected line can be built from constants.
 */
#include "support/Qv_err.h"

#include <gtest/gtest.h>
#include <error.h>  // glibc's error(3) must coexist with ours
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/popups.h"
#include "platform/ui/ui.h"
#include "platform/win/clock.h"
#include "tests/support/shutdown_hook.h"
#include "tests/support/error_globals.h"
#include "tests/testsupport/testsupport.h"

namespace headless = platform::ui::headless;

namespace {

// Each line tests one parse rule, as checked by the lookup test: a leading blank or ';' hides a
// line, a tab does not end a key, the first of two lines for an id wins, words after the closing
// quote are ignored, missing or unclosed quotes and unknown severity letters are tolerated, "%%"
// is kept and a CRLF ending is stripped.
const char *const kErrorTexts =
    "; test error texts\n"
    "\n"
    " TEST_BLANK W \"a line starting with a blank\"\n"
    ";TEST_SEMI W \"a comment\"\n"
    "TEST_WARN W \"warn %d %s\"\n"
    "TEST_ERR  \t E \"err %s\" trailing words\n"
    "TEST_FATAL F \"boom %d\"\n"
    "TEST_DUP W \"first\"\n"
    "TEST_DUP E \"second\"\n"
    "TEST_TAB\tW \"after a tab\"\n"
    "TEST_TAB W \"after a blank\"\n"
    "TEST_LONGER W \"longer key\"\n"
    "TEST_NOQUOTE W no quotes at all\n"
    "TEST_OPEN W \"no closing quote\n"
    "TEST_BADSEV X \"unknown letter\"\n"
    "TEST_ZERO 0 \"zero letter\"\n"
    "TEST_EMPTY\n"
    "TEST_PERCENT W \"100%% done\"\n"
    "TEST_CUT W \"%s\"\n"
    "TEST_CRLF E \"windows line\"\r\n";

// With the wall clock pinned, the log stamp can be rebuilt from the same constant by ctime_of, so
// no expected date is ever written out.
constexpr std::time_t kFixedTime = 1700000000;

// ctime_r writes at most 26 bytes including its newline, which the 64-byte buffer holds.
std::string ctime_of(std::time_t t) {
  char buf[64];
  return ctime_r(&t, buf);
}

class ErrorReport : public ::testing::Test {
 protected:
  // The text file is written and both paths redirected before anything else runs; the cursor is
  // zeroed, the clock is fixed and the shutdown hook's counter and extra action are reset, so
  // nothing carries over from an earlier test.
  void SetUp() override {
    point_to(dir_.write("kmv_err.dat", kErrorTexts), dir_.file("trq_err.out"));
    errmsg_to_screen = 1;
    errmsg_to_file = 1;
    headless::clear();
    SetMouseCursor(0);
    platform::clock::set_wall_time(kFixedTime);
    test_shutdown::calls = 0;
    test_shutdown::also = nullptr;
  }
  // Undoes the pinned clock and the recorded boxes so later tests begin clean.
  void TearDown() override {
    platform::clock::set_wall_time(0);
    headless::clear();
  }

  void point_to(const std::string &dat, const std::string &out) { globals_.point_to(dat, out); }

  // The whole log file is read again on each call, so the result covers every report written so
  // far.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::read_file(out_));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // The ctime text's newline becomes a blank and ":: " follows, which is how every log line
  // begins.
  std::string stamp_prefix() const {
    std::string s = ctime_of(kFixedTime);
    s.back() = ' ';
    return s + ":: ";
  }

  // In a child process: standard output joins standard error unbuffered,
  // so a death test sees the fatal line and the shutdown marker in order.
  static void merge_stdout() {
    // Anything already buffered is flushed before the swap, so it cannot appear later, out of
    // order, on the merged stream.
    std::fflush(stdout);
    dup2(2, 1);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }

  testsupport::TempDir dir_;
  testsupport::ErrorGlobals globals_;
  // References into the redirected path buffers, so tests always see the current paths after
  // point_to.
  char (&dat_)[260] = globals_.dat;
  char (&out_)[260] = globals_.out;
};

// --- lookup ------------------------------------------------------------------

TEST(ErrorIdLine, OnlyABlankEndsTheKey) {
  struct Case {
    const char *id, *line;
    int carries, pos;
  } cases[] = {
      {"KEY", "KEY W \"x\"", 1, 3},
      {"KEY", "KEY\tW \"x\"", 0, 0},
      {"KEY", "KEYS W \"x\"", 0, 0},
      {"KEY", "KE W \"x\"", 0, 0},
      {"KEY", "KEY", 0, 0},
      {"KEY", "key W \"x\"", 0, 0},
      {"A", "A  \t F \"x\"", 1, 1},
  };
  for (const Case &c : cases) {
    int pos = -7;
    EXPECT_EQ(is_error_id(c.id, c.line, &pos), c.carries) << c.line;
    if (c.carries) {
      EXPECT_EQ(pos, c.pos) << c.line;
    }
  }
}

// Severity and the quoted text come from the first line that carries the id. For TEST_TAB the
// tab-separated line does not carry it, so the blank one wins. Without quotes the text is empty,
// an unclosed quote runs to the end of the line, and an unknown letter or '0' becomes W. Ids not
// carried give '0' and a ready "E <id> Unknown error id !" message, which also shows that
// TEST_LONGER does not carry TEST_LONG.
TEST_F(ErrorReport, LookupBuildsTheFormatFromTheFirstCarryingLine) {
  struct Case {
    const char *id;
    char severity;
    const char *text;  // the format, or for '0' the message
  } cases[] = {
      {"TEST_WARN", 'W', "W TEST_WARN warn %d %s"},
      {"TEST_ERR", 'E', "E TEST_ERR err %s"},
      {"TEST_FATAL", 'F', "F TEST_FATAL boom %d"},
      {"TEST_DUP", 'W', "W TEST_DUP first"},
      {"TEST_TAB", 'W', "W TEST_TAB after a blank"},
      {"TEST_CRLF", 'E', "E TEST_CRLF windows line"},
      {"TEST_PERCENT", 'W', "W TEST_PERCENT 100%% done"},
      // malformed lines: never fatal by themselves, never past the buffers
      {"TEST_NOQUOTE", 'W', "W TEST_NOQUOTE "},
      {"TEST_OPEN", 'W', "W TEST_OPEN no closing quote"},
      {"TEST_BADSEV", 'W', "W TEST_BADSEV unknown letter"},
      {"TEST_ZERO", 'W', "W TEST_ZERO zero letter"},
      // not carried
      {"TEST_LONG", '0', "E TEST_LONG Unknown error id !"},
      {"TEST_BLANK", '0', "E TEST_BLANK Unknown error id !"},
      {"TEST_SEMI", '0', "E TEST_SEMI Unknown error id !"},
      {"TEST_EMPTY", '0', "E TEST_EMPTY Unknown error id !"},
      {"", '0', "E  Unknown error id !"},
  };
  for (const Case &c : cases) {
    // Both buffers start as "junk" so that an output left unwritten would show up.
    char format[512] = "junk";
    char message[512] = "junk";
    const char s = search_error_id(c.id, format, message);
    EXPECT_EQ(s, c.severity) << c.id;
    EXPECT_STREQ(s == '0' ? message : format, c.text) << c.id;
  }
}

TEST_F(ErrorReport, MissingErrorTextFile) {
  point_to(dir_.file("absent.dat"), dir_.file("trq_err.out"));
  char format[512], message[512];
  EXPECT_EQ(search_error_id("TEST_WARN", format, message), '0');
  // The file looked for is named, with why it cannot be read.
  EXPECT_EQ(std::string(message), "F Cannot open error input file: " + dir_.file("absent.dat") +
                                      ": No such file or directory");
  EXPECT_EQ(search_error_id("MAIN_F_NOCONFIG", format, message), '0');
  EXPECT_STREQ(message, "F Cannot open configuration file");
  error_dat = nullptr;
  EXPECT_EQ(search_error_id("TEST_WARN", format, message), '0');
  EXPECT_STREQ(message, "F Cannot open error input file");
}

TEST_F(ErrorReport, OverlongLinesStayInTheirBuffers) {
  // The part of a long line beyond 511 characters is not a line of its own.
  std::string hidden = "PAD_LINE W \"" + std::string(498, 'x') + "\"TEST_HIDDEN W \"found\"\n";
  std::string long_text = "TEST_LONGTEXT E \"" + std::string(700, 'y') + "\"\n";
  point_to(dir_.write("long.dat", hidden + long_text), dir_.file("trq_err.out"));
  char format[512], message[512];
  EXPECT_EQ(search_error_id("TEST_HIDDEN", format, message), '0');
  EXPECT_EQ(search_error_id("TEST_LONGTEXT", format, message), 'E');
  EXPECT_LT(std::strlen(format), 512u);
  EXPECT_EQ(std::string(format, 16), "E TEST_LONGTEXT ");
}

TEST(ErrorFormat, IdentifierIsNeverAConversionAndCutsDropPartialOnes) {
  char format[512];
  // The '%' in the identifier is doubled so that printf prints it, while the text's "%d" stays a
  // conversion.
  EXPECT_EQ(read_format("A%sB", format, "A%sB E \"text %d\"", 4), 'E');
  EXPECT_STREQ(format, "E A%%sB text %d");

  // A text cut at the buffer's end inside "%l" loses the broken conversion.
  const std::string id(499, 'K');
  const std::string line = id + " W \"abcdefg %ld\"";
  read_format(id.c_str(), format, line.c_str(), static_cast<int>(id.size()));
  EXPECT_EQ(std::string(format).substr(502), "abcdefg ");

  // "%n" is removed from the text entirely.
  EXPECT_EQ(read_format("N", format, "N W \"count%n here\"", 1), 'W');
  EXPECT_STREQ(format, "W N count here");
}

// --- reports -------------------------------------------------------------------

TEST_F(ErrorReport, WarningShownAndLogged) {
  // The cursor set here must be hidden while the box is shown and come back afterwards.
  // Unscripted, the box returns its Enter button, 2 (Continue), and the box text is indented five
  // spaces.
  SetMouseCursor(5);
  EXPECT_EQ(error("TEST_WARN", 3, "x"), 2);  // unscripted: Enter = Continue
  ASSERT_EQ(headless::shown().size(), 1u);
  const auto &box = headless::shown()[0];
  EXPECT_EQ(box.kind, "generic");
  EXPECT_EQ(box.title, "Warning");
  EXPECT_EQ(box.message, "     W TEST_WARN warn 3 x");
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"Cancel", "Continue"}));
  EXPECT_EQ(box.active, 2);
  EXPECT_EQ(box.enter, 2);
  EXPECT_EQ(box.escape, 2);
  EXPECT_EQ(box.cursor_while_shown, -1);
  int cursor = 0;
  GetMouseCursor(&cursor);
  EXPECT_EQ(cursor, 5);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{stamp_prefix() + "W TEST_WARN warn 3 x"}));
  EXPECT_EQ(test_shutdown::calls, 0);
}

// Each flag controls only its own output. Showing a box makes the result 2, and with no box the
// result is 0.
TEST_F(ErrorReport, FlagsChooseScreenAndFile) {
  struct Case {
    int screen, file;
    size_t boxes, lines;
    int result;
  } cases[] = {{0, 0, 0, 0, 0}, {1, 0, 1, 0, 2}, {0, 1, 0, 1, 0}, {1, 1, 1, 1, 2}};
  for (const Case &c : cases) {
    headless::clear();
    std::remove(out_);
    errmsg_to_screen = c.screen;
    errmsg_to_file = c.file;
    EXPECT_EQ(error("TEST_ERR", "disk"), c.result);
    EXPECT_EQ(headless::shown().size(), c.boxes) << c.screen << c.file;
    EXPECT_EQ(log_lines().size(), c.lines) << c.screen << c.file;
    if (c.boxes) {
      EXPECT_EQ(headless::shown()[0].title, "Error");
    }
  }
}

TEST_F(ErrorReport, ReturnsTheButtonPressed) {
  // A scripted button press is passed straight back as the result.
  headless::script_answers({1});
  EXPECT_EQ(error("TEST_DUP"), 1);
}

TEST_F(ErrorReport, FatalBoxHasOneAbortButton) {
  // The fatal box offers only Abort, and Enter picks it; a '0' severity falls back to a Warning
  // box.
  EXPECT_EQ(output_error("F X boom", 'F'), 1);
  const auto &box = headless::shown().back();
  EXPECT_EQ(box.title, "Fatal Error");
  EXPECT_EQ(box.message, "     F X boom");
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"Abort"}));
  EXPECT_EQ(box.enter, 1);
  EXPECT_EQ(box.escape, 2);
  EXPECT_EQ(box.cursor_while_shown, -1);
  output_error("x", '0');
  EXPECT_EQ(headless::shown().back().title, "Warning");
}

TEST_F(ErrorReport, MessageIsCutToItsBuffers) {
  // The formatted text is cut to 511 characters, the same in the box and in the log.
  const std::string big(2000, 'z');
  error("TEST_ERR", big.c_str());
  const std::string expected = ("E TEST_ERR err " + big).substr(0, 511);
  EXPECT_EQ(headless::shown().back().message, "     " + expected);
  EXPECT_EQ(log_lines().back(), stamp_prefix() + expected);
}

TEST_F(ErrorReport, EachReportIsOneLogLine) {
  errmsg_to_screen = 0;
  // The newline and carriage return become blanks, so "two\nlines\r" logs as "two lines " on a
  // single line.
  error("TEST_ERR", "two\nlines\r");
  error("TEST_WARN", 1, "again");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], stamp_prefix() + "E TEST_ERR err two lines ");
  EXPECT_EQ(lines[1], stamp_prefix() + "W TEST_WARN warn 1 again");
}

TEST_F(ErrorReport, TimeStampIsCtimeForm) {
  const std::string s = time_stamp();
  EXPECT_EQ(s, ctime_of(kFixedTime));
  EXPECT_EQ(s.size(), 25u);
  EXPECT_EQ(s.back(), '\n');
}

// With the screen off but the log unwritable, the report is shown anyway and then a warning naming
// the file and the reason; the result is 0 because the report's own box was not the one asked for.
TEST_F(ErrorReport, UnwritableLogWithScreenOffShowsTheMessageThenTheWarning) {
  point_to(dat_, dir_.file("no/such/dir/trq_err.out"));
  errmsg_to_screen = 0;
  EXPECT_EQ(error("TEST_WARN", 1, "a"), 0);
  ASSERT_EQ(headless::shown().size(), 2u);
  EXPECT_EQ(headless::shown()[0].message, "     W TEST_WARN warn 1 a");
  EXPECT_EQ(headless::shown()[1].title, "Warning");
  EXPECT_EQ(headless::shown()[1].message, std::string("     Cannot open output file ") + out_ +
                                              " (No such file or directory)");
}

// With the screen on, the report and the warning are each shown once, and the result is the report
// box's 2.
TEST_F(ErrorReport, UnwritableLogWithScreenOnShowsTheWarningOnce) {
  point_to(dat_, dir_.file("no/such/dir/trq_err.out"));
  EXPECT_EQ(error("TEST_WARN", 1, "a"), 2);
  ASSERT_EQ(headless::shown().size(), 2u);
  EXPECT_EQ(headless::shown()[0].message, "     W TEST_WARN warn 1 a");
  EXPECT_EQ(headless::shown()[1].message, std::string("     Cannot open output file ") + out_ +
                                              " (No such file or directory)");
}

// Both flags are off, yet a ready text is still shown and logged and returns 1; a null text does
// nothing and returns 0.
TEST_F(ErrorReport, ErrorStrShowsAndLogsWhateverTheFlags) {
  errmsg_to_screen = 0;
  errmsg_to_file = 0;
  EXPECT_EQ(error_str(nullptr, 'W'), 0);
  EXPECT_TRUE(headless::shown().empty());
  EXPECT_EQ(error_str("W ready text", 'W'), 1);
  ASSERT_EQ(headless::shown().size(), 1u);
  EXPECT_EQ(headless::shown()[0].message, "     W ready text");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{stamp_prefix() + "W ready text"}));
}

// --- an error-output file that is no plain file ----------------------------------

using testsupport::count_of;

// What another user may leave under the error-output file's name. A link
// (here to a file of the operator's) is not followed, a FIFO (read by
// somebody who would take the reports) or a device not written to: two
// reports then say so once, and each report still reaches the operator and
// standard error once.
TEST_F(ErrorReport, ALogThatIsNoPlainFileIsNeitherFollowedNorWrittenAndSaidOnce) {
  // The reader holds the FIFO's read end open, so a writer opening the FIFO would neither block
  // nor fail; any report written into it would be readable afterwards, which is checked once the
  // loop ends.
  const std::string mine = dir_.write("notes.txt", "the operator's own notes\n");
  int reader = -1;
  const struct {
    const char *kind;
    std::function<bool(const std::string &)> make;
  } cases[] = {
      {"a symbolic link", [&](const std::string &p) { return symlink(mine.c_str(), p.c_str()) == 0; }},
      {"a FIFO",
       [&](const std::string &p) {
         if (mkfifo(p.c_str(), 0600) != 0) return false;
         reader = open(p.c_str(), O_RDONLY | O_NONBLOCK);
         return reader >= 0;
       }},
      {"a folder", [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0; }},
      {"a device", [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"a socket", [](const std::string &p) { return testsupport::make_socket_file(p); }},
  };
  int tried = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string log = dir_.file(std::string("log-") + std::to_string(tried + 1) + ".out");
    // A case that cannot be made here is skipped; tried counts the rest, and at least four of the
    // five must run.
    if (!c.make(log)) continue;  // a device needs root
    ++tried;
    point_to(dat_, log);
    headless::clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(error("TEST_WARN", 1, "a"), 2);
    EXPECT_EQ(error("TEST_ERR", "b"), 2);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string what = log + " (" + c.kind + ", not a plain file)";
    // Three boxes: the first report, the warning about the file and the second report. The warning
    // is not repeated for the second.
    ASSERT_EQ(headless::shown().size(), 3u);
    EXPECT_EQ(headless::shown()[1].message, "     Cannot open output file " + what);
    EXPECT_EQ(headless::shown()[2].message, "     E TEST_ERR err b");
    // Across both reports the file is named on standard error once, and each report reaches
    // standard error once.
    EXPECT_EQ(count_of(said, log), 1) << said;
    EXPECT_EQ(count_of(said, "Cannot open output file " + what + ": reports go to standard error\n"), 1) << said;
    EXPECT_EQ(count_of(said, "W TEST_WARN warn 1 a\n"), 1) << said;
    EXPECT_EQ(count_of(said, "E TEST_ERR err b\n"), 1) << said;
  }
  EXPECT_GE(tried, 4);
  // The link's target is unchanged and the FIFO has nothing to read, so no report went into
  // either.
  EXPECT_EQ(testsupport::read_file(mine), "the operator's own notes\n");
  char got[64];
  EXPECT_LE(read(reader, got, sizeof got), 0) << "the FIFO took a report";
  if (reader >= 0) close(reader);

  // Unattended, the boxes themselves go to standard error: each report and
  // the warning once, nothing twice.
  const std::string fifo = dir_.file("unattended.out");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  point_to(dat_, fifo);
  platform::ui::set_unattended(true);
  testing::internal::CaptureStderr();
  error("TEST_WARN", 2, "c");
  error("TEST_WARN", 3, "d");
  const std::string said = testing::internal::GetCapturedStderr();
  platform::ui::set_unattended(false);
  EXPECT_EQ(count_of(said, "Cannot open output file " + fifo + " (a FIFO, not a plain file)"), 1) << said;
  EXPECT_EQ(count_of(said, "W TEST_WARN warn 2 c"), 1) << said;
  EXPECT_EQ(count_of(said, "W TEST_WARN warn 3 d"), 1) << said;
}

// The same failure is said again once the file took reports in between.
TEST_F(ErrorReport, ALogFailureIsSaidAgainAfterTheFileWasWritten) {
  // The first report fails because sub is missing, the second is written once sub exists, and the
  // third fails again after the file and folder are removed, so the failure is said twice and the
  // middle report never reaches standard error.
  const std::string log = dir_.file("sub/trq_err.out");
  point_to(dat_, log);
  errmsg_to_screen = 0;
  testing::internal::CaptureStderr();
  error("TEST_WARN", 1, "a");
  mkdir(dir_.file("sub").c_str(), 0700);
  error("TEST_WARN", 2, "b");
  remove(log.c_str());
  rmdir(dir_.file("sub").c_str());
  error("TEST_WARN", 3, "c");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(said, log + " (No such file or directory): reports go to standard error"), 2) << said;
  EXPECT_EQ(count_of(said, "warn 2 b"), 0) << said;
}

// A log made by the first report is the user's alone, whatever the umask.
TEST_F(ErrorReport, ANewLogIsForTheUserAlone) {
  // With umask 0 only the mode the code asks for decides the result, which must be 0600.
  const mode_t old = umask(0);
  error("TEST_WARN", 1, "x");
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(out_, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(log_lines().size(), 1u);
}

// --- the write-error latch -------------------------------------------------------

TEST_F(ErrorReport, WriteErrorLatch) {
  // Every check clears the code. A code with text returns the code, shows the text under its title
  // and clears the text; a zero code, or a code with empty text, returns 0 and shows nothing.
  struct Case {
    int code;
    const char *text;
    int result;
    size_t boxes;
  } cases[] = {{0, "", 0, 0}, {28, "No space left on device", 28, 1}, {5, "", 0, 0}};
  for (const Case &c : cases) {
    headless::clear();
    GenWrFileErr = c.code;
    std::snprintf(GenWrFileErrStr, sizeof GenWrFileErrStr, "%s", c.text);
    EXPECT_EQ(Check_GenWrFileErr(), c.result) << c.code;
    EXPECT_EQ(GenWrFileErr, 0);
    ASSERT_EQ(headless::shown().size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(headless::shown()[0].title, "General Writing File Error");
      EXPECT_EQ(headless::shown()[0].message, c.text);
      EXPECT_EQ(headless::shown()[0].cursor_while_shown, -1);
      EXPECT_STREQ(GenWrFileErrStr, "");
    }
  }
  GenWrFileErr = 3;
  std::snprintf(GenWrFileErrStr, sizeof GenWrFileErrStr, "x");
  Clear_GenWrFileErr();
  EXPECT_EQ(GenWrFileErr, 0);
  EXPECT_STREQ(GenWrFileErrStr, "");
}

TEST_F(ErrorReport, LastWriteErrorOfTheLibrary) {
  // The check reads errno: 0 passes silently, while ENOSPC is returned and shown with its system
  // text.
  errno = 0;
  EXPECT_EQ(Check_WriteFileErr(), 0);
  EXPECT_TRUE(headless::shown().empty());
  errno = ENOSPC;
  EXPECT_EQ(Check_WriteFileErr(), ENOSPC);
  ASSERT_EQ(headless::shown().size(), 1u);
  EXPECT_EQ(headless::shown()[0].title, "Writing File Error");
  EXPECT_EQ(headless::shown()[0].message, std::strerror(ENOSPC));
}

// --- fatal ends, each in a child process ---------------------------------------

using ErrorReportDeathTest = ErrorReport;

// The hook prints "shutdown called" before the fatal line, and the process ends with code 2;
// merge_stdout keeps the two in that order.
TEST_F(ErrorReportDeathTest, FatalReportShutsDownThenExits2) {
  EXPECT_EXIT(
      {
        merge_stdout();
        error("TEST_FATAL", 7);
      },
      ::testing::ExitedWithCode(2), "^shutdown called\n  Fatal error - F TEST_FATAL boom 7\n$");
}

TEST_F(ErrorReportDeathTest, FatalIsLoggedBeforeTheEnd) {
  errmsg_to_screen = 0;
  EXPECT_EXIT(
      {
        merge_stdout();
        error("TEST_FATAL", 8);
      },
      ::testing::ExitedWithCode(2), "");
  // The log file written by the child is read by the parent after the child has ended.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{stamp_prefix() + "F TEST_FATAL boom 8"}));
}

TEST_F(ErrorReportDeathTest, FatalWithBothFlagsOff) {
  errmsg_to_screen = 0;
  errmsg_to_file = 0;
  EXPECT_EXIT(
      {
        merge_stdout();
        error("TEST_FATAL", 9);
      },
      ::testing::ExitedWithCode(2), "^shutdown called\n  Fatal error - F TEST_FATAL boom 9\n$");
}

// An unknown id is fatal even though its message carries E, and it is still logged before the end.
TEST_F(ErrorReportDeathTest, UnknownIdentifierIsFatal) {
  errmsg_to_screen = 0;
  EXPECT_EXIT(
      {
        merge_stdout();
        error("TEST_NOPE", 1);
      },
      ::testing::ExitedWithCode(2), "^shutdown called\n  Fatal error - E TEST_NOPE Unknown error id !\n$");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{stamp_prefix() + "E TEST_NOPE Unknown error id !"}));
}

// The path is matched by pattern because it lies in the temp folder; the configuration id ends
// with its own fixed message.
TEST_F(ErrorReportDeathTest, MissingErrorTextFileIsFatal) {
  point_to(dir_.file("absent.dat"), out_);
  EXPECT_EXIT(
      {
        merge_stdout();
        error("TEST_WARN", 1, "x");
      },
      ::testing::ExitedWithCode(2),
      "^shutdown called\n  Fatal error - F Cannot open error input file: /.*/absent\\.dat: No such file or directory\n$");
  EXPECT_EXIT(
      {
        merge_stdout();
        error("MAIN_F_NOCONFIG");
      },
      ::testing::ExitedWithCode(2), "^shutdown called\n  Fatal error - F Cannot open configuration file\n$");
}

// A box answer of 0 turns an ordinary warning into a fatal end.
TEST_F(ErrorReportDeathTest, BoxThatReturnsZeroMakesItFatal) {
  EXPECT_EXIT(
      {
        merge_stdout();
        headless::script_answers({0});
        error("TEST_WARN", 2, "y");
      },
      ::testing::ExitedWithCode(2), "^shutdown called\n  Fatal error - W TEST_WARN warn 2 y\n$");
}

// The report is answered with 2, but the log warning is answered with 0, so the standard-error
// fallback lines come first and then the fatal end.
TEST_F(ErrorReportDeathTest, UnconfirmedLogFailureMakesItFatal) {
  point_to(dat_, dir_.file("no/such/dir/trq_err.out"));
  EXPECT_EXIT(
      {
        merge_stdout();
        headless::script_answers({2, 0});  // the report, then the log warning
        error("TEST_WARN", 3, "z");
      },
      ::testing::ExitedWithCode(2),
      "^Cannot open output file /.*/trq_err\\.out \\(No such file or directory\\): reports go to standard error\n"
      "W TEST_WARN warn 3 z\nshutdown called\n  Fatal error - W TEST_WARN warn 3 z\n$");
}

TEST_F(ErrorReportDeathTest, ErrorStrFatal) {
  EXPECT_EXIT(
      {
        merge_stdout();
        error_str("F ready", 'F');
      },
      ::testing::ExitedWithCode(2), "^shutdown called\n  Fatal error - F ready\n$");
}

// The hook raises a second fatal report while shutdown runs; "shutdown called" appears once with
// the second report's text and the exit is still 2, so shutdown is not entered again.
TEST_F(ErrorReportDeathTest, FatalReportInsideShutdownDoesNotLoop) {
  errmsg_to_screen = 0;
  EXPECT_EXIT(
      {
        merge_stdout();
        test_shutdown::also = [] { error("TEST_FATAL", 2); };
        error("TEST_FATAL", 1);
      },
      ::testing::ExitedWithCode(2), "^shutdown called\n  Fatal error - F TEST_FATAL boom 2\n$");
}

}  // namespace
