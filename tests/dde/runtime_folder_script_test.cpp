// The scripts that start the programs give them a runtime folder for the
// remote control's sockets: the caller's XDG_RUNTIME_DIR when it is a private
// folder of theirs, used as it is; otherwise one of the script's own, made
// for the user alone and removed at exit. A caller's folder is never chmod-ed:
// it may be a folder of the whole system (XDG_RUNTIME_DIR=/tmp as root).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "tests/testsupport/testsupport.h"

namespace {

unsigned mode_of(const std::string &path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

struct Ran {
  int status = -1;
  std::string said;  // standard error
  std::string used;  // the XDG_RUNTIME_DIR use_runtime_dir left for the programs
  std::string mode;  // its mode then
};

// Runs script (bash) with env, in a folder of the test's own: TMPDIR is
// top/tmp, so that whatever the script makes there and leaves shows.
Ran run_script(const testsupport::TempDir &top, const std::string &script, const std::string &env) {
  const std::string file = top.file("script.sh");
  std::ofstream(file) << script;
  const std::string err = top.file("stderr");
  const std::string command = "cd '" + top.path() + "' && env -u XDG_RUNTIME_DIR TMPDIR='" + top.file("tmp") + "' " +
                              env + " bash '" + file + "' >/dev/null 2>'" + err + "'";
  std::fflush(nullptr);
  const int status = std::system(command.c_str());
  Ran r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.said = testsupport::read_file(err);
  for (auto [name, value] : {std::pair{"used", &r.used}, std::pair{"mode", &r.mode}}) {
    *value = testsupport::read_file(top.file(name));
    if (!value->empty() && value->back() == '\n') value->pop_back();
  }
  return r;
}

// Sources the scripts' use_runtime_dir (as "check") and notes what it left.
Ran run_use_runtime_dir(const testsupport::TempDir &top, const std::string &env) {
  return run_script(top,
                    ". '" + testsupport::source_path("scripts/runtime_dir.sh") +
                        "'\nuse_runtime_dir check\nprintf '%s\\n' \"$XDG_RUNTIME_DIR\" > used\n"
                        "stat -c %a \"$XDG_RUNTIME_DIR\" > mode\n",
                    env);
}

// What use_runtime_dir takes: the caller's folder only when it is a private
// folder of theirs (unchanged, whatever it is), else one of its own, 0700,
// gone once the script ends; what it refused is named once.
TEST(RuntimeFolderScript, OnlyAPrivateFolderOfTheCallersIsUsedAndNoneIsChanged) {
  struct Case {
    const char *what;
    std::function<bool(const std::string &path)> make;  // false: cannot be made here
    const char *says;                                   // nullptr: the caller's folder is used
  };
  const auto folder = [](mode_t mode) {
    return [mode](const std::string &p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), mode) == 0; };
  };
  const Case cases[] = {
      {"a private folder of the caller's", folder(0700), nullptr},
      {"a folder open to all, as the shared temporary folder", folder(01777), "is open to other users (mode 1777)"},
      {"a folder others may enter", folder(0711), "is open to other users (mode 0711)"},
      {"a link to a private folder",
       [](const std::string &p) {
         return mkdir((p + ".real").c_str(), 0700) == 0 && symlink((p + ".real").c_str(), p.c_str()) == 0;
       },
       "is a link"},
      {"another user's folder",
       [](const std::string &p) {
         return geteuid() == 0 && mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), 65534, 65534) == 0;
       },
       "belongs to user 65534"},
      {"a file", [](const std::string &p) { return static_cast<bool>(std::ofstream(p) << "x"); }, "is not a folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir top;
    ASSERT_EQ(mkdir(top.file("tmp").c_str(), 0700), 0);
    const std::string given = top.file("run");
    if (!c.make(given)) {
      std::printf("skipped \"%s\": it cannot be made by user %u\n", c.what, static_cast<unsigned>(geteuid()));
      continue;
    }
    struct stat before{};
    ASSERT_EQ(lstat(given.c_str(), &before), 0);
    const Ran r = run_use_runtime_dir(top, "XDG_RUNTIME_DIR='" + given + "'");
    EXPECT_EQ(r.status, 0);
    struct stat after{};
    ASSERT_EQ(lstat(given.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the caller's folder was changed";
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (c.says == nullptr) {
      EXPECT_EQ(r.used, given);
      EXPECT_EQ(r.said, "");
    } else {
      EXPECT_EQ(r.said, "check: XDG_RUNTIME_DIR=" + given + " " + c.says +
                            ": not used, the programs get a folder of their own\n");
      EXPECT_EQ(r.used.rfind(top.file("tmp") + "/", 0), 0u) << r.used;
      EXPECT_EQ(r.mode, "700");
    }
    EXPECT_TRUE(testsupport::names_in(top.file("tmp")).empty()) << "a folder made was left behind";
  }

  // None given, or none that is a full path: one of its own, for the user alone.
  for (const std::string given : {"", "relative/run"}) {
    SCOPED_TRACE("XDG_RUNTIME_DIR=" + given);
    testsupport::TempDir top;
    ASSERT_EQ(mkdir(top.file("tmp").c_str(), 0700), 0);
    const Ran r = run_use_runtime_dir(top, given.empty() ? "" : "XDG_RUNTIME_DIR=" + given);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.said, given.empty() ? "" : "check: XDG_RUNTIME_DIR=" + given + " is not a full path: not used, " +
                                               "the programs get a folder of their own\n");
    EXPECT_EQ(r.used.rfind(top.file("tmp") + "/", 0), 0u) << r.used;
    EXPECT_EQ(r.mode, "700");
    EXPECT_TRUE(testsupport::names_in(top.file("tmp")).empty()) << "the folder made was left behind";
  }
}

