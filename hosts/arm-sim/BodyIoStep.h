// The order of one simulation step as the body I/O components expect it:
// the body I/O reads the simulator's state, every component on the
// simulation-synchronised context runs one cycle, the body I/O writes its
// outputs. The physics step follows. The host and the tests that stand in
// for it both take the order from here.
#ifndef ARMSIM_BODYIOSTEP_H
#define ARMSIM_BODYIOSTEP_H

#include <cnoid/BodyIoRTC>

namespace armsim {

// `cycle` is what happens between input and output: the host ticks its
// context there; a test of the body I/O alone delivers its command.
template <class Cycle>
void runBodyIoStep(cnoid::BodyIoRTC& bodyIo, Cycle&& cycle) {
  bodyIo.inputFromSimulator();
  cycle();
  bodyIo.outputToSimulator();
}

}  // namespace armsim

#endif
