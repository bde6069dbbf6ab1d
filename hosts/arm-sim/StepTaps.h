// What one simulation step saw, for the recorder, the live view and tests:
// the arm's state and what flowed on the ports. Filled by SimulationRun
// after every step.
#ifndef ARMSIM_STEPTAPS_H
#define ARMSIM_STEPTAPS_H

#include <vector>

namespace armsim {

// One port's traffic. `fresh` says a sample was written during this step;
// otherwise `value` is the last one seen (default-constructed before the
// first). `connected` is false when the run has no such port (the arm's
// side of a two-process set-up has no joystick source).
template <class T>
struct PortFlow {
  bool connected = false;
  bool fresh = false;
  T value{};
};

struct StepTaps {
  long step = -1;   // index of the step, from 0
  double time = 0;  // simulated time at the start of the step, seconds
  // By the body's joints in joint order (SimulationRun::jointNames()).
  std::vector<double> q;                  // the angles the body I/O read this step, rad
  std::vector<double> u;                  // the torques applied over this step, N m
  PortFlow<std::vector<double>> analog;   // the joystick source's axes ("Analog")
  PortFlow<unsigned long> buttons;        // its button mask ("Button")
  PortFlow<std::vector<double>> command;  // the controller's command ("u")
  // The command guard fed the body I/O this step (no fresh command came),
  // and whether it is holding the arm (the commands timed out).
  bool commandGuarded = false;
  bool commandHeld = false;
};

}  // namespace armsim

#endif