// The test script itself, with no configuration to run: a caller's folder
// open to all (as the shared temporary folder) keeps its mode, and the
// script leaves no folder of its own behind.
TEST(RuntimeFolderScript, TheTestScriptChangesNoFolderOfTheCallersAndLeavesNoneBehind) {
  for (const bool given : {true, false}) {
    SCOPED_TRACE(given ? "an open folder given" : "none given");
    testsupport::TempDir top;
    ASSERT_EQ(mkdir(top.file("tmp").c_str(), 0700), 0);
    const std::string open = top.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);
    const std::string script =
        "TRQ_SKIP_SETUP=1 TRQ_CONFIGS=' ' '" + testsupport::source_path("scripts/test.sh") + "'\n";
    const Ran r = run_script(top, script, given ? "XDG_RUNTIME_DIR='" + open + "'" : "");
    EXPECT_EQ(r.status, 0) << r.said;
    EXPECT_EQ(mode_of(open), 01777u);
    EXPECT_TRUE(testsupport::names_in(top.file("tmp")).empty()) << "a folder made was left behind";
  }
}

// The run script with no runtime folder given: the program gets one of the
// script's own, a quit signal sent to the script reaches the program, the
// script ends with the program's status, and the folder goes with it. The
// build and the program are stand-ins: a cmake that builds nothing and a
// program that notes its runtime folder and its signal.
TEST(RuntimeFolderScript, TheRunScriptGivesTheProgramAFolderOfItsOwnAndRemovesItAfter) {
  struct Case {
    const char *what;
    const char *program;  // the stand-in's body
    int status;
    const char *got;  // what the program noted of a signal
  };
  const Case cases[] = {
      {"a quit signal to the script",
       "trap 'echo TERM > got; exit 0' TERM\nkill -TERM $PPID\nfor i in $(seq 200); do sleep 0.05; done\nexit 9\n", 0,
       "TERM\n"},
      {"the program ends by itself", "exit 3\n", 3, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir top;
    for (const char *d : {"tmp", "bin", "build"}) ASSERT_EQ(mkdir(top.file(d).c_str(), 0700), 0);
    std::ofstream(top.file("bin/cmake")) << "#!/bin/sh\nexit 0\n";
    std::ofstream(top.file("build/build.ninja")) << "";
    std::ofstream(top.file("build/trq_32x64"))
        << "#!/bin/bash\ncd '" << top.path() << "'\nprintf '%s\\n' \"$XDG_RUNTIME_DIR\" > used\n"
        << "stat -c %a \"$XDG_RUNTIME_DIR\" > mode\n" << c.program;
    ASSERT_EQ(chmod(top.file("bin/cmake").c_str(), 0700), 0);
    ASSERT_EQ(chmod(top.file("build/trq_32x64").c_str(), 0700), 0);
    const Ran r = run_script(top, "'" + testsupport::source_path("scripts/run.sh") + "' -s1\n",
                             "TRQ_SKIP_SETUP=1 QV_UI=headless TRQ_BUILD_DIR='" + top.file("build") + "' PATH='" +
                                 top.file("bin") + ":" + getenv("PATH") + "'");
    EXPECT_EQ(r.status, c.status) << r.said;
    EXPECT_EQ(r.used.rfind(top.file("tmp") + "/", 0), 0u) << r.used << "\n" << r.said;
    EXPECT_EQ(r.mode, "700");
    EXPECT_EQ(testsupport::read_file(top.file("got")), c.got);
    EXPECT_TRUE(testsupport::names_in(top.file("tmp")).empty()) << "the folder made was left behind";
  }
}

// A relative TRQ_BUILD_DIR names a folder in the source folder, as the
// default build/native does, in every script that builds, whatever folder
// it is started from. The cmake is a stand-in that notes the build folder it
// was given and stops the script.
TEST(BuildFolderScript, ARelativeBuildFolderIsReadFromTheSourceFolder) {
  for (const char *script : {"run.sh", "render_program.sh", "render_ui.sh"}) {
    SCOPED_TRACE(script);
    testsupport::TempDir top;
    for (const char *d : {"tmp", "bin"}) ASSERT_EQ(mkdir(top.file(d).c_str(), 0700), 0);
    std::ofstream(top.file("bin/cmake"))
        << "#!/bin/sh\nwhile [ $# -gt 0 ]; do case $1 in -B|--build) printf '%s\\n' \"$2\" > '" << top.file("used")
        << "'; shift ;; esac; shift; done\nexit 1\n";
    ASSERT_EQ(chmod(top.file("bin/cmake").c_str(), 0700), 0);
    const std::string relative = "build/nowhere-" + top.path().substr(top.path().rfind('/') + 1);
    const Ran r = run_script(top, "'" + testsupport::source_path("scripts/" + std::string(script)) + "'\n",
                             "TRQ_SKIP_SETUP=1 QV_UI=headless TRQ_BUILD_DIR='" + relative + "' PATH='" +
                                 top.file("bin") + ":" + getenv("PATH") + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.used, testsupport::source_path(relative)) << r.said;
    EXPECT_FALSE(std::filesystem::exists(testsupport::source_path(relative)));
  }
}

// Two set-ups at once into one new TRQ_DEPS_DIR: GoogleTest for i386 is
// built once, by one of them, the other waits for it, and both find it in
// place, whole and under its own name, with nothing half made left beside it.
// The cmake is a stand-in that notes each step and "builds" slowly.
TEST(DepsScript, TwoSetUpsAtOnceBuildGoogleTestFor32BitsOnce) {
  if (!std::filesystem::exists("/usr/src/googletest/CMakeLists.txt"))
    GTEST_SKIP() << "no GoogleTest sources (package googletest)";
  testsupport::TempDir top;
  for (const char *d : {"tmp", "bin"}) ASSERT_EQ(mkdir(top.file(d).c_str(), 0700), 0);
  const std::string calls = top.file("calls");
  std::ofstream(top.file("bin/cmake"))
      << "#!/bin/sh\n"
      << "case $1 in\n"
      << "  -S) p=; b=; for a; do case $a in -DCMAKE_INSTALL_PREFIX=*) p=${a#*=} ;; esac; done\n"
      << "      while [ $# -gt 0 ]; do [ \"$1\" = -B ] && b=$2; shift; done\n"
      << "      mkdir -p \"$b\" && echo \"$p\" > \"$b/prefix\" && echo configure >> '" << calls << "' ;;\n"
      << "  --build) echo build >> '" << calls << "'; sleep 1 ;;\n"
      << "  --install) p=$(cat \"$2/prefix\"); mkdir -p \"$p/lib/pkgconfig\" && echo a > \"$p/lib/libgtest.a\" &&\n"
      << "      echo \"prefix=$p\" > \"$p/lib/pkgconfig/gtest.pc\" && echo install >> '" << calls << "' ;;\n"
      << "esac\n";
  ASSERT_EQ(chmod(top.file("bin/cmake").c_str(), 0700), 0);
  const std::string deps = top.file("deps");
  const std::string script = testsupport::source_path("scripts/gtest32.sh");
  const Ran r = run_script(top,
                           "bash '" + script + "' 2>one & a=$!\nbash '" + script + "' 2>two & b=$!\n" +
                               "wait $a; echo $? > used\nwait $b; echo $? > mode\n",
                           "TRQ_DEPS_DIR='" + deps + "' PATH='" + top.file("bin") + ":" + getenv("PATH") + "'");
  const std::string said = testsupport::read_file(top.file("one")) + testsupport::read_file(top.file("two"));
  EXPECT_EQ(r.used, "0") << said;  // the first one's status
  EXPECT_EQ(r.mode, "0") << said;  // the second one's
  EXPECT_EQ(testsupport::read_file(calls), "configure\nbuild\ninstall\n") << said;
  EXPECT_EQ(testsupport::read_file(deps + "/gtest32/lib/libgtest.a"), "a\n");
  EXPECT_EQ(testsupport::read_file(deps + "/gtest32/lib/pkgconfig/gtest.pc"), "prefix=" + deps + "/gtest32\n");
  EXPECT_EQ(testsupport::names_in(deps), (std::set<std::string>{".gtest32.lock", "gtest32"}));

  // Once built, a set-up finds it and builds nothing.
  const Ran again = run_script(top, "bash '" + script + "'\n",
                               "TRQ_DEPS_DIR='" + deps + "' PATH='" + top.file("bin") + ":" + getenv("PATH") + "'");
  EXPECT_EQ(again.status, 0) << again.said;
  EXPECT_EQ(testsupport::read_file(calls), "configure\nbuild\ninstall\n");
}

}  // namespace
