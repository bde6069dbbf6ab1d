// arm-sim's arm_sim.* keys read from the manager's configuration.
#include <gtest/gtest.h>

#include <cmath>

#include "ArmSimOptions.h"

namespace {

// One row of the table: a key, its text as configured, and the outcome. The value is compared only
// when the row is accepted, so refused rows just carry 0.
struct SecondsCase {
  const char* name;
  const char* key;
  const char* text;
  bool accepted;
  double value;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, giving for
// example arm_sim.duration=2s. Without it the struct would appear as raw bytes.
void PrintTo(const SecondsCase& c, std::ostream* os) { *os << c.key << "=" << c.text; }

class SecondsKeys : public testing::TestWithParam<SecondsCase> {};

// A run length or a timeout must be a finite number of seconds in range:
// infinity, huge values, negatives, NaN and trailing text are refused with
// one line that names the key and the value.
TEST_P(SecondsKeys, AreRefusedUnlessAFiniteNumberInRange) {
  const SecondsCase& c = GetParam();
  coil::Properties config;
  config.setProperty(c.key, c.text);
  armsim::ArmSimOptions options;
  std::string error;
  const bool accepted = armsim::applyConfig(config, options, error);
  EXPECT_EQ(accepted, c.accepted) << error;
  if (accepted) {
    // The key picks the option to compare; anything but arm_sim.duration is taken as the timeout,
    // so a row with a third key needs a branch here. The std::string makes this a comparison of
    // text, not of pointers. Exact equality works because 2.5, 0.25 and 1e7 have exact doubles.
    EXPECT_EQ(std::string(c.key) == "arm_sim.duration" ? options.duration : options.commandTimeout,
              c.value);
  } else {
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
    // The quotes belong to the match: for -1 the message must contain '-1', so a longer number
    // that merely starts the same does not pass.
    EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// Zero is accepted for both keys, and 1e7 is the largest duration tried that passes. The lambda
// turns each row's name into the test's suffix, so names must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondsKeys,
    testing::Values(SecondsCase{"DurationInfinite", "arm_sim.duration", "inf", false, 0},
                    SecondsCase{"DurationMinusInfinite", "arm_sim.duration", "-inf", false, 0},
                    SecondsCase{"DurationHuge", "arm_sim.duration", "1e20", false, 0},
                    SecondsCase{"DurationNegative", "arm_sim.duration", "-1", false, 0},
                    SecondsCase{"DurationNaN", "arm_sim.duration", "nan", false, 0},
                    SecondsCase{"DurationTrailingText", "arm_sim.duration", "2s", false, 0},
                    SecondsCase{"DurationZero", "arm_sim.duration", "0", true, 0},
                    SecondsCase{"DurationFraction", "arm_sim.duration", "2.5", true, 2.5},
                    SecondsCase{"DurationLongest", "arm_sim.duration", "1e7", true, 1e7},
                    SecondsCase{"TimeoutInfinite", "arm_sim.command_timeout", "inf", false, 0},
                    SecondsCase{"TimeoutNegative", "arm_sim.command_timeout", "-0.1", false, 0},
                    SecondsCase{"TimeoutZero", "arm_sim.command_timeout", "0", true, 0},
                    SecondsCase{"TimeoutFraction", "arm_sim.command_timeout", "0.25", true, 0.25}),
    [](const testing::TestParamInfo<SecondsCase>& info) { return info.param.name; });

// An empty configuration must succeed and leave the timeout at 0.1 s, not at 0, which the table
// shows to be a valid setting of its own.
TEST(ArmSimOptions, TheCommandGuardIsOnWithoutTheKey) {
  coil::Properties config;
  armsim::ArmSimOptions options;
  std::string error;
  ASSERT_TRUE(armsim::applyConfig(config, options, error)) << error;
  EXPECT_EQ(options.commandTimeout, 0.1);
}

}  // namespace
