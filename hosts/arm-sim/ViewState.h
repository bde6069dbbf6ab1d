// What the simulation shows its live view, and what the view asks of the
// simulation. The run fills a ViewState after each step and hands it over;
// the view hands back the user's requests, in the order they were made.
#ifndef ARMSIM_VIEWSTATE_H
#define ARMSIM_VIEWSTATE_H

#include <vector>

namespace armsim {

struct ViewState {
  double time = 0.0;            // simulated seconds
  std::vector<double> qpos;     // the model's generalised positions
  std::vector<double> axes;     // the joystick source's last Analog sample
  bool hasButtons = false;      // the run sees a joystick source's Button
  unsigned long buttons = 0;    // its mask
  std::vector<double> command;  // the controller's last u sample
  bool paused = false;
  bool realtime = true;        // realtime pacing (else as fast as possible)
  double targetFactor = 1.0;   // the real-time factor asked for, in realtime pacing
  long runNumber = 0;          // counts restarts: time starts again with each
  double achievedFactor = -1;  // of the last second (FactorMeter); negative: not yet known
};

enum class ViewRequest {
  TogglePause,  // space
  Restart,      // backspace: back to the initial pose, a new run
  Slower,       // [: halve the real-time factor
  Faster,       // ]: double it
};

}  // namespace armsim

#endif
