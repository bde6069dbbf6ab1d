// The arm I/O component as the simulator drives it: loaded from its module
// by a manager, given a body through a ControllerIO, and stepped through
// its hooks while a test port writes commands on "u" and reads "q".
//
// Expected torques are worked out here from the servo law
//   tau = (target - q) P + (dqref - dq) D,   dq = (q - q at last update) / 0.001
// with the gains and initial pose of TessavarHarness.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "AllocationCounter.h"
#include "TessavarHarness.h"

namespace {

using namespace tessavartest;
using Pose = std::array<double, kJoints>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kUntouched = 7.5;  // a torque no servo update here produces

double pdTorque(int joint, double target, double q, double last, double dqref) {
  return (target - q) * kP[joint] + (dqref - (q - last) / kPeriod) * kD[joint];
}

Pose initialPlus(double offset) {
  Pose pose = kInitialPose;
  for (int i = 0; i < kJoints; ++i) pose[i] += offset * (i + 1);
  return pose;
}

Pose filled(double value) {
  Pose pose;
  pose.fill(value);
  return pose;
}

std::vector<double> constantCommand(double value, std::size_t length = kJoints) {
  return std::vector<double>(length, value);
}

std::vector<double> singleCommand(int joint, double value) {
  std::vector<double> command(kJoints, 0.0);
  command[joint] = value;
  return command;
}

int lineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class TessavarTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(startOver()) << h->error(); }

  // A new manager with a new component, and a new arm body; the old ones
  // are shut down first, as only one manager lives at a time.
  bool startOver() {
    h.reset();
    h.emplace(TESSAVAR_MODULE_DIR);
    body = makeArm();
    return h->arm() != nullptr;
  }

  cnoid::Link* joint(const cnoid::Body& b, int i) const { return b.link(linkName(i)); }

  void setPose(cnoid::Body& b, const Pose& q) {
    for (int i = 0; i < kJoints; ++i) joint(b, i)->q() = q[i];
  }
  void setTorques(cnoid::Body& b, double u) {
    for (int i = 0; i < kJoints; ++i) joint(b, i)->u() = u;
  }
  Pose torques(const cnoid::Body& b) const {
    Pose u;
    for (int i = 0; i < kJoints; ++i) u[i] = joint(b, i)->u();
    return u;
  }

  // One simulation step with the joints at q: the host asks for the input,
  // the command (if any) arrives, the host asks for the output.
  void step(cnoid::Body& b, const Pose& q, std::optional<std::vector<double> > command) {
    setPose(b, q);
    h->step(command ? &*command : nullptr);
  }
  void step(const Pose& q, std::optional<std::vector<double> > command) {
    step(*body, q, std::move(command));
  }

  // The one "q" sample the last step published, or nothing.
  std::optional<std::vector<double> > takePublished() {
    if (!h->anglesIn.isNew()) return std::nullopt;
    h->anglesIn.read();
    std::vector<double> q;
    for (CORBA::ULong i = 0; i < h->angles.data.length(); ++i) q.push_back(h->angles.data[i]);
    return q;
  }

  std::optional<Harness> h;
  cnoid::BodyPtr body;
};

TEST_F(TessavarTest, InitializeIORegistersInThenOutPort) {
  EXPECT_TRUE(h->component()->ports().empty());
  ASSERT_TRUE(h->arm()->initializeIO(&h->io));

  const std::vector<RTC::PortBase*>& ports = h->component()->ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_STREQ(ports[0]->getName(), "u");
  EXPECT_EQ(ports[0]->direction(), RTC::PORT_IN);
  EXPECT_STREQ(ports[1]->getName(), "q");
  EXPECT_EQ(ports[1]->direction(), RTC::PORT_OUT);
  for (RTC::PortBase* port : ports) EXPECT_STREQ(port->dataType(), "IDL:RTC/TimedDoubleSeq:1.0");
  EXPECT_EQ(h->io.messages(), "");
}

TEST_F(TessavarTest, InitializeSimulationPutsEveryJointUnderTorqueControlAndKeepsThePose) {
  const Pose pose = initialPlus(0.05);
  setPose(*body, pose);
  setTorques(*body, kUntouched);
  for (int i = 0; i < kJoints; ++i) joint(*body, i)->setActuationMode(cnoid::Link::JOINT_ANGLE);

  ASSERT_TRUE(h->startRun(body)) << h->error();

  for (int i = 0; i < kJoints; ++i) {
    SCOPED_TRACE(linkName(i));
    EXPECT_EQ(joint(*body, i)->actuationMode(), cnoid::Link::JOINT_TORQUE);
    EXPECT_EQ(joint(*body, i)->q(), pose[i]);
    EXPECT_EQ(joint(*body, i)->u(), kUntouched);
  }
  EXPECT_EQ(body->link("Base")->actuationMode(), cnoid::Link::NO_ACTUATION);
  EXPECT_EQ(body->refCount(), 2);
  EXPECT_EQ(h->io.messages(), "");
}

