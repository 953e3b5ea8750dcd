// The body of a setup file: the entry lines written from the parameter sets
// of the active modules, and read back into the modules line by line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/kmv_io_body.h"
#include "app/kmv_syst.h"
#include "tests/app/app_fixture.h"
#include "tests/support/string_lists.h"

using testing::HasSubstr;

namespace {

using testsupport::list;
using testsupport::strings;

// Fixture whose helpers drive both directions of the body: stored writes it through store_usbsetup
// and splits it into lines, load applies a body through load_usbsetup and returns only the error
// log text it added, and reports counts the lines of that text.
class SetupBody : public apptest::AppFixture {
 protected:
  // Calls store_usbsetup twice: first with nullptr to learn the size, then into a buffer of that
  // size plus eight sentinel bytes of 0x7f. The second call must write exactly the size the first
  // one reported.
  std::vector<std::string> stored() {
    const int n = store_usbsetup(nullptr);
    std::vector<char> buf(static_cast<size_t>(n) + 8, '\x7f');
    EXPECT_EQ(store_usbsetup(buf.data()), n);
    // The size includes two closing NULs, the last line's and one more that ends the list, so
    // buf[n-1] and buf[n-2] are both zero.
    EXPECT_EQ(buf[static_cast<size_t>(n) - 1], '\0');
    EXPECT_EQ(buf[static_cast<size_t>(n) - 2], '\0');
    EXPECT_EQ(buf[static_cast<size_t>(n)], '\x7f');  // nothing behind the size
    return strings(buf);
  }
  // Applies a body and returns what the error log gained.
  std::string load(const std::vector<std::string> &lines, int mode = 2) {
    // The log is only read here, never cleared, so the text that was there before the load is cut
    // off by its length to leave just this load's reports.
    const std::string before = error_log();
    std::string body = list(lines);
    // Mode 2 is the one that applies entries; a body loaded in mode 1 changes no parameter, as
    // OnlyModeTwoAndTheLinesBetweenTheMarksApply shows.
    load_usbsetup(body.data(), mode);
    return error_log().substr(before.size());
  }
  // Each report ends in one newline, so the newline count is the number of reports.
  static int reports(const std::string &log) {
    int n = 0;
    for (char c : log) n += c == '\n';
    return n;
  }
  void set_float(short m, int id, float v) { set_usbmodule_parameter(m, id, float_value(v)); }
  void set_int(short m, int id, int v) { set_usbmodule_parameter(m, id, int_value(v)); }
};

TEST_F(SetupBody, WithoutActiveModulesOnlyTheFrameIsWritten) {
  // With no module the body is only the two marks: 15 + 1 bytes for SYS_PARA_BEGIN: and its NUL,
  // 13 + 1 for SYS_PARA_END:, and 1 for the closing NUL make 31.
  EXPECT_EQ(store_usbsetup(nullptr), 31);
  EXPECT_EQ(stored(), (std::vector<std::string>{"SYS_PARA_BEGIN:", "SYS_PARA_END:"}));
}

TEST_F(SetupBody, EntryLinesOfEveryParameterOfEveryActiveModule) {
  ASSERT_GE(start_emulation(2), 0);
  set_float(0, 4, 62.5f);
  set_float(0, 6, 5.0f);
  set_float(0, 7, 0.1f);
  set_float(1, 25, 4.2f);
  set_int(1, 29, 170);
  set_int(0, 1, 1);
  const auto lines = stored();
  ASSERT_EQ(lines.size(), 62u);
  EXPECT_EQ(lines.front(), "SYS_PARA_BEGIN:");
  EXPECT_EQ(lines.back(), "SYS_PARA_END:");
  // The serial entry, id 0, is a text (S) whose value comes from the emulated module, so only its
  // form is matched.
  EXPECT_THAT(lines[1], testing::MatchesRegex("#MP1 \\[MP_SNU,S,.*\\]"));
  EXPECT_EQ(lines[2], "#MP1 [MP_C1U_P5,B,1]");
  EXPECT_EQ(lines[5], "#MP1 [MP_C1U_GAIN_HV,F,62.5]");
  EXPECT_EQ(lines[7], "#MP1 [MP_C1U_COOLVOLT,F,5]");
  EXPECT_EQ(lines[8], "#MP1 [MP_C1U_COOLCURR,F,0.1]");
  EXPECT_EQ(lines[30], "#MP1 [MP_C5U_DIGOUT,I,0]");
  // 4.2f is not exact in a float; its stored value 4.19999981 shows in the entry as 4.1999998,
  // while 62.5, 5 and 0.1 are written without trailing zeros.
  EXPECT_EQ(lines[31 + 25], "#MP2 [MP_C4U_GAIN_HV,F,4.1999998]");
  EXPECT_EQ(lines[31 + 29], "#MP2 [MP_C5U_DIGOUT,I,170]");
}

TEST_F(SetupBody, ALongSerialTextStaysOneBoundedLine) {
  ASSERT_GE(start_emulation(1), 0);
  ParameterValue sn{};
  std::memset(sn.data, 'Z', 255);
  // The newline would split the entry into two lines; it comes out as a blank, and the text keeps
  // all 255 characters (3 + 1 + 251) inside one bracketed line.
  sn.data[3] = '\n';
  set_usbmodule_parameter(0, 0, sn);
  const auto lines = stored();
  // Still 2 + 30 lines, so the long text added no line.
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[1], "#MP1 [MP_SNU,S,ZZZ " + std::string(251, 'Z') + "]");
}

