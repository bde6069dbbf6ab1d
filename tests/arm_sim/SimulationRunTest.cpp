// The whole chain in this process: the shipped set-up with the real
// modules and model, stepped through SimulationRun, observed through its
// taps and its recording.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <gtest/gtest.h>
#include <rtm/OutPort.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "AllocationCounter.h"
#include "CommandGuard.h"
#include "ManagerSession.h"
#include "ScratchDir.h"
#include "SimulationRun.h"

namespace fs = std::filesystem;

namespace {

using armsim::SimulationRun;

// A controller in another process, as the arm's side sees it: commands
// written straight into the body I/O's "u", one per call.
struct CommandSender {
  bool connect(RTC::RTObject_impl& bodyIo) {
    auto* in = dynamic_cast<RTC::InPortBase*>(bodyIo.findPort("u"));
    std::string error;
    return in && out.connect(*in, coil::Properties(), error);
  }
  void send(const std::vector<double>& values) {
    sample.data.length(static_cast<CORBA::ULong>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) sample.data[i] = values[i];
    out.write();
  }
  RTC::TimedDoubleSeq sample;
  RTC::OutPort<RTC::TimedDoubleSeq> out{"sender", sample};
};

std::vector<double> onBase(double command) {
  std::vector<double> u(11, 0.0);
  u[0] = command;
  return u;
}

class SimulationRunTest : public ::testing::Test {
 protected:
  void TearDown() override {
    run_.reset();
    session_.reset();
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A manager on `conf` with the arm_sim.* settings, and a run on it.
  std::unique_ptr<SimulationRun> start(const std::string& conf,
                                       const std::vector<std::string>& settings,
                                       SimulationRun::Failure& failure) {
    log_.str("");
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
    return SimulationRun::start(session_->manager(), options, failure, log_);
  }

  // The arm's side alone (no joystick source, no controller, nothing to
  // connect its recorder ports to), fast.
  void startArmAlone(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> settings = {"naming.enable:NO",
                                         "manager.components.preconnect:", "arm_sim.pacing:fast"};
    settings.insert(settings.end(), extra.begin(), extra.end());
    SimulationRun::Failure failure;
    run_ = start("conf/arm-remote.conf", settings, failure);
    ASSERT_TRUE(run_) << failure.message;
  }

  RTC::RTObject_impl& component(const char* name) {
    RTC::RTObject_impl* c = session_->manager().getComponent(name);
    EXPECT_TRUE(c) << name;
    return *c;
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::stringstream in(log_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  double degrees(double rad) const { return rad * 180.0 / M_PI; }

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

  testsupport::ScratchDir scratch_{"simulation-run"};
  fs::path dir_ = scratch_.path();
  std::ostringstream log_;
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

// Over 10,000 steps of the demo's joystick script (selections, the stick
// both ways, the recording written), no step of the whole chain takes
// memory from the heap: feeder, joystick source, controller, body I/O,
// ports, context, recorder and physics. The first steps, in which the
// components activate and the buffers get their storage, are not counted.
TEST_F(SimulationRunTest, NoStepOfTheWholeChainAllocates) {
  std::ifstream demo(std::string(SOURCE_DIR) + "/conf/demo.joy");
  std::stringstream script;
  script << demo.rdbuf();
  ASSERT_NO_FATAL_FAILURE(startChain(script.str()));
  for (int s = 0; s < 100; ++s) ASSERT_TRUE(run_->step()) << run_->failure().message;
  const armsim::StepTaps& taps = run_->taps();
  long stepsWithAllocations = 0, firstSuch = -1;
  testsupport::AllocationCounter total;
  for (int s = 0; s < 10000; ++s) {
    const testsupport::AllocationCounter counter;
    const bool ok = run_->step();
    if (counter.allocations() + counter.frees() > 0 && stepsWithAllocations++ == 0)
      firstSuch = taps.step;
    ASSERT_TRUE(ok) << run_->failure().message;
  }
  EXPECT_EQ(total.allocations(), 0u)
      << stepsWithAllocations << " steps allocated, the first " << firstSuch;
  EXPECT_EQ(total.frees(), 0u);
  EXPECT_TRUE(taps.command.connected);
  EXPECT_GT(std::abs(taps.q[0] - run_->startAngles()[0]), 0.1) << "the script moved 1M1";
}

// The arm's side of the two-process set-up: no joystick source and no
// controller here, so the taps are what arrives (the recorder's in-ports,
// the arm's u), nothing while nothing is connected; the run still steps.
TEST_F(SimulationRunTest, RunsWithTheBodyIoAlone) {
  SimulationRun::Failure failure;
  run_ =
      start("conf/arm-remote.conf",
            {"naming.enable:NO", "manager.components.preconnect:", "arm_sim.pacing:fast"}, failure);
  ASSERT_TRUE(run_) << failure.message;
  for (int s = 0; s < 10; ++s) ASSERT_TRUE(run_->step()) << run_->failure().message;
  const armsim::StepTaps& taps = run_->taps();
  EXPECT_TRUE(taps.analog.connected && taps.buttons.connected && taps.command.connected);
  EXPECT_FALSE(taps.analog.fresh || taps.buttons.fresh || taps.command.fresh);
  EXPECT_EQ(taps.step, 9);
}

TEST_F(SimulationRunTest, StartFailuresSayWhatAndExitNonZero) {
  struct Case {
    std::string setting;
    int exitCode;
    const char* expected;
  } cases[] = {
      {"arm_sim.model:/nonexistent/arm.xml", armexit::kExitFailure, "/nonexistent/arm.xml"},
      {"arm_sim.body_io:NoSuchType", armexit::kExitFailure, "NoSuchType"},
      // The arm's side alone has no joystick source.
      {"arm_sim.record_joystick:" + path("never-written.joy"), armexit::kExitFailure,
       "no component here publishes Analog and Button"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    SimulationRun::Failure failure;
    run_ = start("conf/arm-remote.conf",
                 {"naming.enable:NO", "manager.components.preconnect:", c.setting}, failure);
    EXPECT_FALSE(run_);
    EXPECT_EQ(failure.exitCode, c.exitCode);
    EXPECT_NE(failure.message.find(c.expected), std::string::npos) << failure.message;
    EXPECT_EQ(failure.message.find('\n'), std::string::npos) << failure.message;
    session_.reset();
  }
}

// With no controller (the arm's process before the operator's connects)
// the guard holds the arm from the first step; without it the arm falls.
TEST_F(SimulationRunTest, CommandGuardHoldsTheArmUntilTheFirstCommand) {
  struct Case {
    const char* timeout;
    bool holds;
  } cases[] = {{"0.1", true}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command_timeout ") + c.timeout);
    ASSERT_NO_FATAL_FAILURE(startArmAlone({std::string("arm_sim.command_timeout:") + c.timeout}));
    const std::vector<double> start = run_->startAngles();
    double drift = 0;
    for (int s = 0; s < 5000; ++s) {
      ASSERT_TRUE(run_->step()) << run_->failure().message;
      for (int j = 0; j < 11; ++j)
        drift = std::max(drift, std::fabs(degrees(run_->taps().q[j] - start[j])));
      EXPECT_EQ(run_->taps().commandGuarded, c.holds);
      EXPECT_EQ(run_->taps().commandHeld, c.holds && s >= 100) << "step " << s;
    }
    const std::vector<std::string> lines = logLines();
    if (c.holds) {
      EXPECT_LT(drift, 0.5) << "degrees";
      ASSERT_EQ(lines.size(), 1u) << log_.str();
      EXPECT_NE(lines[0].find("no command on Tessavar0.u for 0.100 s"), std::string::npos)
          << lines[0];
      CommandSender sender;  // the operator's process connects
      ASSERT_TRUE(sender.connect(run_->bodyIo()));
      sender.send(onBase(0.0));
      ASSERT_TRUE(run_->step()) << run_->failure().message;
      EXPECT_FALSE(run_->taps().commandGuarded);
      ASSERT_EQ(logLines().size(), 2u) << log_.str();
      EXPECT_NE(logLines()[1].find("first command on Tessavar0.u at t = 5.000 s"),
                std::string::npos)
          << log_.str();
    } else {
      EXPECT_GT(drift, 10.0) << "degrees: without the guard the arm hangs limp";
      EXPECT_TRUE(lines.empty()) << log_.str();
    }
    run_.reset();
    session_.reset();
  }
}

// 1M1 is driven; at 1 s the controller stops (deactivated: it sends no
// stop command), at 3 s it comes back. With the guard the arm stops 0.1 s
// after its last command and the return brings no torque spike; without
// it the arm runs on and the servo's velocity estimate, spanning the whole
// silence, asks for a torque far beyond the motor's limit.
TEST_F(SimulationRunTest, CommandGuardStopsTheArmWhenCommandsStopAndResumesWithoutASnap) {
  struct Case {
    const char* timeout;
    bool guarded;
  } cases[] = {{"0.1", true}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command_timeout ") + c.timeout);
    ASSERT_NO_FATAL_FAILURE(
        startChain("axes 4\nbuttons 6\n0.0 button 2 1\n0.05 button 2 0\n0.1 axis 1 -1.0\n",
                   {std::string("arm_sim.command_timeout:") + c.timeout}));
    RTC::RTObject_impl& controller = component("Pelorine0");
    RTC::ExecutionContextBase& context = *controller.executionContext(0);
    double atSilence = 0, beforeReturn = 0, largestTorque = 0;
    for (int s = 0; s < 4000; ++s) {
      if (s == 1000) context.deactivateComponent(&controller);
      if (s == 3000) context.activateComponent(&controller);
      ASSERT_TRUE(run_->step()) << run_->failure().message;
      if (s == 1100) atSilence = run_->taps().q[0];
      if (s == 2999) beforeReturn = run_->taps().q[0];
      for (double u : run_->taps().u) largestTorque = std::max(largestTorque, std::fabs(u));
    }
    if (c.guarded) {
      EXPECT_NEAR(beforeReturn, atSilence, 0.002) << "rad: the arm holds while silent";
      EXPECT_LT(largestTorque, 70.0) << "N m";
      EXPECT_EQ(run_->world().clampedSteps(), 0);
      const std::vector<std::string> lines = logLines();
      ASSERT_EQ(lines.size(), 2u) << log_.str();
      EXPECT_NE(lines[0].find("no command on Tessavar0.u for 0.100 s (t = 1.099 s)"),
                std::string::npos)
          << lines[0];
      EXPECT_NE(lines[1].find("commands on Tessavar0.u again at t = 3.001 s"), std::string::npos)
          << lines[1];
    } else {
      EXPECT_GT(beforeReturn - atSilence, 0.3) << "rad: the arm runs on";
      EXPECT_GT(run_->world().clampedSteps(), 0) << "the return's torque spike";
    }
    run_.reset();
    session_.reset();
  }
}

// The demo's commands arrive every step (from the second on): the guard
// feeds only the first step, before the controller's first command, where
// the arm rests on its targets and the servo's torque is zero anyway.
TEST_F(SimulationRunTest, CommandGuardLeavesARunWithACommandEveryStepUnchanged) {
  std::ifstream demo(std::string(SOURCE_DIR) + "/conf/demo.joy");
  std::stringstream script;
  script << demo.rdbuf();
  std::string recordings[2];
  const char* timeouts[2] = {"0", "0.1"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_FATAL_FAILURE(
        startChain(script.str(), {std::string("arm_sim.command_timeout:") + timeouts[i]}));
    long guarded = 0;
    for (int s = 0; s < 4000; ++s) {
      ASSERT_TRUE(run_->step()) << run_->failure().message;
      guarded += run_->taps().commandGuarded;
    }
    EXPECT_EQ(guarded, i == 0 ? 0 : 1);
    std::string error;
    ASSERT_TRUE(run_->finish(error)) << error;
    std::ifstream csv(path("run.csv"));
    std::stringstream text;
    text << csv.rdbuf();
    recordings[i] = text.str();
    run_.reset();
    session_.reset();
  }
  ASSERT_GT(recordings[0].size(), 100000u);
  EXPECT_TRUE(recordings[0] == recordings[1]) << "the recordings differ";
}

// A sender slower than the simulation: within the timeout the guard gives
// the body I/O the last command again, so the arm moves as if every step
// had brought one, with no torque spike from a velocity estimate that
// spans two steps.
TEST_F(SimulationRunTest, CommandGuardBridgesCommandsThatComeEveryOtherStep) {
  double reached[2];
  for (int every = 1; every <= 2; ++every) {
    ASSERT_NO_FATAL_FAILURE(startArmAlone());
    CommandSender sender;
    ASSERT_TRUE(sender.connect(run_->bodyIo()));
    for (int s = 0; s < 1000; ++s) {
      if (s % every == 0) sender.send(onBase(1.0));
      ASSERT_TRUE(run_->step()) << run_->failure().message;
    }
    reached[every - 1] = run_->taps().q[0];
    EXPECT_TRUE(logLines().empty()) << log_.str();
    run_.reset();
    session_.reset();
  }
  EXPECT_NEAR(reached[0], 0.25, 0.02);
  EXPECT_NEAR(reached[1], reached[0], 1e-3);
}

// What a remote peer may send on "u", each sent every step for 2 s: a
// sample the arm cannot take soundly is refused before the body I/O sees
// it, counted, and warned once for the connection; it is no command, so
// the guard holds the arm. A stream that only runs a joint into its stop
// is cut where the target would leave the joint's range.
TEST_F(SimulationRunTest, CommandsTheArmCannotTakeAreRefusedBeforeTheBodyIo) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<double> sample;
    armsim::CommandGuard::Refusal why;
    long refused;  // of the 2000 sent
    const char* line;
  } cases[] = {
      {"far too fast", onBase(1e6), armsim::CommandGuard::TOO_FAST, 2000,
       "element 0 (joint '1M1') is 1e+06, 250000 rad/s, above the joint's 1 rad/s"},
      {"1e308", onBase(1e308), armsim::CommandGuard::TOO_FAST, 2000,
       "element 0 (joint '1M1') is 1e+308"},
      {"NaN", onBase(nan), armsim::CommandGuard::TOO_FAST, 2000,
       "element 0 (joint '1M1') is nan, not a finite number"},
      // The bound itself passes (the stop case below runs at it); the next
      // number above it and infinity do not.
      {"just above the bound", onBase(std::nextafter(4.0, 5.0)), armsim::CommandGuard::TOO_FAST,
       2000, "element 0 (joint '1M1') is 4, 1 rad/s, above the joint's 1 rad/s"},
      {"infinity", onBase(HUGE_VAL), armsim::CommandGuard::TOO_FAST, 2000,
       "element 0 (joint '1M1') is inf, not a finite number"},
      {"no element", {}, armsim::CommandGuard::WRONG_LENGTH, 2000, ": 0 elements, not 11"},
      {"one element", {1.0}, armsim::CommandGuard::WRONG_LENGTH, 2000, ": 1 element, not 11"},
      {"ten elements", std::vector<double>(10, 1.0), armsim::CommandGuard::WRONG_LENGTH, 2000,
       ": 10 elements, not 11"},
      // 2M2 from -110 degrees to its stop at 20 at the bound, 1 rad/s:
      // 130 degrees take 2.27 s, so 4000 steps are cut from about 2270.
      {"into the stop",
       {0, 4.0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       armsim::CommandGuard::OUT_OF_RANGE,
       -1,
       "element 1 (joint '2M2') would take its target to 20 degrees, out of the joint's range "
       "-160 to 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(startArmAlone());
    CommandSender sender;
    ASSERT_TRUE(sender.connect(run_->bodyIo()));
    const std::vector<double> start = run_->angles();
    double largest = 0;
    const int steps = c.refused >= 0 ? 2000 : 4000;
    for (int s = 0; s < steps; ++s) {
      sender.send(c.sample);
      ASSERT_TRUE(run_->step()) << run_->failure().message;
      largest = std::max(largest, std::fabs(run_->taps().u[0]));
    }
    const armsim::CommandGuard& guard = *run_->guard();
    if (c.refused >= 0) {
      EXPECT_EQ(guard.refused(c.why), c.refused);
      EXPECT_NEAR(run_->taps().q[0], start[0], 0.002) << "rad: held";
      EXPECT_LT(largest, 1.0) << "N m";
    } else {
      EXPECT_GT(guard.refused(c.why), 1650);
      EXPECT_LT(guard.refused(c.why), 1800);
      EXPECT_NEAR(degrees(run_->taps().q[1]), 20.0, 0.5);
    }
    EXPECT_EQ(guard.refused(), guard.refused(c.why));
    // Starting at the full rated speed asks more than 2M2's motor has, for
    // a step; the stop, reached, asks nothing more.
    EXPECT_LE(run_->world().clampedSteps(), c.refused >= 0 ? 0 : 1);
    const std::string log = log_.str();
    const std::size_t first = log.find("arm-sim: refused a command on Tessavar0.u at t = ");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(c.line, first), std::string::npos) << log;
    EXPECT_EQ(log.find("refused a command", first + 20), std::string::npos) << "warned once";
    // A second connection gets its own line.
    CommandSender another;
    ASSERT_TRUE(another.connect(run_->bodyIo()));
    another.send(c.sample);
    ASSERT_TRUE(run_->step());
    if (c.refused >= 0) {
      EXPECT_NE(log_.str().find("refused a command", first + 20), std::string::npos) << log_.str();
    }
    std::string error;
    ASSERT_TRUE(run_->finish(error)) << error;
    EXPECT_NE(log_.str().find("arm-sim: refused "), std::string::npos) << "the count at the end";
    run_.reset();
    session_.reset();
  }
}

// The fault: 1M1 runs at +1 for 1 s, then a stream of samples one
// element short comes for 1 s, then -1. The short ones are no commands:
// the guard holds the arm through them, and the resume brings no torque
// step larger than the same run with valid commands throughout has.
TEST_F(SimulationRunTest, AStreamOfTheWrongLengthIsHeldAndResumesWithoutASnap) {
  double largestStep[2] = {0, 0};
  for (int faulty = 0; faulty < 2; ++faulty) {
    SCOPED_TRACE(faulty ? "wrong length" : "valid");
    ASSERT_NO_FATAL_FAILURE(startArmAlone());
    CommandSender sender;
    ASSERT_TRUE(sender.connect(run_->bodyIo()));
    double previous = 0, atHold = 0, beforeResume = 0;
    for (int s = 0; s < 3000; ++s) {
      if (s < 1000)
        sender.send(onBase(1.0));
      else if (s < 2000)
        sender.send(faulty ? std::vector<double>(10, 1.0) : onBase(1.0));
      else
        sender.send(onBase(-1.0));
      ASSERT_TRUE(run_->step()) << run_->failure().message;
      const double u = run_->taps().u[0];
      if (s > 0) largestStep[faulty] = std::max(largestStep[faulty], std::fabs(u - previous));
      previous = u;
      if (s == 1200) atHold = run_->taps().q[0];
      if (s == 1999) beforeResume = run_->taps().q[0];
    }
    if (faulty) {
      EXPECT_NEAR(beforeResume, atHold, 0.002) << "rad: the guard holds";
      EXPECT_EQ(run_->guard()->refused(armsim::CommandGuard::WRONG_LENGTH), 1000);
      EXPECT_NE(log_.str().find("no command on Tessavar0.u for 0.100 s"), std::string::npos)
          << log_.str();
    }
    EXPECT_EQ(run_->world().clampedSteps(), 0);
    run_.reset();
    session_.reset();
  }
  EXPECT_GT(largestStep[0], 0.0);
  EXPECT_LE(largestStep[1], largestStep[0]) << "N m per step";
}

// A reversal at the full rated speed: the motors' limits bound the torque
// and the simulation stays valid.
TEST_F(SimulationRunTest, EffortLimitsBoundTheTorqueOfAFullSpeedReversal) {
  ASSERT_NO_FATAL_FAILURE(startArmAlone());
  CommandSender sender;
  ASSERT_TRUE(sender.connect(run_->bodyIo()));
  double largest = 0;
  for (int s = 0; s < 1000; ++s) {
    sender.send(onBase(s < 500 ? 4.0 : -4.0));
    ASSERT_TRUE(run_->step()) << run_->failure().message;
    largest = std::max(largest, std::fabs(run_->taps().u[0]));
  }
  EXPECT_EQ(largest, 100.0) << "1M1's motor gives 100 N m at most";
  EXPECT_GT(run_->world().clampedSteps(0), 0);
  EXPECT_EQ(run_->world().clampedSteps(), run_->world().clampedSteps(0));
  EXPECT_EQ(run_->guard()->refused(), 0);
}

// The joystick source cannot open its device. A fast run ends, naming it;
// a run in real time reports it once and retries every second until the
// device is there.
TEST_F(SimulationRunTest, AComponentInItsErrorStateEndsAFastRunAndIsRetriedInRealTime) {
  SimulationRun::Failure failure;
  run_ = start("conf/arm-sim.conf",
               {"arm_sim.pacing:fast", "Category.Quandrel.conf.default.device:" + path("js")},
               failure);
  ASSERT_TRUE(run_) << failure.message;
  int steps = 0;
  while (steps < 100 && run_->step()) ++steps;
  EXPECT_EQ(steps, 1) << "the source fails its activation in the first cycle";
  EXPECT_EQ(run_->failure().exitCode, armexit::kExitComponentError);
  EXPECT_NE(run_->failure().message.find("Quandrel0 is in its error state at t = 0.001 s"),
            std::string::npos)
      << run_->failure().message;
  run_.reset();
  session_.reset();

  run_ = start("conf/arm-sim.conf",
               {"arm_sim.pacing:realtime", "Category.Quandrel.conf.default.device:" + path("js")},
               failure);
  ASSERT_TRUE(run_) << failure.message;
  for (int s = 0; s < 1500; ++s) ASSERT_TRUE(run_->step()) << run_->failure().message;
  ASSERT_EQ(logLines().size(), 1u) << log_.str();
  EXPECT_NE(logLines()[0].find("Quandrel0 is in its error state at t = 0.001 s"), std::string::npos)
      << log_.str();
  EXPECT_FALSE(run_->taps().analog.fresh);

  std::ofstream(path("idle.joy")) << "axes 4\nbuttons 6\n";
  std::string error;
  auto joystick = armsim::JoystickFeeder::open(path("idle.joy"), path("js"), error);
  ASSERT_TRUE(joystick) << error;
  joystick->announce();
  for (int s = 1500; s < 2500; ++s) ASSERT_TRUE(run_->step()) << run_->failure().message;
  const std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 2u) << log_.str();
  EXPECT_NE(lines[1].find("Quandrel0 is active again at t = 2.00"), std::string::npos) << lines[1];
  EXPECT_TRUE(run_->taps().analog.fresh);
  EXPECT_EQ(run_->taps().analog.value.size(), 4u);
}

}  // namespace
