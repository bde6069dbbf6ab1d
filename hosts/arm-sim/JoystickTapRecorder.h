// Writes what the joystick source published, step by step, as a joystick
// script (lib/joyscript/JoyScript.h) at simulated time: its first sample as
// the initial state, then each change at the step it was published in.
//
// Played back with --joystick-script, the source then publishes the same
// samples at the same steps, so a run driven live (a real pad, joy-play's
// keyboard) is reproduced step for step: the script holds the raw values
// the reader had, and the button mask taken apart into buttons.
#ifndef ARMSIM_JOYSTICKTAPRECORDER_H
#define ARMSIM_JOYSTICKTAPRECORDER_H

#include <string>
#include <vector>

#include "JoyScriptRecorder.h"
#include "StepTaps.h"

namespace armsim {

class JoystickTapRecorder {
 public:
  // The button mask has 32 bits: the script declares as many buttons.
  static constexpr int kMaskButtons = 32;

  bool open(const std::string& path, std::string& error);
  // After each step, with that step's taps.
  void record(const StepTaps& taps);
  // Ends the script at time (seconds), the end of the run.
  bool close(double time, std::string& error);
  bool isOpen() const { return script_.isOpen(); }

 private:
  void recordSamples(const StepTaps& taps, int64_t timeNs);

  joyplay::JoyScriptRecorder script_;
};

// The joystick button behind bit b of the source's button mask: button i
// weighs 2^i, except buttons 2 and 3, which exchange their bits.
int buttonOfMaskBit(int bit);

}  // namespace armsim

#endif
