// The whole chain in this process: the shipped set-up with the real
// modules and model, stepped through SimulationRun, observed through its
// taps and its recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ManagerSession.h"
#include "SimulationRun.h"

namespace fs = std::filesystem;

namespace {

using armsim::SimulationRun;

class SimulationRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/simulation-run.XXXXXX";
    dir_ = mkdtemp(pattern.data());
  }
  void TearDown() override {
    run_.reset();
    session_.reset();
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A manager on `conf` with the arm_sim.* settings, and a run on it.
  std::unique_ptr<SimulationRun> start(const std::string& conf,
                                       const std::vector<std::string>& settings,
                                       SimulationRun::Failure& failure) {
    std::vector<std::string> args = {"arm_sim_test", "-f", std::string(SOURCE_DIR) + "/" + conf,
                                     "-o", "logger.enable:NO"};
    for (const std::string& s : settings) {
      args.push_back("-o");
      args.push_back(s);
    }
    session_ = std::make_unique<armsim::ManagerSession>(args);
    if (!session_->ok()) {
      failure.message = session_->error();
      return nullptr;
    }
    armsim::ArmSimOptions options;
    std::string error;
    if (!armsim::applyConfig(session_->manager().getConfig(), options, error)) {
      failure.message = error;
      return nullptr;
    }
    return SimulationRun::start(session_->manager(), options, failure);
  }

  // The embedded set-up playing `script` into a FIFO of its own.
  void startChain(const std::string& script, const std::vector<std::string>& extra = {}) {
    std::ofstream(path("run.joy")) << script;
    std::vector<std::string> settings = {
        "arm_sim.pacing:fast", "arm_sim.joystick.script:" + path("run.joy"),
        "arm_sim.joystick.device:" + path("js"),
        "Category.Quandrel.conf.default.device:" + path("js"), "arm_sim.record:" + path("run.csv")};
    settings.insert(settings.end(), extra.begin(), extra.end());
    SimulationRun::Failure failure;
    run_ = start("conf/arm-sim.conf", settings, failure);
    ASSERT_TRUE(run_) << failure.message;
  }

  fs::path dir_;
  std::unique_ptr<armsim::ManagerSession> session_;
  std::unique_ptr<SimulationRun> run_;
};

// Button 2 selects 1M1, axis 1 pushed fully up commands +1.0 on it: the
// taps show the joystick's samples, the controller's command and the
// arm's answer, step by step.
TEST_F(SimulationRunTest, StepsTheWholeChainAndTapsItsPorts) {
  ASSERT_NO_FATAL_FAILURE(
      startChain("axes 4\nbuttons 6\n0.0 button 2 1\n0.05 button 2 0\n0.1 axis 1 -1.0\n"));
  const armsim::StepTaps& taps = run_->taps();
  EXPECT_TRUE(taps.analog.connected && taps.buttons.connected && taps.command.connected);
  ASSERT_EQ(run_->jointNames().size(), 11u);
  EXPECT_EQ(run_->jointNames()[0], "1M1");

  double q1M1AtPush = 0;
  for (long s = 0; s < 600; ++s) {
    ASSERT_TRUE(run_->step()) << run_->failure().message;
    ASSERT_EQ(taps.step, s);
    ASSERT_NEAR(taps.time, s * 0.001, 1e-9);
    ASSERT_EQ(taps.q.size(), 11u);
    ASSERT_EQ(taps.u.size(), 11u);
    // The components activate on the first cycle and publish from the second.
    ASSERT_EQ(taps.command.fresh, s > 0) << "step " << s;
    ASSERT_EQ(taps.analog.fresh, s > 0) << "step " << s;
    ASSERT_EQ(taps.buttons.fresh, s > 0) << "step " << s;
    if (s == 20) {
      EXPECT_EQ(taps.buttons.value, 8u) << "button 2 weighs 8";
    }
    if (s == 60) {
      EXPECT_EQ(taps.buttons.value, 0u);
    }
    if (s == 100) q1M1AtPush = taps.q[0];
    if (s == 150) {
      ASSERT_EQ(taps.analog.value.size(), 4u);
      EXPECT_EQ(taps.analog.value[1], -1.0);
      ASSERT_EQ(taps.command.value.size(), 11u);
      EXPECT_EQ(taps.command.value[0], 1.0);
      for (int j = 1; j < 11; ++j) EXPECT_EQ(taps.command.value[j], 0.0) << j;
    }
  }
  EXPECT_EQ(run_->steps(), 600);
  EXPECT_NEAR(taps.q[0] - q1M1AtPush, 0.25 * 0.5, 0.02) << "1M1 turns at 0.25 rad/s";
  EXPECT_NE(taps.u[0], 0.0);

  // The recording's last row is the last step the taps showed.
  std::string error;
  ASSERT_TRUE(run_->finish(error)) << error;
  std::ifstream csv(path("run.csv"));
  std::string line, last;
  long rows = -1;
  while (std::getline(csv, line)) {
    last = line;
    ++rows;
  }
  EXPECT_EQ(rows, 600);
  std::stringstream cells(last);
  std::vector<double> row;
  for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
  // Then the command, the button mask and the four axes of that step.
  ASSERT_EQ(row.size(), 23u + 11u + 1u + 4u);
  EXPECT_NEAR(row[0], taps.time, 1e-9);
  for (int j = 0; j < 11; ++j) {
    EXPECT_DOUBLE_EQ(row[1 + j], taps.q[j]) << j;
    EXPECT_DOUBLE_EQ(row[12 + j], taps.u[j]) << j;
    EXPECT_EQ(row[23 + j], taps.command.value[j]) << j;
  }
  EXPECT_EQ(row[34], taps.buttons.value);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(row[35 + i], taps.analog.value[i]) << i;
}

// The arm's side of the two-process set-up: no joystick source and no
// controller here, so those taps stay unconnected and the run still steps.
TEST_F(SimulationRunTest, RunsWithTheBodyIoAlone) {
  SimulationRun::Failure failure;
  run_ = start("conf/arm-remote.conf", {"naming.enable:NO", "arm_sim.pacing:fast"}, failure);
  ASSERT_TRUE(run_) << failure.message;
  for (int s = 0; s < 10; ++s) ASSERT_TRUE(run_->step()) << run_->failure().message;
  const armsim::StepTaps& taps = run_->taps();
  EXPECT_FALSE(taps.analog.connected || taps.buttons.connected || taps.command.connected);
  EXPECT_FALSE(taps.command.fresh);
  EXPECT_EQ(taps.step, 9);
}

TEST_F(SimulationRunTest, StartFailuresSayWhatAndExitNonZero) {
  struct Case {
    std::string setting;
    int exitCode;
    const char* expected;
  } cases[] = {
      {"arm_sim.model:/nonexistent/arm.xml", armsim::kExitFailure, "/nonexistent/arm.xml"},
      {"arm_sim.body_io:NoSuchType", armsim::kExitFailure, "NoSuchType"},
      // The arm's side alone has no joystick source.
      {"arm_sim.record_joystick:" + path("never-written.joy"), armsim::kExitFailure,
       "no component here publishes Analog and Button"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SimulationRun::Failure failure;
    run_ = start("conf/arm-remote.conf", {"naming.enable:NO", c.setting}, failure);
    EXPECT_FALSE(run_);
    EXPECT_EQ(failure.exitCode, c.exitCode);
    EXPECT_NE(failure.message.find(c.expected), std::string::npos) << failure.message;
    EXPECT_EQ(failure.message.find('\n'), std::string::npos) << failure.message;
    session_.reset();
  }
}

}  // namespace
