// What the arm model tests share: the arm's joint table with its initial
// pose and servo gains, a joint PD servo of the arm's kind, and scratch
// directories.
#ifndef TESTS_ARM_MODEL_ARMTESTSUPPORT_H
#define TESTS_ARM_MODEL_ARMTESTSUPPORT_H

#include <frame/ArmFrame.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cnoid/Body>
#include <string>

#include "ArmWorld.h"
#include "ScratchDir.h"

namespace armtest {

constexpr int kJoints = armframe::kNumJoints;
constexpr double kDegree = M_PI / 180.0;
constexpr double kStep = 0.001;

const std::array<double, kJoints> kInitialPose = {
    0.0, -110 * kDegree, -120 * kDegree, 110 * kDegree, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
const std::array<double, kJoints> kP = {250, 250, 150, 150, 100, 3, 3, 3, 3, 3, 3};
const std::array<double, kJoints> kD = {125, 125, 75, 75, 50, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};

// tau = (target - q) P + (dqref - dq) D, with dq the change of q over one
// step: the servo the arm is driven by.
class JointServo {
 public:
  // derivativeScale multiplies the D gains, to make the servo unstable.
  explicit JointServo(cnoid::Body& body, double derivativeScale = 1.0)
      : derivativeScale_(derivativeScale) {
    for (int i = 0; i < kJoints; ++i) {
      links_[i] = body.link(armframe::kJointLinkNames[i]);
      links_[i]->setActuationMode(cnoid::Link::JOINT_TORQUE);
      target_[i] = lastAngle_[i] = kInitialPose[i];
      targetVelocity_[i] = 0.0;
    }
  }

  // Moves the target of joint i at speed rad/s from now on.
  void ramp(int joint, double speed) { targetVelocity_[joint] = speed; }

  void update() {
    for (int i = 0; i < kJoints; ++i) {
      const double q = links_[i]->q();
      const double dq = (q - lastAngle_[i]) / kStep;
      target_[i] += targetVelocity_[i] * kStep;
      links_[i]->u() =
          (target_[i] - q) * kP[i] + (targetVelocity_[i] - dq) * kD[i] * derivativeScale_;
      lastAngle_[i] = q;
    }
  }

  double target(int joint) const { return target_[joint]; }
  cnoid::Link* link(int joint) const { return links_[joint]; }

 private:
  std::array<cnoid::Link*, kJoints> links_;
  std::array<double, kJoints> target_, lastAngle_, targetVelocity_;
  double derivativeScale_;
};

// One simulation step the way the host runs it.
inline bool servoStep(armsim::ArmWorld& world, JointServo& servo, std::string& error) {
  world.copyStateToBody();
  servo.update();
  world.applyTorques();
  return world.step(error);
}

inline std::unique_ptr<armsim::ArmWorld> loadArm() {
  std::string error;
  auto world = armsim::ArmWorld::load(ARM_MODEL_PATH, error);
  EXPECT_TRUE(world) << error;
  return world;
}

using testsupport::ScratchDir;

}  // namespace armtest

#endif
