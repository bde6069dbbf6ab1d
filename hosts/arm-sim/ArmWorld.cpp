#include "ArmWorld.h"

#include <RegularFile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace armsim {

namespace {

// MuJoCo reports warnings through one process-wide hook, which by default
// prints and appends to MUJOCO_LOG.TXT in the working directory. We install
// our own hook once and leave it in place: while a thread steps a world the
// text goes to that step's buffer, to become part of its error message; at
// any other time it goes to the previous hook, or to standard error.
thread_local std::string* stepWarningText = nullptr;
void (*previousWarningHook)(const char*) = nullptr;

void routeMujocoWarning(const char* text) {
  if (stepWarningText) {
    *stepWarningText = text;
  } else if (previousWarningHook) {
    previousWarningHook(text);
  } else {
    std::fprintf(stderr, "MuJoCo warning: %s\n", text);
  }
}

void installWarningHook() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    previousWarningHook = mju_user_warning;
    mju_user_warning = routeMujocoWarning;
  });
}

// Collects MuJoCo's warning text for the lifetime of one step.
class StepWarningCapture {
 public:
  explicit StepWarningCapture(std::string& text) { stepWarningText = &text; }
  ~StepWarningCapture() { stepWarningText = nullptr; }
  StepWarningCapture(const StepWarningCapture&) = delete;
  StepWarningCapture& operator=(const StepWarningCapture&) = delete;
};

// The MJCF compiler's messages span several lines ("XML Error: ...",
// blank, "Element 'joint', line 24"); ours are one line.
std::string oneLine(const std::string& text) {
  std::istringstream lines(text);
  std::string line, joined;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const auto last = line.find_last_not_of(" \t\r");
    if (!joined.empty()) joined += joined.back() == ':' ? " " : ", ";
    joined += line.substr(first, last - first + 1);
  }
  return joined;
}

std::string formatTime(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

const char* nameOrEmpty(const mjModel* m, int type, int id) {
  const char* name = mj_id2name(m, type, id);
  return name ? name : "";
}

// The root link stands for the fixed base: named after the world's single
// jointless child body where there is one (the arm's base plate).
std::string rootLinkName(const mjModel* m) {
  int worldChildren = 0, onlyChild = -1;
  for (int b = 1; b < m->nbody; ++b) {
    if (m->body_parentid[b] == 0) {
      ++worldChildren;
      onlyChild = b;
    }
  }
  if (worldChildren == 1 && m->body_jntnum[onlyChild] == 0) {
    std::string name = nameOrEmpty(m, mjOBJ_BODY, onlyChild);
    if (!name.empty()) return name;
  }
  return "world";
}

// The link joint type of the model's joint `j`; false with the reason for
// a ball or free joint, which no link stands for.
bool linkJointType(const mjModel* m, int j, const std::string& name, cnoid::Link::JointType& type,
                   std::string& error) {
  switch (m->jnt_type[j]) {
    case mjJNT_HINGE:
      type = cnoid::Link::REVOLUTE_JOINT;
      return true;
    case mjJNT_SLIDE:
      type = cnoid::Link::PRISMATIC_JOINT;
      return true;
    default:
      error = "joint '" + name + "' is a " + (m->jnt_type[j] == mjJNT_BALL ? "ball" : "free") +
              " joint; only hinge and slide joints can be bound to links";
      return false;
  }
}

}  // namespace

