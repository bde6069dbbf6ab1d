#include "ComponentWatch.h"

#include <cstdio>

namespace armsim {

namespace {

std::string at(double time) {
  char text[40];
  std::snprintf(text, sizeof text, " at t = %.3f s", time);
  return text;
}

}  // namespace

ComponentWatch::ComponentWatch(const std::vector<RTC::RTObject_impl*>& components, bool retry,
                               std::ostream& log)
    : retry_(retry), log_(log) {
  for (RTC::RTObject_impl* c : components)
    watched_.push_back(Watched{c, false, Attempt::None, 0, nullptr, 0});
}

bool ComponentWatch::look(double time) {
  for (Watched& w : watched_) {
    // A state that cannot have changed since the last look needs no look,
    // and so no lock on its context.
    RTC::ExecutionContextBase* context = w.component->executionContext(0);
    if (!w.inError && context != nullptr) {
      const unsigned long long changes = context->stateChanges();
      if (context == w.context && changes == w.changesSeen) continue;
      w.context = context;
      w.changesSeen = changes;
    }
    const RTC::LifeCycleState now = w.component->getState();
    if (now == RTC::ERROR_STATE && !w.inError) {
      const std::string what =
          std::string(w.component->getInstanceName()) + " is in its error state" + at(time);
      if (!retry_) {
        failure_ = what + "; a fast run does not wait for it";
        w.context = nullptr;  // a later check reports it again
        return false;
      }
      log_ << "arm-sim: " << what << "; resetting and activating it every second\n";
      w.inError = true;
      w.lastAttempt = time;
    }
    if (!w.inError) continue;
    retry(w, now, time);
  }
  return true;
}

// Reset, then (once inactive) activate, then confirm; any step of it that
// fails leaves the component in its error state, and the next attempt
// waits its turn.
void ComponentWatch::retry(Watched& w, RTC::LifeCycleState now, double time) {
  RTC::ExecutionContextBase* context = w.component->executionContext(0);
  if (context == nullptr) return;
  if (now == RTC::ERROR_STATE) {
    w.attempt = Attempt::None;
    if (time - w.lastAttempt >= kRetryInterval - 1e-9) {
      context->resetComponent(w.component);
      w.attempt = Attempt::Resetting;
      w.lastAttempt = time;
    }
  } else if (now == RTC::INACTIVE_STATE && w.attempt == Attempt::Resetting) {
    context->activateComponent(w.component);
    w.attempt = Attempt::Activating;
  } else if (now == RTC::ACTIVE_STATE && w.attempt == Attempt::Activating) {
    w.attempt = Attempt::Confirming;
  } else if (now == RTC::ACTIVE_STATE && w.attempt == Attempt::Confirming) {
    log_ << "arm-sim: " << w.component->getInstanceName() << " is active again" << at(time) << "\n";
    w.inError = false;
    w.attempt = Attempt::None;
  } else if (w.attempt == Attempt::None) {
    w.inError = false;  // reset or activated from outside
  }
}

}  // namespace armsim
