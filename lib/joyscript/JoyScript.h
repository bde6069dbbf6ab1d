// Joystick scripts: a timed list of axis and button changes for a virtual
// joystick, played at wall-clock time by joy-play or at simulated time by a
// simulator host.
//
// The text format, one statement a line; '#' starts a comment, blank lines
// are ignored, words are separated by blanks:
//
//   axes 6                      number of axes (0 to 256), before any event
//   buttons 12                  number of buttons (0 to 256), before any event
//   initial axis 2 -1.0         state announced when a reader connects
//   initial button 0 1          (everything not set starts at 0)
//   0.50 axis 1 -0.8            at 0.5 s, axis 1 moves to -0.8 (up, on a stick)
//   1.25 button 2 1             at 1.25 s, button 2 is pressed
//   2.00 button 2 0             and released
//   end 3.0                     optional: the script lasts 3 s
//
// Times are seconds from the start, in non-decreasing order. Axis values are
// in [-1, 1] and map to the raw range -32767..32767; button values are 0
// (released) or 1 (pressed). Without an end line the script lasts until its
// last event.
#ifndef JOYPLAY_JOYSCRIPT_H
#define JOYPLAY_JOYSCRIPT_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace joyplay {

// Joystick event numbers are one byte.
constexpr int kMaxAxes = 256;
constexpr int kMaxButtons = 256;

enum class Control { Axis, Button };

struct ScriptEvent {
  double time = 0.0;  // seconds from the start of the script
  Control control = Control::Axis;
  int index = 0;
  int16_t value = 0;  // raw: -32767..32767 for an axis, 0 or 1 for a button
};

struct JoyScript {
  int numAxes = 0;
  int numButtons = 0;
  std::vector<int16_t> initialAxes;     // numAxes raw values
  std::vector<int16_t> initialButtons;  // numButtons values, 0 or 1
  std::vector<ScriptEvent> events;      // in time order
  double duration = 0.0;                // the end line, else the last event's time
};

// Raw value of an axis position in [-1, 1].
int16_t axisRawValue(double position);

// Reads a script. On a bad line returns false and sets error to
// "SOURCE:LINE: what is wrong"; script is then unspecified.
bool parseJoyScript(std::istream& in, const std::string& sourceName, JoyScript& script,
                    std::string& error);

// Reads the script file at path; errors name the file.
bool loadJoyScript(const std::string& path, JoyScript& script, std::string& error);

}  // namespace joyplay

#endif
