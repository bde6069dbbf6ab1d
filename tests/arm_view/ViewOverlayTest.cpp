// The live view's overlay text, from published states alone.
#include <gtest/gtest.h>

#include <cmath>

#include "ViewOverlay.h"

namespace {

using armsim::describeButtons;
using armsim::describeDrive;

// Builds a command vector of 11 values, the length describeDrive needs before it names joints.
// Entries not listed stay 0, so {{0, 0.8}} gives 0.8 followed by ten zeros. Indexes are not
// range-checked and must stay below 11; for a repeated index the last value wins.
std::vector<double> command(std::initializer_list<std::pair<int, double>> set) {
  std::vector<double> u(11, 0.0);
  for (const auto& [i, value] : set) u[i] = value;
  return u;
}

// An empty vector means no command was seen and gives "-", while 11 zeros give "none". Six equal
// values at indexes 5 to 10 merge into one "gripper" entry. A vector of another length falls back
// to plain indexes, as in "u[1]".
TEST(ViewOverlay, NamesTheJointsWithANonZeroCommand) {
  struct Case {
    const char* name;
    std::vector<double> u;
    const char* expected;
  } cases[] = {
      {"nothing", command({}), "none"},
      {"no command seen", {}, "-"},
      {"one arm joint", command({{0, 0.8}}), "1M1 +0.80"},
      {"last arm joint", command({{4, -0.5}}), "4M1 -0.50"},
      {"whole gripper", command({{5, 0.3}, {6, 0.3}, {7, 0.3}, {8, 0.3}, {9, 0.3}, {10, 0.3}}),
       "gripper +0.30"},
      {"one gripper joint", command({{6, 0.3}}), "Gripper_Left +0.30"},
      {"two joints", command({{1, 0.4}, {3, -1.0}}), "2M2 +0.40, 4M2 -1.00"},
      {"not the arm vector", {0.0, 0.5}, "u[1] +0.50"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeDrive(c.u), c.expected) << c.name;
}

// An unknown button state gives "-", distinct from a known state with nothing pressed. The mask is
// printed in decimal: 1 | 2 | 32 is 35, from bits 0, 1 and 5.
TEST(ViewOverlay, ListsPressedButtonsByTheirJoystickNumbers) {
  struct Case {
    bool known;
    unsigned long mask;
    const char* expected;
  } cases[] = {
      {false, 0, "-"},         {true, 0, "none (mask 0)"},
      {true, 1, "0 (mask 1)"}, {true, 8, "2 (mask 8)"},  // bits 2 and 3 stand for buttons 3 and 2
      {true, 4, "3 (mask 4)"}, {true, 1 | 2 | 32, "0 1 5 (mask 35)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeButtons(c.known, c.mask), c.expected) << c.mask;
}

TEST(ViewOverlay, ShowsStateAnglesAndHelpOnlyWhenAsked) {
  armsim::ViewState state;
  state.time = 1.5;
  state.axes = {0.0, -1.0};
  state.hasButtons = true;
  state.buttons = 8;
  state.command = command({{0, 1.0}});
  state.targetFactor = 0.5;
  // Readings go in as radians and come out as degrees: M_PI / 2 is shown as +90.00.
  const std::vector<armsim::JointReading> joints = {{"1M1", M_PI / 2}, {"2M2", -M_PI / 4}};

  armsim::ViewFacts facts;
  facts.achievedFactor = 0.49;
  armsim::OverlayText text = armsim::makeOverlay(state, joints, facts);
  EXPECT_NE(text.status.values.find("1.500 s"), std::string::npos) << text.status.values;
  EXPECT_NE(text.status.values.find("0.5x"), std::string::npos) << "target factor";
  EXPECT_NE(text.status.values.find("0.49x"), std::string::npos) << "achieved factor";
  EXPECT_EQ(text.status.titles.find("PAUSED"), std::string::npos);
  // One line each for the drive, the axes and the buttons, in that order.
  EXPECT_EQ(text.operator_.values, "1M1 +1.00\n+0.00 -1.00\n2 (mask 8)");
  EXPECT_EQ(text.joints.titles, "1M1\n2M2");
  EXPECT_EQ(text.joints.values, "  +90.00 deg\n  -45.00 deg");
  EXPECT_TRUE(text.help.titles.empty());
  // Titles and values pair up line by line.
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  EXPECT_EQ(lines(text.status.titles), lines(text.status.values));

  state.paused = true;
  facts.selectedBody = "link3";
  facts.help = true;
  facts.framesPerSecond = 28;
  // The achieved factor is still 0.49 from the first overlay, so its absence below comes from the
  // pause alone.
  text = armsim::makeOverlay(state, joints, facts);
  EXPECT_NE(text.status.titles.find("PAUSED"), std::string::npos);
  EXPECT_EQ(text.status.values.find("0.49x"), std::string::npos) << "no factor while paused";
  EXPECT_NE(text.status.values.find("link3"), std::string::npos);
  EXPECT_NE(text.status.values.find("28/s (at most 60)"), std::string::npos);
  for (const char* key :
       {"Space", "Backspace", "[  ]", "F1", "Left drag", "Right drag", "Wheel", "Double-click"})
    EXPECT_NE(text.help.titles.find(key), std::string::npos) << key;
  EXPECT_EQ(lines(text.help.titles), lines(text.help.values));
}

}  // namespace
