// Alone in its file: a test build of the program links its own signal_point,
// and this one is then not taken from the library.
#include "app/kmvusb_main.h"

void signal_point(const char *) {}
