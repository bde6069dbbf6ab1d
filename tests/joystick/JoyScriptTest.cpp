// The joystick script format.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "JoyScript.h"
#include "JoyScriptRecorder.h"

namespace {

using joyplay::Control;
using joyplay::JoyScript;

// Feeds script texts to the joyplay parser and compares the resulting counts, initial state,
// events and duration, or the error message, with tables. parse() wraps a string in a stream under
// the fixed name demo.joy, which is why the expected errors start with that name; only the
// missing-file check goes through loadJoyScript. The recorder part closes the circle by turning
// raw axis values into text and back.
bool parse(const std::string& text, JoyScript& script, std::string& error) {
  std::istringstream in(text);
  return joyplay::parseJoyScript(in, "demo.joy", script, error);
}

TEST(JoyScript, ReadsCountsInitialStateAndTimedEvents) {
  const std::string text =
      "# a short run\n"
      "axes 6\n"
      "  buttons\t12   # trailing comment\n"
      "\n"
      "initial axis 2 -1.0\n"
      "initial button 11 1\r\n"
      "0     axis 1 -0.8\n"
      "0.5   button 2 1\n"
      "0.5   axis 0 +0.25\n"
      "1.25  button 2 0\n"
      "2     axis 1 1\n"
      "end 3.5\n";
  JoyScript script;
  std::string error;
  ASSERT_TRUE(parse(text, script, error)) << error;
  EXPECT_EQ(script.numAxes, 6);
  EXPECT_EQ(script.numButtons, 12);
  ASSERT_EQ(script.initialAxes.size(), 6u);
  ASSERT_EQ(script.initialButtons.size(), 12u);
  EXPECT_EQ(script.initialAxes[2], -32767);
  EXPECT_EQ(script.initialAxes[0], 0);
  EXPECT_EQ(script.initialButtons[11], 1);
  EXPECT_EQ(script.initialButtons[0], 0);

  // Axis values are raw: the position times 32767, rounded to the nearest integer. -0.8 gives
  // -26213.6 and so -26214, and 0.25 gives 8191.75 and so 8192.
  struct Expected {
    double time;
    Control control;
    int index;
    int value;
  } expected[] = {
      {0.0, Control::Axis, 1, -26214}, {0.5, Control::Button, 2, 1},
      {0.5, Control::Axis, 0, 8192},   {1.25, Control::Button, 2, 0},
      {2.0, Control::Axis, 1, 32767},
  };
  ASSERT_EQ(script.events.size(), std::size(expected));
  for (size_t i = 0; i < script.events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_DOUBLE_EQ(script.events[i].time, expected[i].time);
    EXPECT_EQ(script.events[i].control, expected[i].control);
    EXPECT_EQ(script.events[i].index, expected[i].index);
    EXPECT_EQ(script.events[i].value, expected[i].value);
  }
  EXPECT_DOUBLE_EQ(script.duration, 3.5);

  // Without an end line the script lasts until its last event.
  ASSERT_TRUE(parse("buttons 1\n0.2 button 0 1\n0.7 button 0 0\n", script, error)) << error;
  // The same JoyScript object is parsed into again, so 0 here also shows that the six axes of the
  // first text do not survive.
  EXPECT_EQ(script.numAxes, 0);
  EXPECT_DOUBLE_EQ(script.duration, 0.7);
}

TEST(JoyScript, BadLineIsReportedWithItsLineNumber) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"axes 2\nbuttons 1\nwiggle 1\n", 3, "unknown statement 'wiggle'"},
      {"axes 2\n\n# comment\n0.1 axis 2 0.5\n", 4,
       "axis 2 is out of range (the script declares 2 axes)"},
      {"axes 2\n0.1 button 0 1\n", 2, "button 0 is out of range (the script declares 0 buttons)"},
      {"axes 1\n0 axis 0 1.5\n", 2, "not a number in [-1, 1]"},
      {"axes 1\n0 axis 0 nan\n", 2, "not a number in [-1, 1]"},
      {"axes 1\n0 axis x 0.5\n", 2, "bad axis number 'x'"},
      {"buttons 1\n0 button 0 2\n", 2, "is not 0 or 1"},
      {"axes 1\n1 axis 0 0\n0.5 axis 0 1\n", 3, "earlier than the event before it"},
      {"axes 1\n-1 axis 0 0\n", 2, "out of range"},
      {"axes 1\n0.5s axis 0 0\n", 2, "unknown statement '0.5s'"},
      {"axes 1\n0 axis 0\n", 2, "expected 'TIME axis|button INDEX VALUE'"},
      {"axes 1\n0 stick 0 0\n", 2, "expected 'axis' or 'button'"},
      {"axes 257\n", 1, "from 0 to 256"},
      {"axes 2\naxes 3\n", 2, "declared twice"},
      {"axes 1\n0 axis 0 0\nbuttons 1\n", 3, "must come before"},
      {"axes 1\ninitial axis 0 2\n", 2, "not a number in [-1, 1]"},
      {"axes 1\n2 axis 0 0\nend 1\n", 3, "the end comes before the last event"},
      {"axes 1\nend 1\n0.5 axis 0 0\n", 3, "nothing may follow the end line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JoyScript script;
    std::string error;
    EXPECT_FALSE(parse(c.text, script, error));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix and yields 0 when it is there.
    EXPECT_EQ(error.rfind("demo.joy:" + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(JoyScript, ScriptWithoutControlsOrFileIsAnError) {
  JoyScript script;
  std::string error;
  EXPECT_FALSE(parse("# nothing\n\n", script, error));
  // No line number here, because the fault belongs to the script as a whole and not to one of its
  // lines.
  EXPECT_EQ(error, "demo.joy: the script declares no axes and no buttons");
  EXPECT_FALSE(joyplay::loadJoyScript("/nonexistent/demo.joy", script, error));
  EXPECT_EQ(error, "cannot open /nonexistent/demo.joy: No such file or directory");
}

}  // namespace

namespace {

TEST(JoyScriptRecorder, AxisPositionsReadBackAsTheSameRawValue) {
  EXPECT_EQ(joyplay::axisPositionText(joyplay::axisRawValue(0.25)), "0.25");
  EXPECT_EQ(joyplay::axisPositionText(-32767), "-1.0");
  EXPECT_EQ(joyplay::axisPositionText(0), "0.0");
  // Goes through all 65535 values from -32767 to 32767. The counter is an int because an int16_t
  // cannot go past 32767, so the loop condition would never turn false.
  for (int raw = -32767; raw <= 32767; ++raw) {
    const std::string text = joyplay::axisPositionText(static_cast<int16_t>(raw));
    // Fatal, so that a general error in the text form stops at the first value instead of
    // reporting thousands.
    ASSERT_EQ(joyplay::axisRawValue(std::stod(text)), raw) << text;
  }
}

}  // namespace
