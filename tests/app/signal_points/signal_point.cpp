// The test build of the program: at the step that TRQ_TEST_SIGNAL_AT names it
// raises SIGTERM, SIGHUP and SIGINT at itself, and says so on standard error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/kmvusb_main.h"

void signal_point(const char *name) {
  const char *at = std::getenv("TRQ_TEST_SIGNAL_AT");
  if (at == nullptr || std::strcmp(at, name) != 0) return;
  std::fprintf(stderr, "signal point %s: SIGTERM, SIGHUP and SIGINT raised\n", name);
  for (const int signo : {SIGTERM, SIGHUP, SIGINT}) std::raise(signo);
}
