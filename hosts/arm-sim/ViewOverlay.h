// The text the live view lays over the scene, built from a published state
// alone so that it can be checked without a window. Each block is two
// columns of lines (titles, values), as MuJoCo's overlay draws them.
#ifndef ARMSIM_VIEWOVERLAY_H
#define ARMSIM_VIEWOVERLAY_H

#include <string>
#include <vector>

#include "ViewState.h"

namespace armsim {

struct OverlayBlock {
  std::string titles;
  std::string values;
};

struct OverlayText {
  OverlayBlock status;     // time, pacing, achieved factor, paused
  OverlayBlock operator_;  // what the stick drives, the stick, the buttons
  OverlayBlock joints;     // every joint's angle
  OverlayBlock help;       // the controls; empty unless asked for
};

struct JointReading {
  std::string name;
  double angle;  // radians
};

// The joints a command vector moves: those with a non-zero element, by the
// arm joint vector's names ("gripper" when all six gripper joints move), or
// "none" ("-" before the first command, or with no controller in the
// process).
std::string describeDrive(const std::vector<double>& command);
// The pressed buttons by number, as the joystick reports them, and the mask
// they were published as (its bits 2 and 3 stand for buttons 3 and 2).
std::string describeButtons(bool known, unsigned long mask);
std::string describeAxes(const std::vector<double>& axes);

// What the view itself knows.
struct ViewFacts {
  double achievedFactor = -1;   // simulated over wall time, last second; negative: not yet known
  double framesPerSecond = -1;  // frames drawn in the last second; negative: not yet known
  double frameRate = 60;        // the most it draws
  std::string selectedBody;     // the camera's centre, if one was picked
  bool help = false;            // the controls are asked for
};

OverlayText makeOverlay(const ViewState& state, const std::vector<JointReading>& joints,
                        const ViewFacts& facts);

}  // namespace armsim

#endif
