#pragma once
// The program's tests on the Qt view: the program runs while steps act in
// its windows as an operator would.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/model.h"
#include "tests/app/program_fixture.h"
#include "tests/testsupport/qt_step.h"
#include "tests/testsupport/qt_suite.h"

class ProgramQtSuite : public testsupport::QtSuite<apptest::ProgramFixture> {
 protected:
  // One operator step that opens a popup: open() is the click that shows it
  // (the popup runs modally inside it), answer(popup) what the operator then
  // does, once the program waits in the popup. False when the step went
  // wrong; the test has failed then, naming the step.
  static bool step(const std::string &name, std::function<void(int popup)> answer,
                   const std::function<void()> &open) {
    SCOPED_TRACE(name);
    testsupport::QtStep watch(name);
    auto over = std::make_shared<bool>(false);
    bool answered = false;
    later([over, &answered, answer = std::move(answer)] {
      if (*over) return;  // the step ended without its popup
      const int popup = platform::ui::model::top_popup();
      if (popup == 0) return;
      answered = true;
      answer(popup);
    });
    open();
    *over = true;
    if (!answered) ADD_FAILURE() << "step \"" << name << "\": no popup waited for an answer";
    return answered && !watch.fired() && !::testing::Test::HasFatalFailure();
  }
};