TEST_F(SetupBody, EntriesReachTheModulesOfTheColumns) {
  ASSERT_GE(start_emulation(2), 0);
  // The first number met goes to column A, any other to column B.
  EXPECT_EQ(load({"SYS_PARA_BEGIN:", "#MP3 [MP_C1U_GAIN_HV,F,30]", "#MP1 [MP_C1U_GAIN_HV,F,10]",
                  "#mp3 [mp_c2u_p5,b,1]", "SYS_PARA_END:"}),
            "");
  // #MP3 came first and so named column A, module 0, and #MP1 then went to column B, module 1. The
  // lower-case #mp3 line is read in capitals and sets MP_C2U_P5, id 8, of module 0.
  EXPECT_EQ(read_float_parameter(0, 4), 30.0f);
  EXPECT_EQ(read_float_parameter(1, 4), 10.0f);
  EXPECT_EQ(read_int_parameter(0, 8), 1);
}

TEST_F(SetupBody, OnlyModeTwoAndTheLinesBetweenTheMarksApply) {
  ASSERT_GE(start_emulation(1), 0);
  // Mode 1 leaves the gain at its start value of 0.
  EXPECT_EQ(load({"SYS_PARA_BEGIN:", "#MP1 [MP_C1U_GAIN_HV,F,30]", "SYS_PARA_END:"}, 1), "");
  EXPECT_EQ(read_float_parameter(0, 4), 0.0f);
  EXPECT_EQ(load({"#MP1 [MP_C1U_GAIN_HV,F,30]"}), "");  // no start line
  EXPECT_EQ(read_float_parameter(0, 4), 0.0f);
  // Lines before SYS_PARA_BEGIN: and after SYS_PARA_END: are skipped, so of the gains 31, 32 and
  // 33 only 32 is applied.
  EXPECT_EQ(load({"#MP1 [MP_C1U_GAIN_HV,F,31]", "SYS_PARA_BEGIN:", "#MP1 [MP_C1U_GAIN_HV,F,32]", "SYS_PARA_END:",
                  "#MP1 [MP_C1U_GAIN_HV,F,33]"}),
            "");
  EXPECT_EQ(read_float_parameter(0, 4), 32.0f);
  EXPECT_EQ(load({"SYS_PARA_BEGIN:", "#MP1 [MP_C1U_GAIN_HV,F,34]"}), "");  // no end line
  // Without an end mark the entries still apply up to the end of the body.
  EXPECT_EQ(read_float_parameter(0, 4), 34.0f);
}

TEST_F(SetupBody, TextsAreAppliedInCapitalsAndXEntriesInTheParameterType) {
  ASSERT_GE(start_emulation(1), 0);
  // An X type stands for the parameter's own type: MP_C1U_P5 takes 1 as an int and MP_C1U_GAIN_HV
  // takes 50 as a float. The lower-case text is stored as KM0042X.
  EXPECT_EQ(load({"SYS_PARA_BEGIN:", "#mp1 [mp_snu,s,km0042x]", "#MP1 [MP_C1U_P5,X,1]", "#MP1 [MP_C1U_GAIN_HV,X,50]",
                  "SYS_PARA_END:"}),
            "");
  EXPECT_STREQ(read_parameter(modusb[0], 0).data, "KM0042X");
  EXPECT_EQ(read_int_parameter(0, 1), 1);
  EXPECT_EQ(read_float_parameter(0, 4), 50.0f);
}

