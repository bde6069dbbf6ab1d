// Watches the components of a run for their error state. A component that
// enters it is reported at once. With retries on (a run paced in real
// time, where a device may yet appear) the watch resets it and activates it
// again every second until it is active, as a joystick node waits for its
// device; with retries off (a fast run, which nobody is there to fix) the
// first error ends the run.
#ifndef ARMSIM_COMPONENTWATCH_H
#define ARMSIM_COMPONENTWATCH_H

#include <rtm/ExecutionContext.h>
#include <rtm/RTObject.h>

#include <ostream>
#include <string>
#include <vector>

namespace armsim {

class ComponentWatch {
 public:
  // Seconds of simulated time between two attempts.
  static constexpr double kRetryInterval = 1.0;

  ComponentWatch(const std::vector<RTC::RTObject_impl*>& components, bool retry, std::ostream& log);

  // After each cycle of the step that started at `time`. False when a
  // component is in its error state and retries are off; failure() then
  // names it (and nothing is logged: the failure is the report).
  bool check(double time) {
    // Every step, as a rule, no state has changed: one scan says so.
    for (const Watched& w : watched_)
      if (w.inError || w.component->executionContext(0) != w.context || w.context == nullptr ||
          w.context->stateChanges() != w.changesSeen)
        return look(time);
    return true;
  }
  const std::string& failure() const { return failure_; }

 private:
  // A retry in flight. An activation is confirmed only after the cycle
  // that follows it: a failed onActivated leaves the component active for
  // one cycle before it enters its error state.
  enum class Attempt { None, Resetting, Activating, Confirming };
  struct Watched {
    RTC::RTObject_impl* component;
    bool inError;
    Attempt attempt;
    double lastAttempt;
    // The context's count of state changes when the state was last read:
    // while it stands, the state is the one read then.
    RTC::ExecutionContextBase* context;
    unsigned long long changesSeen;
  };
  // check() once a state may have changed.
  bool look(double time);
  void retry(Watched& w, RTC::LifeCycleState now, double time);

  std::vector<Watched> watched_;
  bool retry_;
  std::ostream& log_;
  std::string failure_;
};

}  // namespace armsim

#endif
