/*
 * Passes each distinct sentence once per run to the installed sink, or else to standard error;
 * forget_notices clears the record of what was told.
 */
#include "platform/win/notice.h"

#include <cstdio>
#include <set>

namespace platform {
namespace {

NoticeSink g_sink = nullptr;
std::set<std::string> g_told;

}  // namespace

void set_notice_sink(NoticeSink sink) { g_sink = sink; }

void notice(const std::string &sentence) {
  // A sentence already told, through any sink, is dropped here.
  if (!g_told.insert(sentence).second) return;
  if (g_sink != nullptr) {
    g_sink(sentence);
    return;
  }
  std::fprintf(stderr, "%s\n", sentence.c_str());
}

void forget_notices() { g_told.clear(); }

}  // namespace platform
