// Stall: a module whose loading never finishes, as one on a file system
// that stops answering would: its initialiser says so on standard error,
// then waits for good (the host has its stop signals blocked).
#include <unistd.h>

#include <cstdio>

namespace {

struct StallOnLoad {
  StallOnLoad() {
    std::fputs("Stall: loading\n", stderr);
    std::fflush(stderr);
    for (;;) pause();
  }
};

const StallOnLoad stall;

}  // namespace

extern "C" __attribute__((visibility("default"))) void StallInit(void*) {}
