/*
 * Formats the run's state, the joint readings and the view's own facts as the overlay's text.
 * makeOverlay() fills four blocks line by line through addLine(), and the describe functions each
 * turn one port's last value into a single line. Nothing is kept between calls, so the text
 * depends on the arguments alone.
 */
#include "ViewOverlay.h"

#include <cmath>
#include <cstdio>

#include "frame/ArmFrame.h"

namespace armsim {

namespace {

// The pattern must take exactly one double; text beyond 63 characters is cut off.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Whole factors and those from 10 up lose their decimals, others keep three significant digits: 2
// gives "2x", 0.125 gives "0.125x".
std::string factorText(double factor) {
  return format(factor >= 10 || factor == std::floor(factor) ? "%.0fx" : "%.3gx", factor);
}

// Both columns get their line break together, so a title and its value stay on the same row. The
// test looks at titles only, so a block's first title must not be empty.
void addLine(OverlayBlock& block, const std::string& title, const std::string& value) {
  if (!block.titles.empty()) {
    block.titles += '\n';
    block.values += '\n';
  }
  block.titles += title;
  block.values += value;
}

// The mask's bit for a button: the joystick source exchanges 2 and 3.
int buttonOfBit(int bit) { return bit == 2 ? 3 : bit == 3 ? 2 : bit; }

}  // namespace

std::string describeDrive(const std::vector<double>& command) {
  if (command.empty()) return "-";
  const bool armVector = command.size() == static_cast<std::size_t>(armframe::kNumJoints);
  // Stays true only for a full arm vector whose gripper elements are all non-zero. If one of them
  // is zero, the moving ones are listed by their own names.
  bool gripper = armVector;
  for (int i = armframe::kFirstGripperJoint; armVector && i < armframe::kNumJoints; ++i)
    gripper = gripper && command[i] != 0.0;
  std::string text;
  for (std::size_t i = 0; i < command.size(); ++i) {
    // The comparison is exact: an element of 0.001 is still listed, as "+0.00".
    if (command[i] == 0.0) continue;
    if (gripper && i >= static_cast<std::size_t>(armframe::kFirstGripperJoint)) {
      // The first gripper joint's value stands for the group; the rest are skipped.
      if (i > static_cast<std::size_t>(armframe::kFirstGripperJoint)) continue;
      text += std::string(text.empty() ? "" : ", ") + "gripper " + format("%+.2f", command[i]);
      continue;
    }
    const std::string name =
        armVector ? armframe::kJointLinkNames[i] : "u[" + std::to_string(i) + "]";
    text += (text.empty() ? "" : ", ") + name + " " + format("%+.2f", command[i]);
  }
  return text.empty() ? "none" : text;
}

std::string describeButtons(bool known, unsigned long mask) {
  if (!known) return "-";
  // Collecting by button before printing keeps the numbers ascending despite the exchanged bits:
  // mask 4 has bit 2 set and gives "3 (mask 4)".
  bool pressed[32] = {};
  for (int bit = 0; bit < 32; ++bit)
    if (mask & (1ul << bit)) pressed[buttonOfBit(bit)] = true;
  std::string text;
  for (int b = 0; b < 32; ++b)
    if (pressed[b]) text += (text.empty() ? "" : " ") + std::to_string(b);
  return (text.empty() ? "none" : text) + " (mask " + std::to_string(mask) + ")";
}

std::string describeAxes(const std::vector<double>& axes) {
  if (axes.empty()) return "-";
  std::string text;
  for (std::size_t i = 0; i < axes.size(); ++i) text += (i ? " " : "") + format("%+.2f", axes[i]);
  return text;
}

OverlayText makeOverlay(const ViewState& state, const std::vector<JointReading>& joints,
                        const ViewFacts& facts) {
  OverlayText o;
  addLine(o.status, "Time", format("%.3f s", state.time));
  addLine(o.status, "Pacing",
          state.realtime ? "real time, " + factorText(state.targetFactor) : "as fast as possible");
  // A pause takes precedence over the measured factor, and a negative factor, not yet known, shows
  // as a dash.
  addLine(o.status, "Achieved",
          state.paused               ? "paused"
          : facts.achievedFactor < 0 ? "-"
                                     : format("%.2fx", facts.achievedFactor));
  if (state.paused) addLine(o.status, "PAUSED", "space resumes");
  if (facts.framesPerSecond >= 0)
    addLine(o.status, "Frames",
            format("%.0f/s", facts.framesPerSecond) + format(" (at most %.0f)", facts.frameRate));
  if (!facts.selectedBody.empty()) addLine(o.status, "Centre", facts.selectedBody);
  if (!facts.help) addLine(o.status, "F1", "help");

  addLine(o.operator_, "Drives", describeDrive(state.command));
  addLine(o.operator_, "Stick", describeAxes(state.axes));
  addLine(o.operator_, "Buttons", describeButtons(state.hasButtons, state.buttons));

  // Angles arrive in radians and are shown in degrees, signed and padded to eight characters so
  // that the column lines up: 1.5708 becomes "+90.00 deg" after two spaces.
  for (const JointReading& j : joints)
    addLine(o.joints, j.name, format("%+8.2f deg", j.angle * 180.0 / M_PI));

  if (facts.help) {
    addLine(o.help, "Space", "pause / resume");
    addLine(o.help, "Backspace", "restart from the initial pose");
    addLine(o.help, "[  ]", "halve / double the real-time factor");
    addLine(o.help, "Left drag", "orbit");
    addLine(o.help, "Right drag", "pan (Shift: horizontal plane)");
    addLine(o.help, "Wheel", "zoom");
    addLine(o.help, "Double-click", "centre on a body");
    addLine(o.help, "F1", "hide this help");
  }
  return o;
}

}  // namespace armsim
