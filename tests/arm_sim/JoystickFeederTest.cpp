// The feeder that plays a joystick script into a FIFO at simulated time,
// read back through the joystick reader the joystick source uses.
#include <gtest/gtest.h>

#include <cnoid/Joystick>
#include <filesystem>
#include <fstream>
#include <memory>

#include "JoystickFeeder.h"
#include "ScratchDir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch directory with a small script whose last event is at 0.2 s. The
// tests feed it by simulated time and check what a reader sees on the device path.
class JoystickFeederTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "run.joy") << "axes 4\nbuttons 6\n0.1 axis 1 -1.0\n0.2 button 2 1\n";
  }

  // ASSERT_TRUE needs a function returning void, so a failure is only recorded here and callers
  // must check the pointer themselves.
  std::unique_ptr<armsim::JoystickFeeder> open() {
    std::string error;
    auto feeder =
        armsim::JoystickFeeder::open((dir_ / "run.joy").string(), (dir_ / "js").string(), error);
    EXPECT_TRUE(feeder) << error;
    return feeder;
  }

  // Must stay declared before dir_, which is initialised from its path.
  testsupport::ScratchDir scratch_{"feeder-test"};
  fs::path dir_ = scratch_.path();
};

TEST_F(JoystickFeederTest, AReaderOpenedLaterStillLearnsCountsAndState) {
  auto feeder = open();
  ASSERT_TRUE(feeder);
  // The first reader's axis count is checked before any feedUntil, so it has to come from this
  // call.
  feeder->announce();
  std::string error;
  const std::string device = (dir_ / "js").string();
  {
    cnoid::Joystick first(device.c_str());
    ASSERT_TRUE(first.isReady()) << first.errorMessage();
    EXPECT_EQ(first.numAxes(), 4);
    // 300 steps of 1 ms reach 0.3 s, past both events.
    for (int step = 0; step <= 300; ++step) {
      ASSERT_TRUE(feeder->feedUntil(step * 0.001, error)) << error;
      first.readCurrentState();
    }
    EXPECT_DOUBLE_EQ(first.getPosition(1), -1.0);
    EXPECT_TRUE(first.getButtonState(2));
  }
  // Nobody reads for a while, as while the joystick source is inactive.
  for (int step = 301; step <= 2000; ++step) ASSERT_TRUE(feeder->feedUntil(step * 0.001, error));

  cnoid::Joystick second(device.c_str());
  ASSERT_TRUE(second.isReady()) << second.errorMessage();
  EXPECT_EQ(second.numAxes(), 4);
  EXPECT_EQ(second.numButtons(), 6);
  second.readCurrentState();
  // The first reader already took these events and the script has none later, so the values must
  // come from state sent again.
  EXPECT_DOUBLE_EQ(second.getPosition(1), -1.0);
  EXPECT_TRUE(second.getButtonState(2));
}

TEST_F(JoystickFeederTest, RefusesAPathThatIsNotAFifo) {
  // The script is valid, so only the regular file at the device path can cause the refusal.
  std::ofstream(dir_ / "plain") << "x";
  std::string error;
  EXPECT_FALSE(
      armsim::JoystickFeeder::open((dir_ / "run.joy").string(), (dir_ / "plain").string(), error));
  EXPECT_NE(error.find("not a FIFO"), std::string::npos) << error;
}

}  // namespace
