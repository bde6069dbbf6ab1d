/*
 * Runs the arm model in MuJoCo through ArmWorld and checks its layout, its behaviour under the
 * servo, and how bad input is refused. Commands travel from a link's u() through applyTorques()
 * into qfrc_applied, and angles come back into the links only with copyStateToBody(). The servo
 * tests repeat copy, update, apply, step in that order, so after a loop the links still show the
 * state from before the last step. Errors come back in a string, which the tests search for the
 * path, the joint or the time. Each test loads its own world, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

#include "ArmTestSupport.h"
#include "ArmWorld.h"

namespace {

using armsim::ArmWorld;
using armtest::JointServo;
using armtest::kDegree;
using armtest::kInitialPose;
using armtest::kJoints;

// The same index i picks a link name, an initial angle, servo gains and an entry of qfrc_applied
// in these tests, so the joint ids must run exactly in the order of kJointLinkNames.
TEST(ArmModel, EveryJointIsALinkOfTheBodyInJointOrder) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  cnoid::Body* body = world->body();
  ASSERT_EQ(body->numJoints(), kJoints);
  // The one link beyond the joints is the root, which is fixed and has no joint id.
  EXPECT_EQ(body->numLinks(), kJoints + 1);
  EXPECT_TRUE(body->rootLink()->isFixedJoint());
  for (int i = 0; i < kJoints; ++i) {
    const char* name = armframe::kJointLinkNames[i];
    cnoid::Link* link = body->link(name);
    ASSERT_NE(link, nullptr) << name;
    EXPECT_EQ(link->jointId(), i) << name;
    EXPECT_EQ(body->joint(i), link) << name;
    EXPECT_TRUE(link->isRevoluteJoint()) << name;
  }
  // Each finger hangs from its gear, the hand carries the rest.
  EXPECT_EQ(body->link("Gripper_Left")->parent(), body->link("Idol_Gear"));
  EXPECT_EQ(body->link("Gripper_Right")->parent(), body->link("Servo_Gear"));
  EXPECT_EQ(body->link("Pivot_Arm_R")->parent(), body->link("4M1"));
  EXPECT_EQ(body->link("1M1")->parent(), body->rootLink());
}

TEST(ArmModel, StartsInTheInitialPoseWithinItsJointRanges) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  const mjModel* m = world->model();
  // JointServo divides angle differences by its own constant of 0.001 s, so a model with another
  // step would get wrong velocities and wrong damping torques.
  EXPECT_EQ(m->opt.timestep, 0.001);
  EXPECT_EQ(world->time(), 0.0);
  for (int i = 0; i < kJoints; ++i) {
    const char* name = armframe::kJointLinkNames[i];
    // No copyStateToBody() comes first: load() itself has to leave the pose in the links.
    EXPECT_NEAR(world->body()->joint(i)->q(), kInitialPose[i], 1e-12) << name;
    // At least 15 degrees of travel on either side of the initial pose.
    ASSERT_TRUE(m->jnt_limited[i]) << name;
    // jnt_range holds a lower and an upper limit per joint, at 2i and 2i + 1. Joint 1 starts at
    // -110 degrees, so its limits must lie below -125 and above -95.
    EXPECT_LT(m->jnt_range[2 * i], kInitialPose[i] - 15 * kDegree) << name;
    EXPECT_GT(m->jnt_range[2 * i + 1], kInitialPose[i] + 15 * kDegree) << name;
  }
}

// Keeps the largest deviation of each joint over 2000 steps rather than the final one, so a swing
// that dies out again also counts.
TEST(ArmModel, HoldsTheInitialPoseUnderTheServo) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  JointServo servo(*world->body());
  std::array<double, kJoints> worst{};
  std::string error;
  for (int step = 0; step < 2000; ++step) {
    ASSERT_TRUE(armtest::servoStep(*world, servo, error)) << error;
    for (int i = 0; i < kJoints; ++i) {
      worst[i] = std::max(worst[i], std::fabs(servo.link(i)->q() - kInitialPose[i]));
    }
  }
  // The time is a sum of 2000 floating-point steps, hence a tolerance instead of equality.
  EXPECT_NEAR(world->time(), 2.0, 1e-9);
  for (int i = 0; i < kJoints; ++i) {
    EXPECT_LT(worst[i], 0.5 * kDegree) << armframe::kJointLinkNames[i];
  }
}

// The servo feeds the ramp's speed into its D term, which vanishes once the joint moves at that
// speed. The base can therefore follow closely instead of trailing by a damping error, while the
// other joints must stay where they were.
TEST(ArmModel, BaseFollowsARampAtTheCommandedSpeed) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  JointServo servo(*world->body());
  servo.ramp(0, 0.25);
  std::string error;
  double angleAtOneSecond = 0.0;
  for (int step = 1; step <= 2000; ++step) {
    ASSERT_TRUE(armtest::servoStep(*world, servo, error)) << error;
    // This angle was copied before step 1000 was taken, so it is the state after 999 steps. The
    // final one is taken after 2000, which makes the difference 1001 steps, or 0.25025 rad at 0.25
    // rad/s, well inside the tolerance.
    if (step == 1000) angleAtOneSecond = servo.link(0)->q();
  }
  // Fetches the result of the last step; without it the links would be one step behind.
  world->copyStateToBody();
  const cnoid::Link* base = servo.link(0);
  EXPECT_NEAR(base->q() - angleAtOneSecond, 0.25, 0.005);  // over the second second
  EXPECT_NEAR(base->dq(), 0.25, 0.005);
  // The target started at 0 and was advanced 2000 times by 0.00025 rad, so it stands at 0.5 rad.
  EXPECT_NEAR(base->q(), servo.target(0), 0.5 * kDegree);
  for (int i = 1; i < kJoints; ++i) {
    EXPECT_NEAR(servo.link(i)->q(), kInitialPose[i], 0.5 * kDegree) << armframe::kJointLinkNames[i];
  }
}

TEST(ArmModel, GripperHeldClosedStopsAtItsLimitAsOneMechanism) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  JointServo servo(*world->body());
  for (int i = armframe::kFirstGripperJoint; i < kJoints; ++i) servo.ramp(i, -0.25);
  std::string error;
  // 2 s to reach the stop, then 4 s of the target running on past it.
  for (int step = 0; step < 6000; ++step) {
    ASSERT_TRUE(armtest::servoStep(*world, servo, error)) << error;
  }
  const mjModel* m = world->model();
  for (int i = armframe::kFirstGripperJoint; i < kJoints; ++i) {
    EXPECT_NEAR(servo.link(i)->q(), m->jnt_range[2 * i], 0.5 * kDegree)
        << armframe::kJointLinkNames[i];
  }
}

// Sets the actuation mode by hand, since no JointServo is built here to do it. Entries 1 and 2 of
// qfrc_applied belong to 2M2 and 3M2.
TEST(ArmModel, TorquesReachOnlyTheJointsUnderTorqueActuation) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  cnoid::Link* driven = world->body()->link("2M2");
  cnoid::Link* idle = world->body()->link("3M2");
  driven->setActuationMode(cnoid::Link::JOINT_TORQUE);
  driven->u() = 1.5;
  idle->u() = 2.5;  // not in torque mode: ignored
  world->applyTorques();
  EXPECT_EQ(world->data()->qfrc_applied[1], 1.5);
  EXPECT_EQ(world->data()->qfrc_applied[2], 0.0);

  // A torque stays applied over the following steps until written again.
  std::string error;
  // Steps without another applyTorques(), to show that stepping does not clear the applied torque.
  for (int step = 0; step < 3; ++step) ASSERT_TRUE(world->step(error)) << error;
  EXPECT_EQ(world->data()->qfrc_applied[1], 1.5);
}

// One refused model. The text in what also becomes the test's name suffix, so it may hold only
// letters, digits and underscores.
struct BrokenModel {
  const char* what;
  const char* mjcf;
  const char* expected;  // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would print the struct's raw bytes.
void PrintTo(const BrokenModel& model, std::ostream* os) { *os << model.what; }

class ArmWorldRefuses : public testing::TestWithParam<BrokenModel> {};

// A refusal must return no world and give a message on a single line, with both the file's path
// and the fault in it.
TEST_P(ArmWorldRefuses, ABrokenModelWithAMessageNamingTheFault) {
  armtest::ScratchDir dir;
  const std::string path = dir.write("model.xml", GetParam().mjcf);
  std::string error;
  auto world = ArmWorld::load(path, error);
  EXPECT_FALSE(world);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Models, ArmWorldRefuses,
    testing::Values(
        BrokenModel{"misspelt_attribute",
                    "<mujoco>\n"
                    "  <option timestep=\"0.001\"/>\n"
                    "  <worldbody>\n"
                    "    <body>\n"
                    "      <joint nmae=\"j\"/>\n"
                    "      <geom size=\"0.1\"/>\n"
                    "    </body>\n"
                    "  </worldbody>\n"
                    "</mujoco>\n",
                    "line 5"},
        BrokenModel{"unclosed_element",
                    "<mujoco>\n"
                    "  <worldbody>\n"
                    "    <body>\n"
                    "  </worldbody>\n"
                    "</mujoco>\n",
                    "XML"},
        BrokenModel{
            "wrong_timestep",
            "<mujoco>\n"
            "  <option timestep=\"0.002\"/>\n"
            "  <worldbody><body><joint name=\"j\"/><geom size=\"0.1\"/></body></worldbody>\n"
            "</mujoco>\n",
            "timestep is 0.002 s"},
        BrokenModel{"unnamed_joint",
                    "<mujoco>\n"
                    "  <option timestep=\"0.001\"/>\n"
                    "  <worldbody><body><joint/><geom size=\"0.1\"/></body></worldbody>\n"
                    "</mujoco>\n",
                    "has no name"},
        BrokenModel{"ball_joint",
                    "<mujoco>\n"
                    "  <option timestep=\"0.001\"/>\n"
                    "  <worldbody><body><joint name=\"wrist\" type=\"ball\"/>"
                    "<geom size=\"0.1\"/></body></worldbody>\n"
                    "</mujoco>\n",
                    "'wrist' is a ball joint"}),
    [](const testing::TestParamInfo<BrokenModel>& info) { return info.param.what; });

TEST(ArmWorld, RefusesAMissingFile) {
  std::string error;
  EXPECT_FALSE(ArmWorld::load("/nonexistent/arm.xml", error));
  EXPECT_NE(error.find("/nonexistent/arm.xml"), std::string::npos) << error;
}

// A torque forced onto one joint in the middle of a good run, and the part of the message it must
// lead to.
struct Disturbance {
  const char* what;
  const char* joint;
  double torque;
  const char* expected;
};

void PrintTo(const Disturbance& disturbance, std::ostream* os) { *os << disturbance.what; }

class ArmWorldStops : public testing::TestWithParam<Disturbance> {};

// Takes 100 good steps, then one with a bad torque. MuJoCo by default resets its state when it
// meets invalid numbers, so a run could seem to continue from the start; the world must instead
// report the failure and stay stopped until reset() is called.
TEST_P(ArmWorldStops, OnAnInvalidStepInsteadOfCarryingOnFromAReset) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  JointServo servo(*world->body());
  std::string error;
  for (int step = 0; step < 100; ++step) ASSERT_TRUE(armtest::servoStep(*world, servo, error));

  // Spells out servoStep() so that the bad torque can go in between: before update() it would be
  // overwritten, after applyTorques() it would not reach the simulation.
  world->copyStateToBody();
  const double lastGoodAngle = world->body()->link("2M2")->q();
  servo.update();
  world->body()->link(GetParam().joint)->u() = GetParam().torque;
  world->applyTorques();
  ASSERT_FALSE(world->step(error));
  EXPECT_NE(error.find(std::string("'") + GetParam().joint + "'"), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
  // The time is that of the last valid state, 100 steps of 0.001 s, not of the step that failed.
  EXPECT_NE(error.find("t = 0.100 s"), std::string::npos) << error;
  EXPECT_EQ(world->failure(), error);

  // The body keeps the run's last state, and the world refuses to go on.
  world->copyStateToBody();
  // Exact equality, as the failed step must not have touched the angle at all.
  EXPECT_EQ(world->body()->link("2M2")->q(), lastGoodAngle);
  std::string again;
  EXPECT_FALSE(world->step(again));
  EXPECT_EQ(again, error);

  // A reset starts a new run.
  world->reset();
  EXPECT_TRUE(world->failure().empty());
  EXPECT_EQ(world->time(), 0.0);
  EXPECT_NEAR(world->body()->link("2M2")->q(), kInitialPose[1], 1e-12);
  // Steps without applying new torques, so this also fails if reset() leaves the bad one in place.
  EXPECT_TRUE(world->step(again)) << again;
}

// 1e300 is a finite number and so passes as a torque, but the motion it causes is beyond use; NaN
// and infinity are already refused as numbers.
INSTANTIATE_TEST_SUITE_P(
    Faults, ArmWorldStops,
    testing::Values(Disturbance{"huge_torque", "1M1", 1e300, "diverged"},
                    Disturbance{"nan_torque", "Servo_Gear",
                                std::numeric_limits<double>::quiet_NaN(), "not a finite number"},
                    Disturbance{"infinite_torque", "1M1", std::numeric_limits<double>::infinity(),
                                "not a finite number"}),
    [](const testing::TestParamInfo<Disturbance>& info) { return info.param.what; });

// With the D gains 20 times as large, the base's is 2500. A torque held for a whole step then
// changes the velocity by more than the error it answers when the joint's inertia is small, so
// each correction overshoots the last and the motion grows.
TEST(ArmWorld, ReportsAServoThatMakesTheSimulationDiverge) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  JointServo servo(*world->body(), 20.0);  // far too much damping for a 1 ms step
  std::string error;
  int steps = 0;
  while (steps < 1000 && armtest::servoStep(*world, servo, error)) ++steps;
  ASSERT_LT(steps, 1000) << "the servo did not diverge";
  EXPECT_NE(error.find("diverged"), std::string::npos) << error;
  // Which joint runs away first is not fixed here, so any joint's quoted name will do.
  const bool namesAJoint =
      std::any_of(std::begin(armframe::kJointLinkNames), std::end(armframe::kJointLinkNames),
                  [&](const char* name) {
                    return error.find(std::string("'") + name + "'") != std::string::npos;
                  });
  EXPECT_TRUE(namesAJoint) << error;
  char time[32];
  std::snprintf(time, sizeof time, "t = %.3f s", steps * 0.001);
  EXPECT_NE(error.find(time), std::string::npos) << error;
}

TEST(ArmWorld, ResetStartsTheRunAgainFromTheInitialPose) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  JointServo servo(*world->body());
  servo.ramp(0, 0.25);
  std::string error;
  for (int step = 0; step < 500; ++step) ASSERT_TRUE(armtest::servoStep(*world, servo, error));
  // The target has reached 0.125 rad by now. This makes sure that the base really moved, or the
  // checks after the reset would prove nothing.
  ASSERT_GT(world->body()->link("1M1")->q(), 0.1);

  // The links are read straight afterwards, so reset() must refresh the body itself, and must also
  // clear the torques of the old run.
  world->reset();
  EXPECT_EQ(world->time(), 0.0);
  for (int i = 0; i < kJoints; ++i) {
    EXPECT_NEAR(world->body()->joint(i)->q(), kInitialPose[i], 1e-12);
    EXPECT_EQ(world->body()->joint(i)->dq(), 0.0);
    EXPECT_EQ(world->body()->joint(i)->u(), 0.0);
    EXPECT_EQ(world->data()->qfrc_applied[i], 0.0);
  }
}

// Each joint's effort limit is its motor's forcerange times the gear; a
// joint with no motor, or with one that is not force-limited, has none.
TEST(ArmWorld, ReadsEffortLimitsFromTheJointsMotors) {
  auto arm = armtest::loadArm();
  ASSERT_TRUE(arm);
  const double expected[kJoints] = {100, 100, 60, 60, 40, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  for (int i = 0; i < kJoints; ++i) {
    SCOPED_TRACE(armframe::kJointLinkNames[i]);
    EXPECT_EQ(arm->maxEffort(i), expected[i]);
    EXPECT_EQ(arm->minEffort(i), -expected[i]);
  }

  armtest::ScratchDir dir;
  // Three joints in a chain, with ids 0, 1 and 2: no motor, a geared and limited motor, and a
  // motor without a force limit.
  const std::string path = dir.write(
      "motors.xml",
      "<mujoco>\n"
      "  <option timestep=\"0.001\"/>\n"
      "  <worldbody><body>\n"
      "    <joint name=\"bare\"/><geom size=\"0.1\"/>\n"
      "    <body><joint name=\"geared\"/><geom size=\"0.1\"/>\n"
      "    <body><joint name=\"unlimited\"/><geom size=\"0.1\"/></body></body>\n"
      "  </body></worldbody>\n"
      "  <actuator>\n"
      "    <motor joint=\"geared\" gear=\"2\" forcelimited=\"true\" forcerange=\"-3 5\"/>\n"
      "    <motor joint=\"unlimited\"/>\n"
      "  </actuator>\n"
      "</mujoco>\n");
  std::string error;
  auto world = ArmWorld::load(path, error);
  ASSERT_TRUE(world) << error;
  // An infinite limit stands for none: no finite torque compares beyond it.
  EXPECT_EQ(world->maxEffort(0), HUGE_VAL);
  EXPECT_EQ(world->minEffort(0), -HUGE_VAL);
  // The gear of 2 turns the range -3 to 5 into -6 to 10. The uneven range would show up swapped or
  // mirrored limits.
  EXPECT_EQ(world->minEffort(1), -6.0);
  EXPECT_EQ(world->maxEffort(1), 10.0);
  EXPECT_EQ(world->maxEffort(2), HUGE_VAL);
}

// Torques beyond a limit are brought to it in the link (what the recorder
// reads) and counted per step; those within, those of links not under
// torque actuation and those that are not numbers are left alone (step()
// refuses the last).
TEST(ArmWorld, ClampsTorquesToTheEffortLimitsAndCountsTheSteps) {
  auto world = armtest::loadArm();
  ASSERT_TRUE(world);
  // A torque written to a joint's link, what the link must hold after clamping, and whether that
  // counts as clamped.
  struct Case {
    int joint;
    double torque;
    double applied;
    bool clamped;
  } cases[] = {
      {0, 150.0, 100.0, true},  {1, -1e6, -100.0, true}, {2, 59.0, 59.0, false},
      {4, -40.0, -40.0, false}, {5, 0.75, 0.5, true},    {6, -0.25, -0.25, false},
  };
  cnoid::Body& body = *world->body();
  for (int i = 0; i < kJoints; ++i) body.joint(i)->setActuationMode(cnoid::Link::JOINT_TORQUE);
  for (const Case& c : cases) body.joint(c.joint)->u() = c.torque;
  body.joint(7)->u() = std::numeric_limits<double>::quiet_NaN();
  // This joint's limit is 0.5, so 7.0 stays only because the link is out of torque mode.
  body.joint(8)->setActuationMode(cnoid::Link::NO_ACTUATION);
  body.joint(8)->u() = 7.0;

  // Returns how many joints this call clamped: 0, 1 and 5.
  EXPECT_EQ(world->clampTorques(), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joint);
    EXPECT_EQ(body.joint(c.joint)->u(), c.applied);
    EXPECT_EQ(world->clampedSteps(c.joint), c.clamped ? 1 : 0);
  }
  EXPECT_TRUE(std::isnan(body.joint(7)->u()));
  EXPECT_EQ(body.joint(8)->u(), 7.0);
  // Without an argument, clampedSteps() counts the calls that clamped something, so three joints
  // in one call make one step.
  EXPECT_EQ(world->clampedSteps(), 1);

  EXPECT_EQ(world->clampTorques(), 0) << "the links now hold what the joints get";
  body.joint(0)->u() = 101.0;
  EXPECT_EQ(world->clampTorques(), 1);
  EXPECT_EQ(world->clampedSteps(), 2);
  EXPECT_EQ(world->clampedSteps(0), 2);
  world->reset();
  EXPECT_EQ(world->clampedSteps(), 0);
  EXPECT_EQ(world->clampedSteps(0), 0);
}

}  // namespace