std::unique_ptr<ArmWorld> ArmWorld::load(const std::string& modelFile, std::string& error) {
  installWarningHook();
  std::unique_ptr<ArmWorld> world(new ArmWorld);
  world->modelFile_ = modelFile;

  // A FIFO would block the loader until a writer comes; a directory or a
  // device is no model.
  std::string why;
  if (!armfiles::isRegularFile(modelFile, why)) {
    error = "cannot open the model file: " + why;
    return nullptr;
  }
  if (std::FILE* file = std::fopen(modelFile.c_str(), "r")) {
    std::fclose(file);
  } else {
    error = modelFile + ": cannot open the model file: " + std::strerror(errno);
    return nullptr;
  }
  char compileError[1024] = "";
  world->model_ = mj_loadXML(modelFile.c_str(), nullptr, compileError, sizeof compileError);
  if (!world->model_) {
    const std::string reason = oneLine(compileError);
    error = modelFile + ": " + (reason.empty() ? "the model could not be loaded" : reason);
    return nullptr;
  }
  const double timestep = world->model_->opt.timestep;
  if (std::fabs(timestep - kTimeStep) > 1e-12) {
    char text[256];
    std::snprintf(text, sizeof text,
                  ": the model's timestep is %g s, but the simulation runs in steps of %g s "
                  "(set <option timestep=\"%g\"/>)",
                  timestep, kTimeStep, kTimeStep);
    error = modelFile + text;
    return nullptr;
  }
  world->data_ = mj_makeData(world->model_);
  if (!world->data_) {
    error = modelFile + ": not enough memory for the simulation state";
    return nullptr;
  }
  world->initialKeyframe_ = mj_name2id(world->model_, mjOBJ_KEY, kInitialKeyframe);
  if (!world->bindBody(error)) {
    error = modelFile + ": " + error;
    return nullptr;
  }
  if (!world->readJointLimits(error)) return nullptr;
  world->reset();
  return world;
}

ArmWorld::~ArmWorld() {
  if (data_) mj_deleteData(data_);
  if (model_) mj_deleteModel(model_);
}

bool ArmWorld::bindBody(std::string& error) {
  const mjModel* m = model_;
  body_ = new cnoid::Body(m->names);  // the model's name comes first in names

  cnoid::Link* root = body_->createLink();
  root->setJointType(cnoid::Link::FIXED_JOINT);
  root->setName(rootLinkName(m));

  // The link a body's first joint hangs from: the last joint of the nearest
  // ancestor body that has one, else the root.
  std::vector<cnoid::Link*> lastLinkOfBody(m->nbody, nullptr);
  lastLinkOfBody[0] = root;
  for (int b = 1; b < m->nbody; ++b) {
    cnoid::Link* parent = lastLinkOfBody[m->body_parentid[b]];
    for (int j = m->body_jntadr[b]; j >= 0 && j < m->body_jntadr[b] + m->body_jntnum[b]; ++j) {
      const std::string name = nameOrEmpty(m, mjOBJ_JOINT, j);
      if (name.empty()) {
        error = "joint " + std::to_string(j) + " (in body '" + nameOrEmpty(m, mjOBJ_BODY, b) +
                "') has no name; every joint needs one to be bound to a link";
        return false;
      }
      cnoid::Link::JointType type;
      if (!linkJointType(m, j, name, type, error)) return false;
      cnoid::Link* link = body_->createLink();
      link->setName(name);
      link->setJointType(type);
      link->setJointId(j);
      parent->appendChild(link);
      joints_.push_back(
          JointBinding{link, j, m->jnt_qposadr[j], m->jnt_dofadr[j], -HUGE_VAL, HUGE_VAL, 0});
      parent = link;
    }
    lastLinkOfBody[b] = parent;
  }
  body_->setRootLink(root);
  readEffortLimits();
  return true;
}

void ArmWorld::readEffortLimits() {
  const mjModel* m = model_;
  for (JointBinding& joint : joints_) {
    double low = 0, high = 0;
    bool motor = false, limited = true;
    for (int a = 0; a < m->nu; ++a) {
      if (m->actuator_trntype[a] != mjTRN_JOINT || m->actuator_trnid[2 * a] != joint.joint)
        continue;
      motor = true;
      if (!m->actuator_forcelimited[a]) {
        limited = false;
        continue;
      }
      const double gear = m->actuator_gear[6 * a];
      const double a1 = m->actuator_forcerange[2 * a] * gear;
      const double a2 = m->actuator_forcerange[2 * a + 1] * gear;
      low += std::min(a1, a2);
      high += std::max(a1, a2);
    }
    if (motor && limited) {
      joint.minEffort = low;
      joint.maxEffort = high;
    }
  }
}

