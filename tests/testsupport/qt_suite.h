#pragma once
// A test suite on the Qt view: the view (and the application object) starts
// before the suite's first test and goes after its last.
#include <errno.h>
#include <gtest/gtest.h>

#include "platform/ui_qt/qt_start.h"

namespace testsupport {

template <class Base = ::testing::Test>
class QtSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char *argv[] = {program_invocation_short_name, nullptr};
    ASSERT_TRUE(platform::ui_qt::start(argc, argv, true));
  }
  static void TearDownTestSuite() { platform::ui_qt::stop(); }
};

}  // namespace testsupport
