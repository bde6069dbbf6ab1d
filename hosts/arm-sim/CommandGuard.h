// Keeps the arm servoed when its commands stop, and keeps commands that
// would drive it somewhere unsound away from the body I/O.
//
// The body I/O computes its torques only when a new command sample has
// arrived; without one the last torque stays applied (the arm runs on, or
// hangs limp before the first command) and its velocity estimate spans the
// whole silence, so the first command after it gives a torque spike. The
// guard feeds the body I/O's command port itself in each step that brings
// no fresh command:
//  - before the first command, and once the commands have been silent for
//    the timeout, a zero command: the targets stop and the servo holds the
//    arm there;
//  - within the timeout, the last command again (a zero one when that
//    would take a target out of its joint's range), so that a sample late
//    by a step or two changes nothing and the velocity estimate never
//    spans more than one step.
// A step that brings a command is left alone, so a run whose commands
// arrive every step is the same with and without the guard.
//
// Whatever the timeout, a sample is refused before the body I/O sees it
// when it has another length than the arm has joints, when an element asks
// a joint for more than its speed bound (or is no finite number), or when
// it would take a joint's target out of the joint's range. A refused
// sample is no command: the guard treats its step as one without. Each is
// counted; the first of each connection is warned in one line. The
// command's meaning is the port's: beyond the dead band of 0.25 a joint's
// target moves 0.25 x element rad/s.
#ifndef ARMSIM_COMMANDGUARD_H
#define ARMSIM_COMMANDGUARD_H

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/RTObject.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// The runtime's own buffer: only the host's sources see its definition.
namespace RTC {
template <class T>
class RingBuffer;
}  // namespace RTC

namespace armsim {

class CommandGuard {
 public:
  struct Joint {
    std::string name;
    double minAngle;  // rad, -inf when unlimited
    double maxAngle;
    double maxSpeed;  // rad/s of target speed, 0 for no bound
    double angle;     // where the run starts: the body I/O's first target
  };
  enum Refusal { WRONG_LENGTH, TOO_FAST, OUT_OF_RANGE, NUM_REFUSALS };

  // Guards `component`'s in-port `port`. timeout 0: samples are checked
  // but nothing is fed. Null, with error set, when the component has no
  // such in-port of the arm joint vector's type.
  static std::unique_ptr<CommandGuard> attach(RTC::RTObject_impl& component,
                                              const std::string& port, std::vector<Joint> joints,
                                              double timeout, std::ostream& log,
                                              std::string& error);
  CommandGuard(const CommandGuard&) = delete;
  CommandGuard& operator=(const CommandGuard&) = delete;
  ~CommandGuard();

  // Just before the body I/O's output of the step that starts at `time`.
  // True when the guard fed a command.
  bool beforeOutput(double time);
  // Feeding zero commands because the commands are silent.
  bool holding() const { return holding_; }
  // The command that arrived for the step of the last beforeOutput, if
  // one did: what the recording shows where no controller runs in the
  // process. Only while the guard keeps it (the default): a run that
  // reads no taps spares the copy each step.
  bool arrived(std::vector<double>& command) const;
  void keepArrived(bool keep) { keepArrived_ = keep; }
  // A command waits in the port, not yet taken by a step.
  bool pending() const;
  long refused(Refusal why) const { return refused_[why].load(std::memory_order_relaxed); }
  long refused() const;
  // One line with the counts, when any sample was refused.
  void report(std::ostream& out) const;

 private:
  CommandGuard() = default;
  // In the writer's thread, under the buffer's lock: what needs no state.
  bool screen(const RTC::TimedDoubleSeq& sample);
  // In the host's thread: moves the targets as the sample asks, if they
  // all stay in range; else leaves them and says why (when asked).
  bool advanceInRange(const RTC::TimedDoubleSeq& sample, std::string* why);
  void refuse(Refusal why, const std::string& text);
  void warnPending(double time);

  std::shared_ptr<RTC::RingBuffer<RTC::TimedDoubleSeq>> buffer_;
  std::string portName_;
  std::vector<Joint> joints_;
  // Per joint, the largest magnitude screen() lets through without a
  // closer look (always finite).
  std::vector<double> bound_;
  std::vector<double> targets_;  // the body I/O's, as the commands move them
  std::vector<double> moved_;    // advanceInRange's targets, until all are in range
  double timeout_ = 0;
  std::ostream* log_ = nullptr;
  RTC::TimedDoubleSeq zero_;
  RTC::TimedDoubleSeq last_;  // the last command that arrived
  bool haveLast_ = false;
  bool everCommanded_ = false;
  bool started_ = false;
  double lastCommandTime_ = 0;  // start of the last step that brought one
  bool holding_ = false;
  bool arrived_ = false;
  bool keepArrived_ = true;
  RTC::TimedDoubleSeq arrivedSample_;

  std::atomic<long> refused_[NUM_REFUSALS] = {};
  // The first refusal not warned yet, and the connections there were then.
  std::mutex pendingMutex_;
  std::string pending_;
  // pending_ is not empty: the step looks at this, not the lock.
  std::atomic<bool> hasPending_{false};
  unsigned long pendingAttachments_ = 0;
  bool warnedOnce_ = false;
  unsigned long warnedAttachments_ = 0;
};

}  // namespace armsim

#endif