bool ArmWorld::readJointLimits(std::string& error) {
  const mjModel* m = model_;
  for (JointBinding& joint : joints_) {
    if (m->jnt_limited[joint.joint]) {
      joint.minAngle = m->jnt_range[2 * joint.joint];
      joint.maxAngle = m->jnt_range[2 * joint.joint + 1];
    }
  }
  const int id = mj_name2id(m, mjOBJ_NUMERIC, "rated_joint_speed");
  if (id < 0) return true;
  const int size = m->numeric_size[id];
  const mjtNum* values = m->numeric_data + m->numeric_adr[id];
  if (size != 1 && size != numJoints()) {
    error = modelFile_ + ": rated_joint_speed has " + std::to_string(size) +
            " values: one for every joint, or one per joint (" + std::to_string(numJoints()) + ")";
    return false;
  }
  for (int j = 0; j < numJoints(); ++j) {
    const double speed = values[size == 1 ? 0 : j];
    if (!(speed > 0) || !std::isfinite(speed)) {
      error = modelFile_ + ": rated_joint_speed of joint '" +
              nameOrEmpty(m, mjOBJ_JOINT, joints_[j].joint) +
              "' must be a number of radians per second above 0, not " + std::to_string(speed);
      return false;
    }
    joints_[j].ratedSpeed = speed;
  }
  return true;
}

inline bool ArmWorld::clampTorque(JointBinding& joint) {
  // A torque that is no finite number stays as it is, for the step to
  // refuse; only one beyond a limit can be infinite (NaN compares false).
  double& u = joint.link->u();
  if (u > joint.maxEffort) {
    if (u == HUGE_VAL) return false;
    u = joint.maxEffort;
  } else if (u < joint.minEffort) {
    if (u == -HUGE_VAL) return false;
    u = joint.minEffort;
  } else {
    return false;
  }
  ++joint.clampedSteps;
  return true;
}

int ArmWorld::clampTorques() {
  int clamped = 0;
  for (JointBinding& joint : joints_) {
    if (joint.link->actuationMode() != cnoid::Link::JOINT_TORQUE) continue;
    if (clampTorque(joint)) ++clamped;
  }
  if (clamped > 0) ++clampedSteps_;
  return clamped;
}

int ArmWorld::clampAndApplyTorques() {
  int clamped = 0;
  for (JointBinding& joint : joints_) {
    const bool driven = joint.link->actuationMode() == cnoid::Link::JOINT_TORQUE;
    if (driven && clampTorque(joint)) ++clamped;
    data_->qfrc_applied[joint.dofAddress] = driven ? joint.link->u() : 0.0;
  }
  if (clamped > 0) ++clampedSteps_;
  return clamped;
}

void ArmWorld::reset() {
  if (initialKeyframe_ >= 0) {
    mj_resetDataKeyframe(model_, data_, initialKeyframe_);
  } else {
    mj_resetData(model_, data_);
  }
  mj_forward(model_, data_);
  failure_.clear();
  clampedSteps_ = 0;
  for (JointBinding& joint : joints_) {
    joint.link->u() = 0.0;
    joint.clampedSteps = 0;
  }
  copyStateToBody();
}

void ArmWorld::copyStateToBody() {
  if (!failure_.empty()) return;  // the data holds MuJoCo's reset state, not the run's
  for (const JointBinding& joint : joints_) {
    joint.link->q() = data_->qpos[joint.qposAddress];
    joint.link->dq() = data_->qvel[joint.dofAddress];
    joint.link->ddq() = data_->qacc[joint.dofAddress];
  }
}

void ArmWorld::applyTorques() {
  for (const JointBinding& joint : joints_) {
    const bool driven = joint.link->actuationMode() == cnoid::Link::JOINT_TORQUE;
    data_->qfrc_applied[joint.dofAddress] = driven ? joint.link->u() : 0.0;
  }
}