TEST_F(TessavarTest, PublishesTheMeasuredAnglesEveryStepInJointOrder) {
  ASSERT_TRUE(h->startRun(body)) << h->error();
  EXPECT_EQ(takePublished(), std::nullopt) << "nothing goes out before the first step";

  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    Pose pose;
    for (int i = 0; i < kJoints; ++i) pose[i] = 0.01 * (i + 1) + 0.1 * s;
    step(pose, std::nullopt);

    const auto q = takePublished();
    ASSERT_TRUE(q);
    EXPECT_EQ(*q, std::vector<double>(pose.begin(), pose.end()));
    EXPECT_EQ(h->angles.tm.sec, 0u);
    EXPECT_EQ(h->angles.tm.nsec, 0u);
    EXPECT_EQ(takePublished(), std::nullopt) << "one sample per step";
  }
}

// The first update after initializeSimulation holds the joints at the
// initial pose and measures their speed from it, wherever they really are.
TEST_F(TessavarTest, FirstUpdateServoesTowardsAndMeasuresFromTheInitialPose) {
  Pose zero{};
  Pose mixed;
  for (int i = 0; i < kJoints; ++i) mixed[i] = (i % 2 ? -0.3 : 0.2) * i;
  for (const Pose& resting : {kInitialPose, zero, mixed}) {
    ASSERT_TRUE(startOver()) << h->error();
    ASSERT_TRUE(h->startRun(body)) << h->error();
    setTorques(*body, kUntouched);
    step(resting, constantCommand(0.0));

    const Pose u = torques(*body);
    for (int i = 0; i < kJoints; ++i) {
      SCOPED_TRACE(linkName(i));
      EXPECT_DOUBLE_EQ(u[i], pdTorque(i, kInitialPose[i], resting[i], kInitialPose[i], 0.0));
      EXPECT_EQ(joint(*body, i)->q(), resting[i]) << "the servo never sets an angle";
    }
  }
}

TEST_F(TessavarTest, LaterUpdatesMeasureSpeedSinceThePreviousUpdate) {
  ASSERT_TRUE(h->startRun(body)) << h->error();
  const Pose first = initialPlus(0.001);
  const Pose second = initialPlus(0.003);
  step(first, constantCommand(0.0));
  step(second, constantCommand(0.0));

  const Pose u = torques(*body);
  for (int i = 0; i < kJoints; ++i) {
    SCOPED_TRACE(linkName(i));
    EXPECT_DOUBLE_EQ(u[i], pdTorque(i, kInitialPose[i], second[i], first[i], 0.0));
  }
}

// The servo works from the angles this step's input published, not from
// the links at the time of the output; before any input of the run those
// are the initial pose.
TEST_F(TessavarTest, ServoUsesTheAnglesOfThisStepsInput) {
  ASSERT_TRUE(h->startRun(body)) << h->error();
  setPose(*body, initialPlus(0.05));
  h->sendCommand(constantCommand(0.0));
  h->arm()->outputToSimulator();
  EXPECT_EQ(torques(*body), Pose{});

  const Pose measured = initialPlus(0.002);
  setPose(*body, measured);
  h->arm()->inputFromSimulator();
  setPose(*body, initialPlus(0.1));
  h->sendCommand(constantCommand(0.0));
  h->arm()->outputToSimulator();
  for (int i = 0; i < kJoints; ++i) {
    SCOPED_TRACE(linkName(i));
    EXPECT_DOUBLE_EQ(joint(*body, i)->u(),
                     pdTorque(i, kInitialPose[i], measured[i], kInitialPose[i], 0.0));
  }
}

struct CommandCase {
  const char* name;
  int joint;
  double command;
  bool moves;  // outside the dead band
};
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ServoCommand : public TessavarTest, public ::testing::WithParamInterface<CommandCase> {};

