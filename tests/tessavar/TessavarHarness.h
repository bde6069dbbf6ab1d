// A stand-in for the simulator side of the arm I/O component: a manager
// that loads Tessavar.so and creates one instance, an arm body with the
// eleven joint links, the ControllerIO the host hands over, and a port on
// each side of "u" and "q". Shared by the tests and the benchmark, so it
// reports failures as text rather than through a test framework.
#ifndef TESTS_TESSAVAR_TESSAVARHARNESS_H
#define TESTS_TESSAVAR_TESSAVARHARNESS_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/InPort.h>
#include <rtm/Manager.h>

#include <rtm/OutPort.h>

#include <frame/ArmFrame.h>
#include <array>
#include <cnoid/Body>
#include <cnoid/BodyIoRTC>
#include <cnoid/ControllerIO>
#include <cnoid/Link>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BodyIoStep.h"
#include "ManagerArgs.h"

namespace tessavartest {

constexpr int kJoints = armframe::kNumJoints;
constexpr double kPeriod = 0.001;

// What the arm is expected to do, written down independently of the
// component: the pose every run starts from and the servo gains.
const std::array<double, kJoints> kInitialPose = {
    0.0, -1.9198621771937625, -2.0943951023931953, 1.9198621771937625, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
    0.0};
const std::array<double, kJoints> kP = {250, 250, 150, 150, 100, 3, 3, 3, 3, 3, 3};
const std::array<double, kJoints> kD = {125, 125, 75, 75, 50, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};

inline const char* linkName(int joint) { return armframe::kJointLinkNames[joint]; }

// A fixed base link carrying a chain of the eleven joint links, in joint
// order, minus any names in `omit`. T lets a test count destructions.
template <class T = cnoid::Body>
cnoid::ref_ptr<T> makeArm(const std::set<std::string>& omit = std::set<std::string>()) {
  cnoid::ref_ptr<T> body(new T);
  body->setName("arm");
  cnoid::Link* base = body->createLink();
  base->setName("Base");
  cnoid::Link* parent = base;
  int jointId = 0;
  for (int i = 0; i < kJoints; ++i) {
    if (omit.count(linkName(i))) continue;
    cnoid::Link* link = body->createLink();
    link->setName(linkName(i));
    link->setJointType(cnoid::Link::REVOLUTE_JOINT);
    link->setJointId(jointId++);
    parent->appendChild(link);
    parent = link;
  }
  body->setRootLink(base);
  return body;
}

// What the host gives the component: the body of this run (may be null)
// and a stream for its messages.
class HostIO : public cnoid::ControllerIO {
 public:
  cnoid::Body* body() override { return body_; }
  std::ostream& os() const override { return messages_; }

  void setBody(cnoid::Body* body) { body_ = body; }
  std::string messages() const { return messages_.str(); }
  void clearMessages() { messages_.str(std::string()); }

 private:
  cnoid::Body* body_ = nullptr;
  mutable std::ostringstream messages_;
};

// One manager with one Tessavar instance on the simulation context. The
// manager is shut down (and the component with it) on destruction.
class Harness {
 public:
  explicit Harness(const std::string& moduleDir) {
    manager_ = testsupport::initManager(
        "tessavar", testsupport::asOptions({"manager.modules.load_path:" + moduleDir,
                                            "exec_cxt.periodic.type:SimulationExecutionContext",
                                            "logger.enable:NO"}));
    if (!manager_) {
      error_ = "manager: " + RTC::Manager::initError();
      return;
    }
    if (!manager_->loadModule("Tessavar.so", "")) {
      error_ = manager_->lastError();
      return;
    }
    RTC::RTObject_impl* comp = manager_->createComponent("Tessavar");
    if (!comp) {
      error_ = manager_->lastError();
      return;
    }
    component_ = comp;
    arm_ = dynamic_cast<cnoid::BodyIoRTC*>(comp);
    if (!arm_) error_ = "the Tessavar component is no cnoid::BodyIoRTC";
  }
  ~Harness() {
    if (manager_) manager_->shutdown();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  const std::string& error() const { return error_; }
  RTC::RTObject_impl* component() const { return component_; }
  cnoid::BodyIoRTC* arm() const { return arm_; }

  // Destroys the component the way the manager does at the end.
  bool destroyComponent() {
    if (!component_) return false;
    const std::string name = component_->getInstanceName();
    component_ = nullptr;
    arm_ = nullptr;
    return manager_->deleteComponent(name.c_str());
  }

  // Wires the test's command writer to "u" and "q" to the test's reader.
  bool connectPorts() {
    RTC::PortBase* u = component_->findPort(armframe::kCommandPort);
    RTC::PortBase* q = component_->findPort(armframe::kJointAnglePort);
    if (!u || !q || u->direction() != RTC::PORT_IN || q->direction() != RTC::PORT_OUT) {
      error_ = "the component has no in-port u and out-port q";
      return false;
    }
    coil::Properties none;
    return commandOut.connect(*static_cast<RTC::InPortBase*>(u), none, error_) &&
           static_cast<RTC::OutPortBase*>(q)->connect(anglesIn, none, error_);
  }

  // initializeIO, the ports wired, then initializeSimulation with `body`.
  bool startRun(cnoid::Body* body) {
    if (!arm_->initializeIO(&io) || !connectPorts()) return false;
    io.setBody(body);
    return arm_->initializeSimulation(&io);
  }

  void sendCommand(const std::vector<double>& values) {
    command.data.length(static_cast<CORBA::ULong>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) command.data[i] = values[i];
    commandOut.write();
  }

  // The component's share of one simulation step, in the host's order;
  // the command (if any) arrives where the host runs the controllers.
  void step(const std::vector<double>* values) {
    armsim::runBodyIoStep(*arm_, [&] {
      if (values) sendCommand(*values);
    });
  }

  HostIO io;
  RTC::TimedDoubleSeq command;
  RTC::OutPort<RTC::TimedDoubleSeq> commandOut{"command", command};
  RTC::TimedDoubleSeq angles;
  RTC::InPort<RTC::TimedDoubleSeq> anglesIn{"angles", angles};

 private:
  RTC::Manager* manager_ = nullptr;
  RTC::RTObject_impl* component_ = nullptr;
  cnoid::BodyIoRTC* arm_ = nullptr;
  std::string error_;
};

}  // namespace tessavartest

#endif
