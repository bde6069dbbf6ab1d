// Keeps the arm servoed when its commands stop. The body I/O computes its
// torques only when a new command sample has arrived; without one the last
// torque stays applied (the arm runs on, or hangs limp before the first
// command) and its velocity estimate spans the whole silence, so the first
// command after it gives a torque spike. The guard feeds the body I/O's
// command port itself in each step that brings no fresh command:
//  - before the first command, and once the commands have been silent for
//    the timeout, a zero command: the targets stop and the servo holds the
//    arm there;
//  - within the timeout, the last command again, so that a sample late by a
//    step or two changes nothing and the velocity estimate never spans
//    more than one step.
// A step that brings a command is left alone, so a run whose commands
// arrive every step is the same with and without the guard.
#ifndef ARMSIM_COMMANDGUARD_H
#define ARMSIM_COMMANDGUARD_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/RTObject.h>
#include <rtm/detail/RingBuffer.h>

#include <memory>
#include <ostream>
#include <string>

namespace armsim {

class CommandGuard {
 public:
  // Feeds `component`'s in-port `port` with commands of `joints` elements.
  // Null, with error set, when the component has no such in-port of the
  // arm joint vector's type.
  static std::unique_ptr<CommandGuard> attach(RTC::RTObject_impl& component,
                                              const std::string& port, int joints, double timeout,
                                              std::ostream& log, std::string& error);
  CommandGuard(const CommandGuard&) = delete;
  CommandGuard& operator=(const CommandGuard&) = delete;
  ~CommandGuard();

  // Just before the body I/O's output of the step that starts at `time`.
  // True when the guard fed a command.
  bool beforeOutput(double time);
  // Feeding zero commands because the commands are silent.
  bool holding() const { return holding_; }

 private:
  CommandGuard() = default;

  std::shared_ptr<RTC::RingBuffer<RTC::TimedDoubleSeq>> buffer_;
  std::string portName_;
  double timeout_ = 0;
  std::ostream* log_ = nullptr;
  RTC::TimedDoubleSeq zero_;
  RTC::TimedDoubleSeq last_;  // the last command that arrived
  bool haveLast_ = false;     // last_ is filled since that command
  bool everCommanded_ = false;
  bool started_ = false;
  double lastCommandTime_ = 0;  // start of the last step that brought one
  bool holding_ = false;
};

}  // namespace armsim

#endif