// The joints rest at the initial pose, so dq is 0 and the torques show the
// target step and the target speed alone. A second, all-zero sample shows
// where the target was left.
TEST_P(ServoCommand, MovesTheTargetOnlyOutsideTheDeadBand) {
  const CommandCase& c = GetParam();
  ASSERT_TRUE(h->startRun(body)) << h->error();

  const double targetStep = c.moves ? c.command * 0.001 * 0.25 : 0.0;
  const double dqref = targetStep / 0.001;
  step(kInitialPose, singleCommand(c.joint, c.command));
  const Pose during = torques(*body);
  step(kInitialPose, constantCommand(0.0));
  const Pose after = torques(*body);

  for (int i = 0; i < kJoints; ++i) {
    SCOPED_TRACE(linkName(i));
    EXPECT_TRUE(std::isfinite(during[i]));
    if (i == c.joint) {
      const double target = kInitialPose[i] + targetStep;
      EXPECT_DOUBLE_EQ(during[i], pdTorque(i, target, kInitialPose[i], kInitialPose[i], dqref));
      EXPECT_DOUBLE_EQ(after[i], pdTorque(i, target, kInitialPose[i], kInitialPose[i], 0.0));
    } else {
      EXPECT_EQ(during[i], 0.0);
      EXPECT_EQ(after[i], 0.0);
    }
  }
  if (c.moves) {
    EXPECT_NE(during[c.joint], 0.0);
  } else {
    EXPECT_EQ(during[c.joint], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServoCommand,
    ::testing::Values(
        CommandCase{"ZeroHolds", 3, 0.0, false}, CommandCase{"QuarterIsInside", 0, 0.25, false},
        CommandCase{"MinusQuarterIsInside", 1, -0.25, false},
        CommandCase{"JustAboveQuarterMoves", 2, std::nextafter(0.25, 1.0), true},
        CommandCase{"JustBelowMinusQuarterMoves", 3, std::nextafter(-0.25, -1.0), true},
        CommandCase{"FullStickOnFirstJoint", 0, 1.0, true},
        CommandCase{"NegativeOnArm", 4, -1.0, true}, CommandCase{"GripperHalf", 6, 0.5, true},
        CommandCase{"LastGripperLink", 10, -0.7, true}, CommandCase{"NaNIsInside", 1, kNaN, false},
        CommandCase{"PlusInfinityIsInside", 5, kInf, false},
        CommandCase{"MinusInfinityIsInside", 9, -kInf, false}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST_F(TessavarTest, FullStickOnFirstJointAddsAQuarterOfItsDerivativeGain) {
  ASSERT_TRUE(h->startRun(body)) << h->error();
  step(kInitialPose, singleCommand(0, 1.0));
  // P term 0.00025 * 250, speed term 0.25 * 125, dq 0.
  EXPECT_NEAR(joint(*body, 0)->u(), 0.00025 * 250 + 0.25 * 125, 1e-12);
}

TEST_F(TessavarTest, TargetsAccumulateOneStepPerSample) {
  ASSERT_TRUE(h->startRun(body)) << h->error();
  const int samples = 4;
  for (int s = 0; s < samples; ++s) step(kInitialPose, singleCommand(0, 1.0));
  step(kInitialPose, constantCommand(0.0));
  EXPECT_NEAR(joint(*body, 0)->u(), samples * 1.0 * 0.001 * 0.25 * kP[0], 1e-12);
}

// With every joint commanded the same, one update with the command and one
// with zeros separate the P and D gain of each joint.
TEST_F(TessavarTest, GainsPerJoint) {
  ASSERT_TRUE(h->startRun(body)) << h->error();
  const double targetStep = 1.0 * 0.001 * 0.25;
  const double dqref = targetStep / 0.001;
  step(kInitialPose, constantCommand(1.0));
  const Pose moving = torques(*body);
  step(kInitialPose, constantCommand(0.0));
  const Pose holding = torques(*body);

  for (int i = 0; i < kJoints; ++i) {
    SCOPED_TRACE(linkName(i));
    EXPECT_NEAR(holding[i] / targetStep, kP[i], 1e-9 * kP[i]);
    EXPECT_NEAR((moving[i] - holding[i]) / dqref, kD[i], 1e-9 * kD[i]);
  }
}

// A sample that is too short is taken from the port and does nothing: no
// torque, and the next update still measures from the initial pose.
TEST_F(TessavarTest, ShortSampleIsConsumedWithoutEffect) {
  for (std::size_t length : {0u, 1u, 10u}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(startOver()) << h->error();
    ASSERT_TRUE(h->startRun(body)) << h->error();
    const Pose pose = initialPlus(0.002);
    setTorques(*body, kUntouched);

    step(pose, constantCommand(1.0, length));
    EXPECT_EQ(torques(*body), filled(kUntouched));
    step(pose, std::nullopt);
    EXPECT_EQ(torques(*body), filled(kUntouched)) << "the short sample is not waiting any more";

    step(pose, constantCommand(0.0));
    for (int i = 0; i < kJoints; ++i) {
      SCOPED_TRACE(linkName(i));
      EXPECT_DOUBLE_EQ(joint(*body, i)->u(),
                       pdTorque(i, kInitialPose[i], pose[i], kInitialPose[i], 0.0));
    }
  }
}

TEST_F(TessavarTest, ElementsBeyondTheEleventhAreIgnored) {
  for (std::size_t length : {12u, 20u}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(startOver()) << h->error();
    ASSERT_TRUE(h->startRun(body)) << h->error();
    std::vector<double> command(length, 100.0);
    for (int i = 0; i < kJoints; ++i) command[i] = (i % 2 ? -1 : 1) * (0.3 + 0.05 * i);
    step(kInitialPose, command);

    for (int i = 0; i < kJoints; ++i) {
      SCOPED_TRACE(linkName(i));
      const double targetStep = command[i] * 0.001 * 0.25;
      EXPECT_DOUBLE_EQ(joint(*body, i)->u(),
                       pdTorque(i, kInitialPose[i] + targetStep, kInitialPose[i], kInitialPose[i],
                                targetStep / 0.001));
    }
  }
}

// Between updates the links keep whatever torque they had, and the speed
// estimate of the next update spans all the steps since the previous one.
TEST_F(TessavarTest, NoTorqueWithoutANewSample) {
  ASSERT_TRUE(h->startRun(body)) << h->error();
  setTorques(*body, kUntouched);
  for (int s = 1; s <= 3; ++s) {
    step(initialPlus(0.001 * s), std::nullopt);
    EXPECT_EQ(torques(*body), filled(kUntouched)) << "step " << s;
    EXPECT_TRUE(takePublished()) << "q goes out all the same";
  }

  const Pose firstUpdate = initialPlus(0.004);
  step(firstUpdate, constantCommand(0.0));
  for (int i = 0; i < kJoints; ++i)
    EXPECT_DOUBLE_EQ(joint(*body, i)->u(),
                     pdTorque(i, kInitialPose[i], firstUpdate[i], kInitialPose[i], 0.0));

  setTorques(*body, kUntouched);
  step(initialPlus(0.005), std::nullopt);
  step(initialPlus(0.006), std::nullopt);
  EXPECT_EQ(torques(*body), filled(kUntouched));
  const Pose secondUpdate = initialPlus(0.007);
  step(secondUpdate, constantCommand(0.0));
  for (int i = 0; i < kJoints; ++i)
    EXPECT_DOUBLE_EQ(joint(*body, i)->u(),
                     pdTorque(i, kInitialPose[i], secondUpdate[i], firstUpdate[i], 0.0));
}

// A new run, on the same body or another, starts from the initial pose and
// holds its body exactly once.
TEST_F(TessavarTest, SecondRunStartsAfreshAndHoldsTheBodyOnce) {
  for (bool sameBody : {true, false}) {
    SCOPED_TRACE(sameBody ? "same body" : "new body");
    ASSERT_TRUE(startOver()) << h->error();
    cnoid::BodyPtr first = makeArm();
    ASSERT_TRUE(h->startRun(first)) << h->error();
    for (int s = 0; s < 3; ++s) step(*first, initialPlus(0.01 * s), constantCommand(-1.0));

    cnoid::BodyPtr second = sameBody ? first : makeArm();
    h->io.setBody(second);
    ASSERT_TRUE(h->arm()->initializeSimulation(&h->io));
    EXPECT_EQ(first->refCount(), sameBody ? 3 : 1);  // first, second and the component
    EXPECT_EQ(second->refCount(), sameBody ? 3 : 2);

    setTorques(*first, kUntouched);
    setTorques(*second, kUntouched);
    step(*second, kInitialPose, constantCommand(0.0));
    EXPECT_EQ(torques(*second), Pose{}) << "targets and last angles back at the initial pose";
    if (!sameBody) {
      EXPECT_EQ(torques(*first), filled(kUntouched));
    }
  }
}

struct TrackedBody : cnoid::Body {
  static int destroyed;
  ~TrackedBody() override { ++destroyed; }
};
int TrackedBody::destroyed = 0;

TEST_F(TessavarTest, DestroyingTheComponentReleasesItsBody) {
  TrackedBody::destroyed = 0;
  cnoid::ref_ptr<TrackedBody> arm = makeArm<TrackedBody>();
  ASSERT_TRUE(h->startRun(arm.get())) << h->error();
  step(*arm, kInitialPose, constantCommand(0.5));
  EXPECT_EQ(arm->refCount(), 2);

  arm.reset();
  EXPECT_EQ(TrackedBody::destroyed, 0) << "the component still holds the body";
  ASSERT_TRUE(h->destroyComponent());
  EXPECT_EQ(TrackedBody::destroyed, 1);
}

// A body without every link is refused with one line naming what is
// missing; the component touches nothing until a complete body comes.
TEST_F(TessavarTest, RefusesABodyWithoutEveryLink) {
  const std::vector<std::set<std::string> > omissions = {
      {"1M1"}, {"Pivot_Arm_R"}, {"4M1", "Gripper_Left"}};
  for (const std::set<std::string>& omit : omissions) {
    SCOPED_TRACE(*omit.begin());
    ASSERT_TRUE(startOver()) << h->error();
    cnoid::BodyPtr partial = makeArm(omit);
    for (int i = 0; i < partial->numLinks(); ++i) partial->link(i)->u() = kUntouched;

    EXPECT_FALSE(h->startRun(partial));
    const std::string message = h->io.messages();
    EXPECT_EQ(lineCount(message), 1) << message;
    EXPECT_EQ(message.back(), '\n');
    for (int i = 0; i < kJoints; ++i) {
      const bool missing = omit.count(linkName(i)) > 0;
      EXPECT_EQ(message.find(linkName(i)) != std::string::npos, missing)
          << linkName(i) << " in: " << message;
    }
    EXPECT_EQ(partial->refCount(), 1) << "a refused body is not kept";

    h->arm()->inputFromSimulator();
    h->sendCommand(constantCommand(1.0));
    h->arm()->outputToSimulator();
    EXPECT_FALSE(h->anglesIn.isNew());
    for (int i = 0; i < partial->numLinks(); ++i) {
      SCOPED_TRACE(partial->link(i)->name());
      EXPECT_EQ(partial->link(i)->u(), kUntouched);
      EXPECT_EQ(partial->link(i)->actuationMode(), cnoid::Link::NO_ACTUATION);
    }

    cnoid::BodyPtr complete = makeArm();
    setTorques(*complete, kUntouched);
    h->io.clearMessages();
    h->io.setBody(complete);
    ASSERT_TRUE(h->arm()->initializeSimulation(&h->io));
    EXPECT_EQ(h->io.messages(), "");
    step(*complete, kInitialPose, constantCommand(0.0));
    EXPECT_TRUE(h->anglesIn.isNew());
    EXPECT_NE(joint(*complete, 0)->u(), kUntouched);
  }
}

// No body from the host: refused with one line, whether or not an earlier
// run had bound one; that earlier body is let go and left alone.
TEST_F(TessavarTest, RefusesARunWithoutABody) {
  for (bool earlierRun : {false, true}) {
    SCOPED_TRACE(earlierRun ? "after a run" : "first run");
    ASSERT_TRUE(startOver()) << h->error();
    cnoid::BodyPtr earlier = makeArm();
    if (earlierRun) {
      ASSERT_TRUE(h->startRun(earlier)) << h->error();
      h->io.setBody(nullptr);
      EXPECT_FALSE(h->arm()->initializeSimulation(&h->io));
    } else {
      EXPECT_FALSE(h->startRun(nullptr));
    }
    const std::string message = h->io.messages();
    EXPECT_EQ(lineCount(message), 1) << message;
    EXPECT_NE(message.find("body"), std::string::npos) << message;
    EXPECT_EQ(earlier->refCount(), 1);

    setTorques(*earlier, kUntouched);
    step(*earlier, kInitialPose, constantCommand(1.0));
    EXPECT_FALSE(h->anglesIn.isNew());
    EXPECT_EQ(torques(*earlier), filled(kUntouched));
  }
}

// A step as the host runs it (angles in, a new command, torques out, the
// published angles taken) allocates nothing once the ports' buffers have
// their storage: the component runs inside the physics loop.
TEST(TessavarAllocations, AStepAllocatesNothing) {
  Harness h(TESSAVAR_MODULE_DIR);
  cnoid::BodyPtr body = makeArm();
  ASSERT_TRUE(h.arm() && h.startRun(body)) << h.error();
  std::vector<double> command(kJoints, 0.0);
  testsupport::AllocationCounter counter;
  for (int s = 0; s < 1000; ++s) {
    if (s == 32) counter.restart();  // after the first samples sized the buffers
    for (int i = 0; i < kJoints; ++i) body->link(linkName(i))->q() = kInitialPose[i] + 1e-4 * s;
    command[s % kJoints] = (s % 3 - 1) * 0.7;  // inside and outside the dead band
    h.arm()->inputFromSimulator();
    h.sendCommand(command);
    h.arm()->outputToSimulator();
    while (h.anglesIn.isNew()) h.anglesIn.read();
  }
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
}

}  // namespace
