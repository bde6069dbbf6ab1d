/*
 * Turns the per-step taps of the joystick source into script records. Samples are dropped until
 * the first fresh analog one, which fixes the axis count and becomes the state at time 0; later
 * fresh values are recorded at their own step's time in nanoseconds. open comes first, then record
 * after each step, then close.
 */
#include "JoystickTapRecorder.h"

#include <cmath>

namespace armsim {

namespace {

int64_t nanoseconds(double seconds) { return std::llround(seconds * 1e9); }

}  // namespace

// Bits 2 and 3 swap, and the swap is its own inverse: mask 4 has bit 2 set, so button 3 is
// pressed.
int buttonOfMaskBit(int bit) {
  if (bit == 2) return 3;
  if (bit == 3) return 2;
  return bit;
}

bool JoystickTapRecorder::open(const std::string& path, std::string& error) {
  return script_.open(path, 0, kMaskButtons,
                      "What the joystick source published in a run of arm-sim, at simulated\n"
                      "time: played back with --joystick-script it publishes the same again.",
                      error);
}

void JoystickTapRecorder::record(const StepTaps& taps) {
  if (!script_.isOpen()) return;
  if (!script_.started()) {
    // The first sample is the state the script starts from.
    if (!taps.analog.fresh) return;
    // The number of axes is known only now; open declared 0.
    script_.setCounts(static_cast<int>(taps.analog.value.size()), kMaskButtons);
    recordSamples(taps, 0);
    script_.start(0);
    return;
  }
  recordSamples(taps, nanoseconds(taps.time));
}

void JoystickTapRecorder::recordSamples(const StepTaps& taps, int64_t timeNs) {
  if (taps.analog.fresh) {
    for (std::size_t i = 0; i < taps.analog.value.size(); ++i)
      script_.record(joyplay::Control::Axis, static_cast<int>(i),
                     joyplay::axisRawValue(taps.analog.value[i]), timeNs);
  }
  if (taps.buttons.fresh) {
    for (int bit = 0; bit < kMaskButtons; ++bit)
      script_.record(joyplay::Control::Button, buttonOfMaskBit(bit),
                     (taps.buttons.value >> bit) & 1u ? 1 : 0, timeNs);
  }
}

bool JoystickTapRecorder::close(double time, std::string& error) {
  return script_.close(nanoseconds(time), error);
}

}  // namespace armsim