// Every bad line is reported once and changes nothing; the sound line after it applies.
TEST_F(SetupBody, BadLinesAreReportedOnceAndSkipped) {
  ASSERT_GE(start_emulation(2), 0);
  const struct {
    std::string line;
    const char *report;
  } cases[] = {
      {"MP1 [MP_C1U_GAIN_HV,F,20]", "IO_ERR_USCMD"},
      {"#MP0 [MP_C1U_GAIN_HV,F,20]", "IO_ERR_USCMD"},
      {"#MP5 [MP_C1U_GAIN_HV,F,20]", "IO_ERR_USCMD"},
      {"#MP12 [MP_C1U_GAIN_HV,F,20]", "IO_ERR_USCMD"},
      {"#MP [MP_C1U_GAIN_HV,F,20]", "IO_ERR_USCMD"},
      {"#MP1 MP_C1U_GAIN_HV,F,20]", "IO_ERR_USCMD"},
      {"#MP1 [MP_C1U_GAIN_HV F 20]", "IO_ERR_USCMD"},
      {"#MP1 [MP_C1U_GAIN_HV,F20]", "IO_ERR_USCMD"},
      {"#MP1 [MP_C1U_GAIN_HV,F,20", "IO_ERR_USCMD"},
      {"#MP1 [MP_C1U_GAIN_HV,", "IO_ERR_USCMD"},
      {"#MP1 [MP_C1U_GAIN_HV,F,NAN]", "IO_ERR_USCMD"},
      {"#MP1 [MP_C1U_GAIN_HV,F,1E39]", "IO_ERR_USCMD"},
      {"#MP1 " + std::string(300, 'A'), "IO_ERR_USCMD"},
      {"#MP1 [MP_C9U_GAIN_HV,F,20]", "UNKNOWN_PAR"},
      {"#MP1 [" + std::string(300, 'N') + ",F,20]", "UNKNOWN_PAR"},
      {"#MP1 [MP_C1U_GAIN_HV,B,20]", "WRONG_TYPE"},
      {"#MP1 [MP_C1U_GAIN_HV,,20]", "IO_ERR_USCMD"},
      {"#MP1 [MP_C1U_GAIN_HV,I,20]", "WRONG_TYPE"},
      {std::string("#MP1 [MP_C1U_GAIN_HV,F,\x01\xff\x80]"), nullptr},  // junk reads as 0
  };
  for (const auto &c : cases) {
    // Before every case the gain (id 4) is set to 7 and MP_C2U_GAIN_HV (id 11) to 0. A 7 left at
    // id 4 then proves that the bad line changed nothing, and a 9 at id 11 proves that the sound
    // line after it was still read.
    set_float(0, 4, 7.0f);
    set_float(0, 11, 0.0f);
    const std::string log = load({"SYS_PARA_BEGIN:", c.line, "#MP1 [MP_C2U_GAIN_HV,F,9]", "SYS_PARA_END:"});
    // The junk case only needs an empty log; its gain is not checked.
    if (c.report == nullptr) {
      EXPECT_EQ(log, "") << c.line;
      continue;
    }
    EXPECT_EQ(reports(log), 1) << c.line << "\n" << log;
    EXPECT_THAT(log, HasSubstr(c.report)) << c.line;
    // Two of the lines carry 300 characters, yet the report of each stays under 400, so a long
    // line is not copied whole into the log.
    EXPECT_LT(log.size(), 400u) << c.line;
    EXPECT_EQ(read_float_parameter(0, 4), 7.0f) << c.line;
    EXPECT_EQ(read_float_parameter(0, 11), 9.0f) << c.line;
  }
}

TEST_F(SetupBody, ALoneModuleTakesOnlyTheFirstBlock) {
  // One module in slot 3: the blocks behind the first are another module's
  // settings and reach no module, whichever number comes first.
  ASSERT_GE(start_emulation(1, 3), 0);
  // Started in slot 3, the lone module is index 2, the one whose parameters are checked below.
  ASSERT_EQ(st_trq, 2);
  const struct {
    const char *first, *second;
  } orders[] = {{"#MP1", "#MP2"}, {"#MP2", "#MP1"}, {"#MP3", "#MP4"}};
  // For each order the first block's gain of 11 lands on module 2. The second block's gain 22 and
  // DIGOUT 7 reach no module, and its unknown MP_C9U_P5 entry gives the one report.
  for (const auto &o : orders) {
    set_float(2, 4, 0.0f);
    set_int(2, 29, 0);
    // Bad entries of the other block are still reported.
    const std::string log =
        load({"SYS_PARA_BEGIN:", std::string(o.first) + " [MP_C1U_GAIN_HV,F,11]", std::string(o.second) + " [MP_C1U_GAIN_HV,F,22]",
              std::string(o.second) + " [MP_C5U_DIGOUT,I,7]", std::string(o.second) + " [MP_C9U_P5,B,1]", "SYS_PARA_END:"});
    EXPECT_EQ(reports(log), 1) << o.first;
    EXPECT_THAT(log, HasSubstr("UNKNOWN_PAR")) << o.first;
    EXPECT_EQ(read_float_parameter(2, 4), 11.0f) << o.first;
    EXPECT_EQ(read_int_parameter(2, 29), 0) << o.first;
    // Modules 0, 1 and 3 keep their gain of 0.
    for (short m : {0, 1, 3}) EXPECT_EQ(read_float_parameter(m, 4), 0.0f) << m;
  }
}

