#include "SimulationRun.h"

#include <frame/ArmFrame.h>

#include <algorithm>
#include <iostream>

#include "BodyIoStep.h"

namespace armsim {

namespace {

// The manager's init proc takes nothing but the manager, and it is the one
// moment at which the body I/O component can be created: after the
// modules are loaded, before the components the configuration precreates,
// so the body I/O's ports exist by the time preconnect runs.
struct BodyIoSetup {
  WorldControllerIO* io = nullptr;
  std::string args;
  cnoid::BodyIoRTC* component = nullptr;
  std::string error;
};
BodyIoSetup* g_setup = nullptr;

void createBodyIo(RTC::Manager* manager) {
  BodyIoSetup& setup = *g_setup;
  // Before the configuration's precreate, which may ask for one.
  RecorderPorts::registerType(*manager);
  RTC::RTObject_impl* rtc = manager->createComponent(setup.args.c_str());
  if (rtc == nullptr) {
    setup.error = "cannot create the body I/O component: " + manager->lastError();
    return;
  }
  setup.component = dynamic_cast<cnoid::BodyIoRTC*>(rtc);
  if (setup.component == nullptr) {
    setup.error = std::string(rtc->getInstanceName()) + " is not a body I/O component";
    return;
  }
  if (setup.component->onInitialize(setup.io->body()) != RTC::RTC_OK &&
      !setup.component->initializeIO(setup.io))
    setup.error = std::string(rtc->getInstanceName()) + ": initializeIO failed";
}

void copySequence(const RTC::TimedDoubleSeq& from, std::vector<double>& to) {
  to.resize(from.data.length());
  for (CORBA::ULong i = 0; i < from.data.length(); ++i) to[i] = from.data[i];
}

}  // namespace

std::unique_ptr<SimulationRun> SimulationRun::start(RTC::Manager& manager,
                                                    const ArmSimOptions& options, Failure& failure,
                                                    std::ostream& log) {
  std::string error;
  std::unique_ptr<ArmWorld> world = ArmWorld::load(options.model, error);
  if (!world) {
    failure = Failure{armexit::kExitFailure, error};
    return nullptr;
  }
  std::unique_ptr<SimulationRun> run(new SimulationRun(manager, std::move(world), log));
  if (!run->setUp(options)) {
    failure = run->failure_;
    return nullptr;
  }
  return run;
}

SimulationRun::SimulationRun(RTC::Manager& manager, std::unique_ptr<ArmWorld> world,
                             std::ostream& log)
    : manager_(manager), log_(log), world_(std::move(world)), io_(*world_, "", std::cerr) {}

SimulationRun::~SimulationRun() {
  std::string ignored;
  finish(ignored);
}

bool SimulationRun::setUp(const ArmSimOptions& options) {
  std::string error;
  if (!options.joystickScript.empty()) {
    feeder_ = JoystickFeeder::open(options.joystickScript, options.joystickDevice, error);
    if (!feeder_) return fail(armexit::kExitUsage, error);
    feeder_->announce();
  }

  // Embedded, the components run in lockstep with the physics unless the
  // configuration says otherwise.
  coil::Properties& config = manager_.getConfig();
  if (config.getNode("exec_cxt.periodic.type").getValue().empty())
    config.setProperty("exec_cxt.periodic.type", "SimulationExecutionContext");
  std::string args = options.bodyIo;
  if (args.find("exec_cxt.periodic.type") == std::string::npos)
    args += std::string(args.find('?') == std::string::npos ? "?" : "&") +
            "exec_cxt.periodic.type=SimulationExecutionContext";
  if (!attachBodyIo(args)) return false;

  if (!bodyIo_->initializeSimulation(&io_))
    return fail(armexit::kExitFailure,
                std::string(bodyIo_->getInstanceName()) + " could not start the run (see above)");
  bodyIo_->startSimulation();
  running_ = true;
  manager_.activate(bodyIo_->getInstanceName());

  commandTimeout_ = options.commandTimeout;
  maxJointSpeed_ = options.maxJointSpeed;
  retryComponents_ = options.realtime;
  tapping_ = options.tapPorts || options.view || !options.record.empty() ||
             !options.recordJoystick.empty();
  watchRun();

  if (!options.record.empty() && !recorder_.open(options.record, *world_->body(), error))
    return fail(armexit::kExitFailure, error);
  if (tapping_) connectTaps();
  // A joystick source of another process starts when its operator does,
  // which may be a while after the arm: its axes are waited for a minute.
  if (recorderPorts_) recorder_.awaitAxes(60000);
  if (!options.recordJoystick.empty()) {
    if (!analogTap_.connected() || !buttonTap_.connected())
      return fail(armexit::kExitFailure, "cannot record the joystick to " + options.recordJoystick +
                                             ": no component here publishes Analog and Button");
    if (!joystickRecorder_.open(options.recordJoystick, error))
      return fail(armexit::kExitFailure, error);
  }

  world_->copyStateToBody();
  startAngles_ = angles();
  return true;
}

// The command guard and the component watch keep time of their own: each
// run gets fresh ones.
void SimulationRun::watchRun() {
  if (guard_) guard_->report(log_);
  guard_.reset();
  // The body I/O's targets start where the joints are.
  world_->copyStateToBody();
  const cnoid::Body& body = *world_->body();
  std::vector<CommandGuard::Joint> joints;
  joints.reserve(body.numJoints());
  for (int j = 0; j < body.numJoints(); ++j)
    joints.push_back(CommandGuard::Joint{
        body.joint(j)->name(), world_->minAngle(j), world_->maxAngle(j),
        maxJointSpeed_ > 0 ? maxJointSpeed_ : world_->ratedSpeed(j), body.joint(j)->q()});
  std::string error;
  guard_ = CommandGuard::attach(*bodyIo_, armframe::kCommandPort, std::move(joints),
                                commandTimeout_, log_, error);
  if (!guard_) log_ << "arm-sim: " << error << "\n";
  if (guard_) guard_->keepArrived(tapping_);
  watch_ = std::make_unique<ComponentWatch>(manager_.getComponents(), retryComponents_, log_);
}

bool SimulationRun::attachBodyIo(const std::string& args) {
  BodyIoSetup setup;
  setup.io = &io_;
  setup.args = args;
  g_setup = &setup;
  // The run holds its components to the end: no caller creates or deletes
  // one under it, unless the configuration asks for the manager object.
  coil::Properties& config = manager_.getConfig();
  if (config.getNode("manager.corba_servant").getValue().empty())
    config.setProperty("manager.corba_servant", "NO");
  manager_.setModuleInitProc(createBodyIo);
  const bool activated = manager_.activateManager();
  manager_.setModuleInitProc(nullptr);
  g_setup = nullptr;
  if (!setup.error.empty()) return fail(armexit::kExitFailure, setup.error);
  if (!activated) return fail(armexit::kExitFailure, manager_.lastError());
  bodyIo_ = setup.component;
  return true;
}

// The first component other than the body I/O that has an out-port of the
// name and type; none in a process that holds only the body I/O.
void SimulationRun::connectTaps() {
  for (RTC::RTObject_impl* component : manager_.getComponents()) {
    if (component == bodyIo_) continue;
    if (!analogTap_.connected()) analogTap_.connect(*component, armframe::kAnalogPort);
    if (!buttonTap_.connected()) buttonTap_.connect(*component, armframe::kButtonPort);
    if (!commandTap_.connected()) commandTap_.connect(*component, armframe::kCommandPort);
    if (!recorderPorts_) recorderPorts_ = dynamic_cast<RecorderPorts*>(component);
  }
  // Without a joystick source or a controller here: what arrives from
  // another process, on the recorder's in-ports and the body I/O's u.
  if (analogTap_.connected() || buttonTap_.connected()) recorderPorts_ = nullptr;
  taps_.analog.connected = analogTap_.connected() || recorderPorts_;
  taps_.buttons.connected = buttonTap_.connected() || recorderPorts_;
  taps_.command.connected = commandTap_.connected() || guard_;
}

bool SimulationRun::step() {
  if (!failure_.message.empty()) return false;
  std::string error;
  world_->copyStateToBody();
  if (feeder_ && !feeder_->feedUntil(world_->time(), error))
    return fail(armexit::kExitFailure, error);
  runBodyIoStep(*bodyIo_, [this] {
    manager_.simulationContext().tick();
    if (tapping_) takePortTaps();  // without, no tap is connected
    taps_.commandGuarded = guard_ && guard_->beforeOutput(world_->time());
    taps_.commandHeld = guard_ && guard_->holding();
    if (tapping_ && !commandTap_.connected() && guard_)
      taps_.command.fresh = guard_->arrived(taps_.command.value);
  });
  world_->clampAndApplyTorques();
  takeStateTaps();
  if (recorder_.isOpen()) {
    // Only what was sent in this step: a port that sent nothing leaves its
    // fields empty.
    StepSamples samples;
    if (taps_.command.fresh) samples.commands = &taps_.command.value;
    if (taps_.buttons.fresh) samples.buttons = static_cast<uint32_t>(taps_.buttons.value);
    if (taps_.analog.fresh) samples.axes = &taps_.analog.value;
    recorder_.record(world_->time(), samples);
  }
  joystickRecorder_.record(taps_);
  if (!world_->step(error)) return fail(armexit::kExitDiverged, error);
  ++steps_;
  if (!watch_->check(taps_.time)) return fail(armexit::kExitComponentError, watch_->failure());
  return true;
}

void SimulationRun::takePortTaps() {
  if (!taps_.analog.connected && !taps_.buttons.connected && !taps_.command.connected) return;
  taps_.analog.fresh = analogTap_.drain(
      [this](const RTC::TimedDoubleSeq& s) { copySequence(s, taps_.analog.value); });
  taps_.buttons.fresh =
      buttonTap_.drain([this](const RTC::TimedULong& s) { taps_.buttons.value = s.data; });
  taps_.command.fresh = commandTap_.drain(
      [this](const RTC::TimedDoubleSeq& s) { copySequence(s, taps_.command.value); });
  if (recorderPorts_) {
    taps_.analog.fresh = recorderPorts_->takeAnalog(taps_.analog.value);
    taps_.buttons.fresh = recorderPorts_->takeButtons(taps_.buttons.value);
  }
}

void SimulationRun::takeStateTaps() {
  taps_.step = steps_;
  taps_.time = world_->time();
  if (!tapping_) return;
  const cnoid::Body& body = *world_->body();
  const int n = body.numJoints();
  taps_.q.resize(n);
  taps_.u.resize(n);
  for (int j = 0; j < n; ++j) {
    taps_.q[j] = body.joint(j)->q();
    taps_.u[j] = body.joint(j)->u();
  }
}

bool SimulationRun::restart() {
  if (!failure_.message.empty()) return false;
  std::string error;
  if (running_) bodyIo_->stopSimulation();
  running_ = false;
  // As a simulator ends a run: every component on the simulation context
  // is deactivated, and the ones that were active start the new run with
  // a fresh activation, so the restarted run is the run a fresh start gives.
  RTC::SimulationExecutionContext& context = manager_.simulationContext();
  std::vector<RTC::RTObject_impl*> wereActive;
  for (RTC::RTObject_impl* component : manager_.getComponents()) {
    if (component->executionContext(0) != &context) continue;
    if (context.getComponentState(component) == RTC::ACTIVE_STATE) wereActive.push_back(component);
    context.deactivateAndWait(component, 1.0);
  }
  world_->reset();
  if (feeder_) feeder_->rewind();
  if (recorder_.isOpen()) {
    const std::string path = recorder_.path();
    if (!recorder_.close(error) || !recorder_.open(path, *world_->body(), error))
      return fail(armexit::kExitFailure, error);
  }
  if (!bodyIo_->initializeSimulation(&io_))
    return fail(armexit::kExitFailure, std::string(bodyIo_->getInstanceName()) +
                                           " could not start the run again (see above)");
  bodyIo_->startSimulation();
  running_ = true;
  for (RTC::RTObject_impl* component : wereActive) context.activateComponent(component);
  takePortTaps();  // what was sent before the restart belongs to the old run
  watchRun();
  steps_ = 0;
  world_->copyStateToBody();
  return true;
}

void SimulationRun::pause() {
  if (paused_) return;
  paused_ = true;
  RTC::ExecutionContextBase* const ticked = &manager_.simulationContext();
  for (RTC::RTObject_impl* component : manager_.getComponents()) {
    RTC::ExecutionContextBase* context = component->executionContext(0);
    if (context == nullptr || context == ticked || !context->isRunning()) continue;
    if (std::find(stoppedContexts_.begin(), stoppedContexts_.end(), context) !=
        stoppedContexts_.end())
      continue;
    context->stop();
    stoppedContexts_.push_back(context);
  }
}

void SimulationRun::resume() {
  for (RTC::ExecutionContextBase* context : stoppedContexts_) context->start();
  stoppedContexts_.clear();
  paused_ = false;
}

bool SimulationRun::finish(std::string& error) {
  resume();
  if (guard_) {
    guard_->report(log_);
    guard_.reset();
  }
  if (running_) {
    bodyIo_->stopSimulation();
    running_ = false;
  }
  world_->copyStateToBody();
  std::string joystickError;
  const bool joystickClosed =
      !joystickRecorder_.isOpen() || joystickRecorder_.close(world_->time(), joystickError);
  if (recorder_.isOpen() && !recorder_.close(error)) return false;
  if (!joystickClosed) error = joystickError;
  return joystickClosed;
}

std::vector<std::string> SimulationRun::jointNames() const {
  std::vector<std::string> names;
  const cnoid::Body& body = *world_->body();
  names.reserve(body.numJoints());
  for (int j = 0; j < body.numJoints(); ++j) names.push_back(body.joint(j)->name());
  return names;
}

std::vector<double> SimulationRun::angles() const {
  std::vector<double> q;
  const cnoid::Body& body = *world_->body();
  q.reserve(body.numJoints());
  for (int j = 0; j < body.numJoints(); ++j) q.push_back(body.joint(j)->q());
  return q;
}

bool SimulationRun::fail(int exitCode, const std::string& message) {
  failure_ = Failure{exitCode, message};
  return false;
}

}  // namespace armsim