bool ArmWorld::step(std::string& error) {
  if (!failure_.empty()) {
    error = failure_;
    return false;
  }
  const double stepStart = data_->time;
  // Zero times every torque is zero unless one is infinite or not a
  // number: one test for all of them, the joint looked for only then.
  double probe = 0.0;
  for (const JointBinding& joint : joints_) probe += data_->qfrc_applied[joint.dofAddress] * 0.0;
  if (probe != 0.0) {
    for (const JointBinding& joint : joints_) {
      const double torque = data_->qfrc_applied[joint.dofAddress];
      if (!std::isfinite(torque)) {
        return fail("torque input of joint '" + joint.link->name() + "' is not a finite number (" +
                        std::to_string(torque) + ") at t = " + formatTime(stepStart) + " s",
                    error);
      }
    }
  }

  // Warnings are rare: the statistics are compared whole here, the counts
  // one by one and the text made only when they changed.
  mjWarningStat before[mjNWARNING];
  std::memcpy(before, data_->warning, sizeof before);
  std::string mujocoText;
  {
    StepWarningCapture capture(mujocoText);
    mj_step(model_, data_);
  }
  std::string problem;
  if (std::memcmp(before, data_->warning, sizeof before) != 0) {
    int countsBefore[mjNWARNING];
    bool warned = false;
    for (int w = 0; w < mjNWARNING; ++w) {
      countsBefore[w] = before[w].number;
      warned = warned || data_->warning[w].number != countsBefore[w];
    }
    if (warned) problem = describeNewWarnings(countsBefore, stepStart, mujocoText);
  }
  if (problem.empty() && data_->time < stepStart) {
    problem = "simulation state was reset at t = " + formatTime(stepStart) + " s";
  }
  if (!problem.empty()) return fail(problem, error);
  return true;
}

std::string ArmWorld::describeNewWarnings(const int (&countsBefore)[mjNWARNING], double stepStart,
                                          const std::string& mujocoText) const {
  std::string what;
  for (int w = 0; w < mjNWARNING && what.empty(); ++w) {
    if (data_->warning[w].number == countsBefore[w]) continue;
    const int info = data_->warning[w].lastinfo;
    switch (w) {
      case mjWARN_BADQACC:
        what = "simulation diverged: acceleration of joint '" + jointNameOfDof(info) +
               "' is not finite or too large";
        break;
      case mjWARN_BADQVEL:
        what = "simulation diverged: velocity of joint '" + jointNameOfDof(info) +
               "' is not finite or too large";
        break;
      case mjWARN_BADQPOS:
        what = "simulation diverged: position of joint '" + jointNameOfQpos(info) +
               "' is not finite or too large";
        break;
      case mjWARN_BADCTRL:
        what = std::string("control input of actuator '") +
               nameOrEmpty(model_, mjOBJ_ACTUATOR, info) + "' is not finite";
        break;
      case mjWARN_CNSTRFULL:
      case mjWARN_CONTACTFULL:
        what = "constraint buffer full (raise <size nconmax/njmax> in the model)";
        break;
      default:
        continue;  // inertia and visual-geom warnings do not spoil the state
    }
  }
  if (what.empty()) return what;
  std::string message = what + " at t = " + formatTime(stepStart) + " s";
  const std::string detail = oneLine(mujocoText);
  if (!detail.empty()) message += " (MuJoCo: " + detail + ")";
  return message;
}

std::string ArmWorld::jointNameOfDof(int dof) const {
  if (dof < 0 || dof >= model_->nv) return "dof " + std::to_string(dof);
  return nameOrEmpty(model_, mjOBJ_JOINT, model_->dof_jntid[dof]);
}

std::string ArmWorld::jointNameOfQpos(int qposIndex) const {
  for (int j = model_->njnt - 1; j >= 0; --j) {
    if (model_->jnt_qposadr[j] <= qposIndex) return nameOrEmpty(model_, mjOBJ_JOINT, j);
  }
  return "qpos " + std::to_string(qposIndex);
}

bool ArmWorld::fail(std::string message, std::string& error) {
  failure_ = std::move(message);
  error = failure_;
  return false;
}

}  // namespace armsim
