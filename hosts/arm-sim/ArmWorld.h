// The physics of the simulated arm: a MuJoCo model and its state, and the
// body that the simulator's controllers see, with one link per model joint.
//
// One step of a run, in the order the host calls it:
//   copyStateToBody();   // joint angles, velocities, accelerations -> links
//   ... controllers read the links' q() and write their u() ...
//   clampTorques();      // u() within each joint's effort limit
//   applyTorques();      // u() of the torque-driven links -> the model
//     (or clampAndApplyTorques(), both in one pass over the joints)
//   step(error);         // advances the time by one time step
#ifndef ARMSIM_ARMWORLD_H
#define ARMSIM_ARMWORLD_H

#include <mujoco/mujoco.h>

#include <cnoid/Body>
#include <memory>
#include <string>
#include <vector>

namespace armsim {

class ArmWorld {
 public:
  // The controllers' servo laws assume this step; a model with another
  // timestep is refused.
  static constexpr double kTimeStep = 0.001;
  // Name of the keyframe that holds the pose a run starts in.
  static constexpr const char* kInitialKeyframe = "initial";

  // Loads and compiles an MJCF file and puts it in its initial state.
  // On failure returns null and sets error to a one-line message naming the
  // file and, for a fault in the file, the element and line.
  static std::unique_ptr<ArmWorld> load(const std::string& modelFile, std::string& error);

  ArmWorld(const ArmWorld&) = delete;
  ArmWorld& operator=(const ArmWorld&) = delete;
  ~ArmWorld();

  // Back to the start of a run: the keyframe "initial" if the model has one,
  // else the model's reference pose; time 0, no torques, the links' state
  // refreshed and their inputs zeroed, a previous failure forgotten.
  void reset();

  // Joint state of the model into the links: q, dq and ddq of every link.
  // After a failed step it does nothing, so the links keep the run's last
  // state rather than MuJoCo's reset state.
  void copyStateToBody();
  // The torque inputs into the model. A link in JOINT_TORQUE mode gives its
  // u() to its joint; a link in any other mode gives none (the other modes
  // are not simulated). A torque stays applied until the next call.
  void applyTorques();
  // A joint's effort limit: the torque range of the motors on it (their
  // forcerange times their gear), or +-infinity when the model gives none
  // (no motor, or one without forcelimited).
  double minEffort(int joint) const { return joints_[joint].minEffort; }
  double maxEffort(int joint) const { return joints_[joint].maxEffort; }
  // A joint's range in radians, or +-infinity when it is not limited.
  double minAngle(int joint) const { return joints_[joint].minAngle; }
  double maxAngle(int joint) const { return joints_[joint].maxAngle; }
  // A joint's rated speed in rad/s (the model's custom numeric
  // "rated_joint_speed": one value for every joint, or one per joint in
  // model order), or 0 when the model gives none.
  double ratedSpeed(int joint) const { return joints_[joint].ratedSpeed; }
  // Brings the u() of every torque-driven link within its joint's effort
  // limit, in the link itself, so whoever reads u() afterwards (the
  // recorder) sees the torque the joint gets. A torque that is not a
  // finite number is left for step() to report. Returns the number of
  // joints clamped.
  int clampTorques();
  // clampTorques() then applyTorques(), joint by joint.
  int clampAndApplyTorques();
  // Steps whose torques were clamped (any joint, or one joint) since reset().
  long clampedSteps() const { return clampedSteps_; }
  long clampedSteps(int joint) const { return joints_[joint].clampedSteps; }

  // Advances the simulation by one time step. Returns false, with error
  // naming the joint and the time, when the step did not give a valid
  // state: a torque input that is not a finite number, or a diverged
  // simulation (MuJoCo then resets its state; the reset state is not a
  // continuation of the run). After a failure every further step fails with
  // the same message until reset().
  bool step(std::string& error);

  // The body: a fixed root link and one link per joint, named after the
  // model's joints, with jointId() the joint's index in the model.
  cnoid::Body* body() const { return body_.get(); }
  int numJoints() const { return static_cast<int>(joints_.size()); }

  double time() const { return data_->time; }
  double timeStep() const { return model_->opt.timestep; }
  const std::string& modelFile() const { return modelFile_; }
  // The message of the step that failed, or empty.
  const std::string& failure() const { return failure_; }

  const mjModel* model() const { return model_; }
  const mjData* data() const { return data_; }
  // For MuJoCo calls that take non-const data (rendering, analysis).
  mjData* data() { return data_; }

 private:
  struct JointBinding {
    cnoid::Link* link;
    int joint;
    int qposAddress;
    int dofAddress;
    double minEffort;
    double maxEffort;
    long clampedSteps;
    double minAngle = -HUGE_VAL;
    double maxAngle = HUGE_VAL;
    double ratedSpeed = 0;
  };

  ArmWorld() = default;
  // One torque-driven joint's part of clampTorques(): true when clamped.
  static bool clampTorque(JointBinding& joint);
  bool bindBody(std::string& error);
  void readEffortLimits();
  bool readJointLimits(std::string& error);
  std::string jointNameOfDof(int dof) const;
  std::string jointNameOfQpos(int qposIndex) const;
  std::string describeNewWarnings(const int (&countsBefore)[mjNWARNING], double stepStart,
                                  const std::string& mujocoText) const;
  bool fail(std::string message, std::string& error);

  std::string modelFile_;
  mjModel* model_ = nullptr;
  mjData* data_ = nullptr;
  int initialKeyframe_ = -1;
  cnoid::BodyPtr body_;
  std::vector<JointBinding> joints_;
  long clampedSteps_ = 0;
  std::string failure_;
};

}  // namespace armsim

#endif
