#pragma once
// A fault point in front of every mkdirat this test program makes: the
// action runs once, at the next mkdirat of a folder named name, just before
// the folder is made (as if another program acted at that moment).
#include <functional>
#include <string>

namespace faultpoint {

void before_mkdirat(const std::string &name, std::function<void()> action);
// Whether the last action set has run.
bool fired();

}  // namespace faultpoint