// A module on the bus that takes a block saved from another module hears so
// once a load, with both serial numbers; the values are applied all the same.
TEST_F(SetupBody, ABlockSavedFromAnotherModuleIsReportedOnceAndApplied) {
  // start_hardware brings up two modules, with serials KM0010 and KM0020 in that order, and sets
  // hardware to 1.
  ASSERT_GE(start_hardware(), 0);
  ASSERT_EQ(hardware, 1);
  ASSERT_STREQ(usbmod_info[0].serial_no, "KM0010");
  ASSERT_STREQ(usbmod_info[1].serial_no, "KM0020");
  const std::string a = "M1 (S/N KM0010)", b = "M2 (S/N KM0020)";
  const struct {
    const char *what;
    std::vector<std::string> first, second;  // the serial entries of the two blocks
    std::vector<std::string> reports;        // "<saved with> -> <module>"
    const char *bad_line;                    // the report of a bad serial entry
  } cases[] = {
      {"each block from its own module", {"[MP_SNU,S,KM0010]"}, {"[MP_SNU,S,KM0020]"}, {}, nullptr},
      {"in small letters and blanks", {"[mp_snu,s, km0010 ]"}, {"[MP_SNU,X,KM0020]"}, {}, nullptr},
      {"no serial entries (an old file)", {}, {}, {}, nullptr},
      {"empty serial entries", {"[MP_SNU,S,]"}, {"[MP_SNU,S,]"}, {}, nullptr},
      {"a serial entry of the wrong type", {"[MP_SNU,B,7]"}, {}, {}, "WRONG_TYPE"},
      {"the second block from another module", {"[MP_SNU,S,KM0010]"}, {"[MP_SNU,S,KM0099]"}, {"KM0099 -> " + b},
       nullptr},
      {"the blocks swapped", {"[MP_SNU,S,KM0020]"}, {"[MP_SNU,S,KM0010]"}, {"KM0020 -> " + a, "KM0010 -> " + b},
       nullptr},
      {"twice in one block", {"[MP_SNU,S,KM0077]", "[MP_SNU,S,KM0078]"}, {}, {"KM0077 -> " + a}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    set_float(0, 4, 0.0f);
    set_int(1, 29, 0);
    // The body holds the first block's serial entries, gain 11 for module 0, the second block's
    // serial entries, and DIGOUT 7 for module 1.
    std::vector<std::string> body{"SYS_PARA_BEGIN:"};
    for (const std::string &e : c.first) body.push_back("#MP1 " + e);
    body.push_back("#MP1 [MP_C1U_GAIN_HV,F,11]");
    for (const std::string &e : c.second) body.push_back("#MP2 " + e);
    body.push_back("#MP2 [MP_C5U_DIGOUT,I,7]");
    body.push_back("SYS_PARA_END:");
    const std::string log = load(body);
    // One report for each block applied to a module it was not saved from, plus one for a bad
    // serial entry. For example, the swapped blocks give 2, and two serials in one block give 1,
    // naming only KM0077.
    EXPECT_EQ(reports(log), static_cast<int>(c.reports.size()) + (c.bad_line != nullptr ? 1 : 0)) << log;
    if (c.bad_line != nullptr) {
      EXPECT_THAT(log, HasSubstr(c.bad_line));
    }
    for (const std::string &r : c.reports) {
      // Splits "<saved> -> <module>" at the separator; the + 4 skips " -> ".
      const std::string saved = r.substr(0, r.find(" -> ")), module = r.substr(r.find(" -> ") + 4);
      EXPECT_THAT(log, HasSubstr("SETUP_OTHER_MODULE Setup values saved from module S/N " + saved +
                                 " were applied to " + module));
    }
    // The values apply whether or not the serials matched.
    EXPECT_EQ(read_float_parameter(0, 4), 11.0f);
    EXPECT_EQ(read_int_parameter(1, 29), 7);
    // A module keeps its own serial number.
    EXPECT_STREQ(read_parameter(modusb[0], 0).data, "KM0010");
    EXPECT_STREQ(read_parameter(modusb[1], 0).data, "KM0020");
  }
}

// Modules whose serial numbers have small letters: a file saved from them
// is theirs when loaded back (its lines are read in capitals), and a block
// of the other module is still named.
TEST_F(SetupBody, ASerialNumberWithSmallLettersIsTheModulesOwn) {
  ASSERT_GE(start_hardware("km0a10", "Km0B20"), 0);
  ASSERT_EQ(hardware, 1);
  ASSERT_STREQ(usbmod_info[0].serial_no, "km0a10");
  set_float(0, 4, 11.0f);
  set_int(1, 29, 7);
  // Saves from these modules, with the serial entries written as the modules hold them, in small
  // letters.
  const std::vector<std::string> own = stored();
  ASSERT_THAT(own[1], HasSubstr("km0a10"));
  const struct {
    const char *what;
    std::vector<std::string> body;
    std::vector<std::string> reports;
  } cases[] = {
      {"saved from these modules", own, {}},
      {"the blocks swapped",
       {"SYS_PARA_BEGIN:", "#MP1 [MP_SNU,S,Km0B20]", "#MP1 [MP_C1U_GAIN_HV,F,11]", "#MP2 [MP_SNU,S,km0a10]",
        "#MP2 [MP_C5U_DIGOUT,I,7]", "SYS_PARA_END:"},
       {"KM0B20 were applied to M1 (S/N km0a10)", "KM0A10 were applied to M2 (S/N Km0B20)"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    set_float(0, 4, 0.0f);
    set_int(1, 29, 0);
    const std::string log = load(c.body);
    EXPECT_EQ(reports(log), static_cast<int>(c.reports.size())) << log;
    // The saved serial is reported in capitals, as its line was read, and the module's own serial
    // as it stands. For example, Km0B20 in the file reads as KM0B20, while M2 is still named
    // Km0B20.
    for (const std::string &r : c.reports) EXPECT_THAT(log, HasSubstr("saved from module S/N " + r));
    EXPECT_EQ(read_float_parameter(0, 4), 11.0f);
    EXPECT_EQ(read_int_parameter(1, 29), 7);
    // The module keeps its own serial in small letters after each load.
    EXPECT_STREQ(read_parameter(modusb[0], 0).data, "km0a10");
  }
}

// An emulated module takes the serial number of the block it is given: no
// module of its own to tell, nothing to report.
TEST_F(SetupBody, AnEmulatedModuleTakesTheBlocksSerialNumberSilently) {
  ASSERT_GE(start_emulation(1), 0);
  ASSERT_EQ(hardware, 0);
  EXPECT_EQ(load({"SYS_PARA_BEGIN:", "#MP1 [MP_SNU,S,KM0010]", "#MP1 [MP_C1U_GAIN_HV,F,11]", "SYS_PARA_END:"}), "");
  // The serial entry replaces the emulated module's serial and is applied as the block gives it.
  EXPECT_STREQ(read_parameter(modusb[0], 0).data, "KM0010");
  EXPECT_EQ(read_float_parameter(0, 4), 11.0f);
}

TEST_F(SetupBody, CountsTheModuleBlocks) {
  const struct {
    std::vector<std::string> body;
    int count;
  } cases[] = {
      {{"SYS_PARA_BEGIN:", "SYS_PARA_END:"}, 0},
      {{"#MP1 [A,B,1]", "#MP1 [A,B,1]"}, 1},
      {{"#MP1 [A,B,1]", "#MP4 [A,B,1]"}, 2},
      {{"#MP3 [A,B,1]", "#MP4 [A,B,1]"}, 1},
      {{"x #MP  2", "#MP-7"}, 2},
      {{"#MPX", "#mp1"}, 0},
      {{"#MP99999999999999999999"}, 1},
  };
  // The cases fix the count without naming a rule. Upper-case #MP counts wherever it stands in a
  // line, but #MPX and lower-case #mp do not, and an overlong number still counts once. #MP1 with
  // #MP4 gives 2, while #MP3 with #MP4 gives 1.
  for (const auto &c : cases) {
    std::string body = list(c.body);
    EXPECT_EQ(count_setup_modules(body.data()), c.count) << c.body[0];
  }
}

}  // namespace
