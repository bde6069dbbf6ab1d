// Execution contexts run the life cycle of the components they hold, one
// period at a time: requests to activate, deactivate or reset take effect at
// the next period, on the context's own thread.
#ifndef RTM_EXECUTIONCONTEXT_H
#define RTM_EXECUTIONCONTEXT_H

#include <rtm/Export.h>
#include <rtm/RTC.h>
#pragma push_macro("RTM_INTERNAL")
#undef RTM_INTERNAL
#define RTM_INTERNAL 1
#include <rtm/detail/PortLock.h>
#pragma pop_macro("RTM_INTERNAL")

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RTC {

class RTObject_impl;

class RTM_EXPORT ExecutionContextBase {
 public:
  virtual ~ExecutionContextBase();

  virtual const char* kind() const = 0;

  ReturnCode_t addComponent(RTObject_impl* comp);
  ReturnCode_t removeComponent(RTObject_impl* comp);
  ReturnCode_t activateComponent(RTObject_impl* comp);
  ReturnCode_t deactivateComponent(RTObject_impl* comp);
  ReturnCode_t resetComponent(RTObject_impl* comp);
  LifeCycleState getComponentState(const RTObject_impl* comp) const;
  // Grows with every change of a component's state here, and with every
  // component added or removed: a watcher that saw the same count before
  // has nothing new to look at, and need not take the context's lock.
  unsigned long long stateChanges() const { return m_stateChanges.load(std::memory_order_acquire); }

  // Deactivates the component now if the caller owns the context's thread
  // (a context ticked by its owner), else waits up to `timeout` seconds for
  // the context to do it. True once the component is no longer active.
  bool deactivateAndWait(RTObject_impl* comp, double timeout);
  // Waits up to `timeout` seconds, period by period, for the component to
  // leave the active state. True once it is no longer active.
  bool waitWhileActive(const RTObject_impl* comp, double timeout);

  virtual ReturnCode_t start();
  virtual ReturnCode_t stop();
  bool isRunning() const { return m_running; }

  double getRate() const { return m_rate; }
  // BAD_PARAMETER unless isValidRate(rate).
  ReturnCode_t setRate(double rate);

  // A rate a context can keep: finite, positive, with a period of at least
  // 1 ns (at most 1e9 Hz) and at most 1e6 s, so that the period neither
  // rounds to zero nor overflows the clock.
  static bool isValidRate(double rate);
  // The whole of `text` as a valid rate in Hz ("1000", "2.5e3"); false with
  // a one-line reason that quotes the text ("1000abc" is refused).
  static bool parseRate(const std::string& text, double& rate, std::string& error);

 protected:
  explicit ExecutionContextBase(double rate);
  // One period: pending requests, then each component's work for its state.
  void runPeriod();
  virtual bool runsOnOwnThread() const = 0;

 private:
  enum Request { NO_REQUEST, ACTIVATE, DEACTIVATE, RESET };
  struct Participant {
    RTObject_impl* comp;
    std::atomic<int> state;    // LifeCycleState
    std::atomic<int> request;  // Request
    bool errorPending;         // an error to handle at the next period
  };
  void runOne(Participant& p);
  void setState(Participant& p, LifeCycleState state);
  Participant* find(const RTObject_impl* comp) const;
  // With m_mutex held by `lock`: waits on m_changed, counted in m_waiters
  // so that a period notifies only when someone waits.
  template <class Done>
  bool waitForChange(std::unique_lock<PortLock>& lock, double timeout, Done done) {
    ++m_waiters;
    const bool changed = m_changed.wait_for(lock, std::chrono::duration<double>(timeout), done);
    --m_waiters;
    return changed;
  }

  // Held for a whole period, taken every period: one atomic operation each
  // way, where a std::mutex is a call into the C library and more.
  mutable PortLock m_mutex;
  std::condition_variable_any m_changed;
  int m_waiters = 0;  // under m_mutex: threads waiting on m_changed
  std::vector<std::unique_ptr<Participant> > m_participants;
  std::atomic<bool> m_running;
  std::atomic<double> m_rate;
  std::atomic<unsigned long long> m_stateChanges{0};
};

// Runs on its own thread at the configured rate, sleeping to absolute
// deadlines; a period that overruns is skipped, not made up in a burst.
class RTM_EXPORT PeriodicExecutionContext : public ExecutionContextBase {
 public:
  explicit PeriodicExecutionContext(double rate = 1000.0);
  ~PeriodicExecutionContext();
  const char* kind() const { return "PeriodicExecutionContext"; }
  ReturnCode_t start();
  ReturnCode_t stop();
  unsigned long long periodsRun() const { return m_periods; }
  unsigned long long periodsSkipped() const { return m_skipped; }
  // The deadline the running period woke for, in steady_clock nanoseconds:
  // how late a period started is measured against it.
  long long periodDeadlineNs() const { return m_deadline.load(std::memory_order_relaxed); }

 protected:
  bool runsOnOwnThread() const { return true; }

 private:
  void loop();
  std::thread m_thread;
  std::mutex m_sleepMutex;
  std::condition_variable m_wake;
  bool m_stop;
  std::atomic<unsigned long long> m_periods;
  std::atomic<unsigned long long> m_skipped;
  std::atomic<long long> m_deadline{0};
};

// Runs one period, on a thread of its own, for each tick() from outside
// (ExtTrigExecutionContextService::tick): ticks that come while a period
// runs are one more period, not one each. tick() returns at once.
class RTM_EXPORT ExtTrigExecutionContext : public ExecutionContextBase {
 public:
  explicit ExtTrigExecutionContext(double rate = 1000.0);
  ~ExtTrigExecutionContext();
  const char* kind() const { return "ExtTrigExecutionContext"; }
  ReturnCode_t start();
  ReturnCode_t stop();
  void tick();
  unsigned long long periodsRun() const { return m_periods; }

 protected:
  bool runsOnOwnThread() const { return true; }

 private:
  void loop();
  std::thread m_thread;
  std::mutex m_tickMutex;
  std::condition_variable m_ticked;
  bool m_stop;
  bool m_pending;
  std::atomic<unsigned long long> m_periods;
};

// Runs a period only when its owner calls tick(), on the owner's thread:
// a simulator ticks it once per simulation step.
class RTM_EXPORT SimulationExecutionContext : public ExecutionContextBase {
 public:
  explicit SimulationExecutionContext(double rate = 1000.0) : ExecutionContextBase(rate) {}
  const char* kind() const { return "SimulationExecutionContext"; }
  void tick() { runPeriod(); }

 protected:
  bool runsOnOwnThread() const { return false; }
};

}  // namespace RTC

#endif
