// One run of the arm's simulation: the MuJoCo world, the controller I/O
// handed to the body I/O component, that component, the simulation-
// synchronised context the other components run on, the joystick feeder,
// the recorder and the port taps. step() is one 1 ms step of the whole
// chain; a host loops over it, a test calls it N times.
//
// The manager must outlive the run.
#ifndef ARMSIM_SIMULATIONRUN_H
#define ARMSIM_SIMULATIONRUN_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/Manager.h>

#include <ExitCodes.h>
#include <cnoid/BodyIoRTC>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ArmSimOptions.h"
#include "ArmWorld.h"
#include "CommandGuard.h"
#include "ComponentWatch.h"
#include "CsvRecorder.h"
#include "JoystickFeeder.h"
#include "JoystickTapRecorder.h"
#include "PortTap.h"
#include "RecorderPorts.h"
#include "StepTaps.h"
#include "WorldControllerIO.h"

namespace armsim {

class SimulationRun {
 public:
  struct Failure {
    int exitCode = armexit::kExitOk;
    std::string message;  // one line, without the program's name
  };

  // Loads the model, opens the joystick feeder, starts the manager's
  // components with the body I/O attached to the arm, starts the run and
  // opens the recording. Null, with `failure` set, at the first problem.
  // The run's own warnings (the command guard, components in their error
  // state) go to `log`, one line each.
  static std::unique_ptr<SimulationRun> start(RTC::Manager& manager, const ArmSimOptions& options,
                                              Failure& failure, std::ostream& log = std::cerr);
  SimulationRun(const SimulationRun&) = delete;
  SimulationRun& operator=(const SimulationRun&) = delete;
  ~SimulationRun();

  // One step: the joystick script's due events, the body I/O's input, one
  // cycle of the context, the command guard, the body I/O's output, the torques clamped to
  // the joints' effort limits and into the model, the recording's row, the
  // physics step, the components' states. False when the run cannot go on
  // (failure() says why).
  bool step();
  // Starts again from the initial pose, as a simulator starts a new
  // simulation: the body I/O's stopSimulation, then its
  // initializeSimulation and startSimulation again, so that its targets
  // start from the pose; the joystick script and the recording start over
  // and time is 0. False when the run cannot go on (failure() says why).
  bool restart();
  // Stops the execution contexts that run components on threads of their
  // own (a configuration may give them periodic ones), so that nothing
  // runs ahead while the physics stands still; resume() starts them again.
  void pause();
  void resume();
  bool paused() const { return paused_; }
  // Ends the run (the body I/O's stopSimulation) and closes the recording.
  // False, with error set, when the recording could not be completed.
  // Idempotent.
  bool finish(std::string& error);

  const Failure& failure() const { return failure_; }
  // A command waits on the body I/O's u (none without a command guard).
  bool commandPending() const { return guard_ && guard_->pending(); }
  bool hasCommandPort() const { return guard_ != nullptr; }
  const StepTaps& taps() const { return taps_; }
  // Null after finish().
  const CommandGuard* guard() const { return guard_.get(); }
  long steps() const { return steps_; }
  double time() const { return world_->time(); }
  ArmWorld& world() { return *world_; }
  cnoid::BodyIoRTC& bodyIo() { return *bodyIo_; }
  // The body's joints, in the order of taps().q and u.
  std::vector<std::string> jointNames() const;
  // Joint angles when the run started, and now.
  const std::vector<double>& startAngles() const { return startAngles_; }
  std::vector<double> angles() const;

 private:
  SimulationRun(RTC::Manager& manager, std::unique_ptr<ArmWorld> world, std::ostream& log);
  bool setUp(const ArmSimOptions& options);
  bool attachBodyIo(const std::string& args);
  void watchRun();
  void connectTaps();
  void takePortTaps();
  void takeStateTaps();
  bool fail(int exitCode, const std::string& message);

  RTC::Manager& manager_;
  std::ostream& log_;
  std::unique_ptr<ArmWorld> world_;
  WorldControllerIO io_;
  std::unique_ptr<JoystickFeeder> feeder_;
  cnoid::BodyIoRTC* bodyIo_ = nullptr;
  bool running_ = false;
  std::unique_ptr<CommandGuard> guard_;
  std::unique_ptr<ComponentWatch> watch_;
  double commandTimeout_ = 0;
  double maxJointSpeed_ = 0;
  bool retryComponents_ = false;
  CsvRecorder recorder_;
  JoystickTapRecorder joystickRecorder_;
  PortTap<RTC::TimedDoubleSeq> analogTap_{"analog_tap"};
  PortTap<RTC::TimedULong> buttonTap_{"button_tap"};
  PortTap<RTC::TimedDoubleSeq> commandTap_{"command_tap"};
  RecorderPorts* recorderPorts_ = nullptr;  // the manager's
  StepTaps taps_;
  // Whether anything reads taps_ beyond step and time (ArmSimOptions::tapPorts).
  bool tapping_ = true;
  long steps_ = 0;
  bool paused_ = false;
  std::vector<RTC::ExecutionContextBase*> stoppedContexts_;
  std::vector<double> startAngles_;
  Failure failure_;
};

}  // namespace armsim

#endif
