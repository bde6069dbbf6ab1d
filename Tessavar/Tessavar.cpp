#include "Tessavar.h"

#include "frame/ArmFrame.h"

#include <cmath>
#include <string>

namespace {

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* tessavar_spec[] = {
    "implementation_id", "Tessavar",
    "type_name",         "Tessavar",
    "description",       "Tessavar",
    "version",           "1.0.0",
    "vendor",            "Ormund",
    "category",          "Category",
    "activity_type",     "PERIODIC",
    "kind",              "DataFlowComponent",
    "max_instance",      "1",
    "language",          "C++",
    "lang_type",         "compile",
    ""};
// clang-format on

// Initial pose in radians, by joint index (degrees times pi / 180).
const double kInitialPose[armframe::kNumJoints] = {
    0.0, -1.9198621771937625, -2.0943951023931953, 1.9198621771937625, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
    0.0};

// The servo assumes one update per simulation step of this length.
const double kServoPeriod = 0.001;
const double kDeadBand = 0.25;
const double kSpeedFactor = 0.25;

}  // namespace

Tessavar::Tessavar(RTC::Manager* manager)
    : cnoid::BodyIoRTC(manager),
      m_uIn(armframe::kCommandPort, m_u),
      m_qOut(armframe::kJointAnglePort, m_q) {
  // Null until a run binds them, so a hook called without a body does nothing.
  for (int i = 0; i < NUM_JOINTS; ++i) m_links[i] = 0;
  // The generated data type leaves its time stamp indeterminate, and "q"
  // goes out with whatever the sample holds: start it at zero.
  m_q.tm.sec = 0;
  m_q.tm.nsec = 0;
}

Tessavar::~Tessavar() {}

bool Tessavar::initializeIO(cnoid::ControllerIO* io) {
  (void)io;
  addInPort(armframe::kCommandPort, m_uIn);
  addOutPort(armframe::kJointAnglePort, m_qOut);
  m_q.data.length(NUM_JOINTS);
  return true;
}

bool Tessavar::initializeSimulation(cnoid::ControllerIO* io) {
  cnoid::Body* body = io ? io->body() : 0;
  if (!body) {
    m_body.reset();
    if (io) io->os() << "Tessavar: no body to attach to" << std::endl;
    return false;
  }
  m_body = body;

  std::string missing;
  for (int i = 0; i < NUM_JOINTS; ++i) {
    m_links[i] = m_body->link(armframe::kJointLinkNames[i]);
    if (!m_links[i])
      missing += std::string(missing.empty() ? "" : ", ") + armframe::kJointLinkNames[i];
  }
  if (!missing.empty()) {
    // Without every link the servo has nothing sound to drive: stay unbound.
    io->os() << "Tessavar: body " << m_body->name() << " has no link named " << missing
             << std::endl;
    for (int i = 0; i < NUM_JOINTS; ++i) m_links[i] = 0;
    m_body.reset();
    return false;
  }

  for (int i = 0; i < NUM_JOINTS; ++i) {
    m_links[i]->setActuationMode(cnoid::Link::JOINT_TORQUE);
  }
  for (int i = 0; i < NUM_JOINTS; ++i) m_q.data[i] = kInitialPose[i];
  for (int i = 0; i < NUM_JOINTS; ++i) {
    m_targetAngles[i] = m_q.data[i];
    m_lastAngles[i] = m_q.data[i];
  }
  return true;
}

void Tessavar::inputFromSimulator() {
  if (!m_body) return;
  for (int k = 0; k < NUM_JOINTS; ++k) m_q.data[k] = m_links[k]->q();
  m_qOut.write();
}

void Tessavar::outputToSimulator() {
  static const double P[NUM_JOINTS] = {250, 250, 150, 150, 100, 3, 3, 3, 3, 3, 3};
  static const double D[NUM_JOINTS] = {125, 125, 75, 75, 50, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};

  if (!m_body) return;
  double qc[NUM_JOINTS];
  for (int i = 0; i < NUM_JOINTS; ++i) qc[i] = m_q.data[i];

  if (!m_uIn.isNew()) return;
  m_uIn.read();
  if (m_u.data.length() < static_cast<CORBA::ULong>(NUM_JOINTS)) return;

  for (int i = 0; i < NUM_JOINTS; ++i) {
    const double dq = (qc[i] - m_lastAngles[i]) / kServoPeriod;
    const double c = m_u.data[i];
    double dqref = 0.0;
    // NaN and infinities count as inside the dead band: either would make
    // the target, and every torque after it, meaningless.
    if (std::fabs(c) > kDeadBand && std::isfinite(c)) {
      const double step = c * kServoPeriod * kSpeedFactor;
      m_targetAngles[i] += step;
      dqref = step / kServoPeriod;
    }
    m_u.data[i] = (m_targetAngles[i] - qc[i]) * P[i] + (dqref - dq) * D[i];
    m_lastAngles[i] = qc[i];
  }
  for (int k = 0; k < NUM_JOINTS; ++k) m_links[k]->u() = m_u.data[k];
}

extern "C" {

void TessavarInit(RTC::Manager* manager) {
  coil::Properties profile(tessavar_spec);
  manager->registerFactory(profile, RTC::Create<Tessavar>, RTC::Delete<Tessavar>);
}
}
