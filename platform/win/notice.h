#pragma once
// The platform's words to the operator: a folder refused, settings or data
// files not kept. Each is one sentence naming the folder, the cause and what
// the program does instead. Until the program installs its own way of
// telling (a box in the window, the error-output file) they go to standard
// error.
#include <string>

namespace platform {

using NoticeSink = void (*)(const std::string &sentence);

// Where notices go from now on; nullptr: standard error again.
void set_notice_sink(NoticeSink sink);
// Tells the operator sentence once per run: the same sentence again says nothing.
void notice(const std::string &sentence);
// Tests: forget what was told.
void forget_notices();

}  // namespace platform
