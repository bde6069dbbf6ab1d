/*
 * Drives components through their life cycle states, one period at a time. Activation,
 * deactivation and reset leave a request in the component's Participant; runPeriod later hands
 * each participant to runOne, which makes the callbacks and changes the state.
 * PeriodicExecutionContext calls runPeriod from its own thread at clock deadlines,
 * ExtTrigExecutionContext from its own thread after a tick. m_mutex covers the participant list
 * and is held during the callbacks, while the sleep and tick mutexes guard the flags that wake or
 * end the loops. Periods have no effect before start().
 */
#include <rtm/ExecutionContext.h>
#include <rtm/RTObject.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "StrictValue.h"

namespace RTC {

ExecutionContextBase::ExecutionContextBase(double rate) : m_running(false), m_rate(rate) {}

ExecutionContextBase::~ExecutionContextBase() {}

ExecutionContextBase::Participant* ExecutionContextBase::find(const RTObject_impl* comp) const {
  for (const auto& p : m_participants)
    if (p->comp == comp) return p.get();
  return nullptr;
}

ReturnCode_t ExecutionContextBase::addComponent(RTObject_impl* comp) {
  if (comp == nullptr) return BAD_PARAMETER;
  std::lock_guard<PortLock> lock(m_mutex);
  if (find(comp) != nullptr) return PRECONDITION_NOT_MET;
  // Held by pointer, so that a Participant keeps its address when the vector grows.
  auto p = std::make_unique<Participant>();
  p->comp = comp;
  p->state = INACTIVE_STATE;
  p->request = NO_REQUEST;
  p->errorPending = false;
  m_participants.push_back(std::move(p));
  m_stateChanges.fetch_add(1, std::memory_order_release);
  comp->attachExecutionContext(this);
  // start() has already gone through the list, so a component that joins later gets its on_startup
  // here.
  if (m_running) comp->on_startup(0);
  return RTC_OK;
}

ReturnCode_t ExecutionContextBase::removeComponent(RTObject_impl* comp) {
  std::lock_guard<PortLock> lock(m_mutex);
  auto it = std::find_if(m_participants.begin(), m_participants.end(),
                         [&](const auto& p) { return p->comp == comp; });
  if (it == m_participants.end()) return BAD_PARAMETER;
  // A component whose error is still pending counts as active too, until the next period moves it
  // to ERROR_STATE.
  if ((*it)->state == ACTIVE_STATE) return PRECONDITION_NOT_MET;
  if (m_running) comp->on_shutdown(0);
  m_participants.erase(it);
  m_stateChanges.fetch_add(1, std::memory_order_release);
  return RTC_OK;
}

namespace {

// A state change asked of a participant, queued for the next period; only
// from the one state it leaves. The caller holds the context's lock.
template <typename Participant, typename Request>
ReturnCode_t queueRequest(Participant* p, LifeCycleState from, Request request) {
  if (p == nullptr) return BAD_PARAMETER;
  if (p->state != from) return PRECONDITION_NOT_MET;
  // The state changes only when a period runs, so asking twice before that succeeds twice and
  // leaves one request.
  p->request = request;
  return RTC_OK;
}

}  // namespace

ReturnCode_t ExecutionContextBase::activateComponent(RTObject_impl* comp) {
  std::lock_guard<PortLock> lock(m_mutex);
  return queueRequest(find(comp), INACTIVE_STATE, ACTIVATE);
}

ReturnCode_t ExecutionContextBase::deactivateComponent(RTObject_impl* comp) {
  std::lock_guard<PortLock> lock(m_mutex);
  return queueRequest(find(comp), ACTIVE_STATE, DEACTIVATE);
}

ReturnCode_t ExecutionContextBase::resetComponent(RTObject_impl* comp) {
  std::lock_guard<PortLock> lock(m_mutex);
  return queueRequest(find(comp), ERROR_STATE, RESET);
}

LifeCycleState ExecutionContextBase::getComponentState(const RTObject_impl* comp) const {
  std::lock_guard<PortLock> lock(m_mutex);
  const Participant* p = find(comp);
  // Participants begin in INACTIVE_STATE, so CREATED_STATE tells that the component does not take
  // part in this context.
  return p == nullptr ? CREATED_STATE : static_cast<LifeCycleState>(p->state.load());
}

// True means no longer active, which can be ERROR_STATE as well as INACTIVE_STATE, or not taking
// part here at all. A running context with its own thread is given up to the timeout to act on the
// request; otherwise no period may come, so the step is run on the calling thread.
bool ExecutionContextBase::deactivateAndWait(RTObject_impl* comp, double timeout) {
  std::unique_lock<PortLock> lock(m_mutex);
  Participant* p = find(comp);
  if (p == nullptr) return true;
  if (p->state != ACTIVE_STATE) return true;
  if (!runsOnOwnThread() || !m_running) {
    // What the next period would do with a deactivation request: a pending
    // error is handled first, and no further cycle runs.
    p->request = DEACTIVATE;
    runOne(*p);
    return true;
  }
  p->request = DEACTIVATE;
  return waitForChange(lock, timeout, [&] { return p->state != ACTIVE_STATE; });
}

bool ExecutionContextBase::waitWhileActive(const RTObject_impl* comp, double timeout) {
  std::unique_lock<PortLock> lock(m_mutex);
  const Participant* p = find(comp);
  if (p == nullptr) return true;
  return waitForChange(lock, timeout, [&] { return p->state != ACTIVE_STATE; });
}

ReturnCode_t ExecutionContextBase::start() {
  std::lock_guard<PortLock> lock(m_mutex);
  if (m_running) return PRECONDITION_NOT_MET;
  // Periods need m_mutex, so no other thread runs one until each on_startup has returned.
  m_running = true;
  for (auto& p : m_participants) p->comp->on_startup(0);
  return RTC_OK;
}

ReturnCode_t ExecutionContextBase::stop() {
  std::lock_guard<PortLock> lock(m_mutex);
  if (!m_running) return PRECONDITION_NOT_MET;
  m_running = false;
  for (auto& p : m_participants) p->comp->on_shutdown(0);
  return RTC_OK;
}

// The bounds give periods from 1000000 s down to 1 ns. A higher rate could become a zero period on
// a nanosecond clock, and PeriodicExecutionContext::loop divides by the period.
bool ExecutionContextBase::isValidRate(double rate) {
  return std::isfinite(rate) && rate >= 1e-6 && rate <= 1e9;
}

bool ExecutionContextBase::parseRate(const std::string& text, double& rate, std::string& error) {
  double parsed = 0;
  if (!parseNumber(text, parsed) || !isValidRate(parsed)) {
    error = "exec_cxt.periodic.rate must be a number of Hz from 1e-06 to 1e+09, not '" + text + "'";
    return false;
  }
  rate = parsed;
  return true;
}

ReturnCode_t ExecutionContextBase::setRate(double rate) {
  if (!isValidRate(rate)) return BAD_PARAMETER;
  // The periodic loop reads the rate after each period, so a sleep already begun keeps its old
  // deadline.
  m_rate = rate;
  std::lock_guard<PortLock> lock(m_mutex);
  for (auto& p : m_participants) p->comp->on_rate_changed(0);
  return RTC_OK;
}

void ExecutionContextBase::runPeriod() {
  std::lock_guard<PortLock> lock(m_mutex);
  if (!m_running) return;
  for (auto& p : m_participants) runOne(*p);
  // Someone waits for a state to change only now and then.
  if (m_waiters > 0) m_changed.notify_all();
}

void ExecutionContextBase::runOne(Participant& p) {
  RTObject_impl* comp = p.comp;
  // Requests are rare: a period without one reads the word, it does not
  // swap it (a bus-locked operation per component and period).
  const int request = p.request.load(std::memory_order_acquire) == NO_REQUEST
                          ? NO_REQUEST
                          : p.request.exchange(NO_REQUEST);
  // A request taken in this same period is dropped: with an error pending, DEACTIVATE still ends
  // in ERROR_STATE.
  if (p.errorPending) {
    // An error in the previous period: leave ACTIVE through onDeactivated,
    // enter ERROR through onAborting.
    p.errorPending = false;
    comp->on_deactivated(0);
    comp->on_aborting(0);
    setState(p, ERROR_STATE);
    return;
  }
  switch (p.state.load()) {
    case INACTIVE_STATE:
      if (request == ACTIVATE) {
        // The state is already ACTIVE_STATE during the callback, and a failure is only flagged. If
        // on_activated fails in period 1, period 2 calls on_deactivated and on_aborting, and
        // period 3 calls on_error unless a reset was asked for.
        setState(p, ACTIVE_STATE);
        if (comp->on_activated(0) != RTC_OK) p.errorPending = true;
      }
      break;
    case ACTIVE_STATE:
      if (request == DEACTIVATE) {
        comp->on_deactivated(0);
        setState(p, INACTIVE_STATE);
      } else if (comp->on_period(0) != RTC_OK) {
        p.errorPending = true;
      }
      break;
    case ERROR_STATE:
      if (request == RESET) {
        // After a failed reset the component stays in ERROR_STATE, and as the request is used up,
        // it must be asked for again.
        if (comp->on_reset(0) == RTC_OK) setState(p, INACTIVE_STATE);
      } else {
        comp->on_error(0);
      }
      break;
    default:
      break;
  }
}

void ExecutionContextBase::setState(Participant& p, LifeCycleState state) {
  p.state = state;
  // Counted after the state is stored, so a reader that sees the new count with acquire order also
  // sees the new state.
  m_stateChanges.fetch_add(1, std::memory_order_release);
}

PeriodicExecutionContext::PeriodicExecutionContext(double rate)
    : ExecutionContextBase(rate), m_stop(false), m_periods(0), m_skipped(0) {}

// The thread must be joined before its member goes: destroying a joinable std::thread terminates
// the process.
PeriodicExecutionContext::~PeriodicExecutionContext() { stop(); }

ReturnCode_t PeriodicExecutionContext::start() {
  ReturnCode_t rc = ExecutionContextBase::start();
  if (rc != RTC_OK) return rc;
  {
    std::lock_guard<std::mutex> lock(m_sleepMutex);
    m_stop = false;
  }
  m_thread = std::thread([this] { loop(); });
  return RTC_OK;
}

// Must not be called from the loop's own thread, which cannot join itself. The join comes before
// the base class stops, so on_shutdown follows the last period.
ReturnCode_t PeriodicExecutionContext::stop() {
  if (!m_thread.joinable()) return ExecutionContextBase::stop();
  {
    std::lock_guard<std::mutex> lock(m_sleepMutex);
    m_stop = true;
  }
  m_wake.notify_all();
  m_thread.join();
  return ExecutionContextBase::stop();
}

void PeriodicExecutionContext::loop() {
  using clock = std::chrono::steady_clock;
  // The default 50 us timer slack makes every wake-up late by up to that
  // much, which caps the rate near 16 kHz; 1 ns is the least the kernel
  // takes. This thread's own setting, so nothing else is affected.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  auto deadline = clock::now();
  std::unique_lock<std::mutex> lock(m_sleepMutex);
  while (!m_stop) {
    m_deadline.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
    // Released during the period, so that stop() can set m_stop without waiting for the callbacks.
    lock.unlock();
    runPeriod();
    ++m_periods;
    lock.lock();
    const auto period =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / getRate()));
    // Counted from the previous deadline, not from the current time, so small delays do not add
    // up.
    deadline += period;
    const auto now = clock::now();
    if (now > deadline) {
      // Overran: drop the periods already missed rather than bunching them.
      const auto missed = (now - deadline) / period + 1;
      m_skipped += static_cast<unsigned long long>(missed);
      deadline += missed * period;
    }
    m_wake.wait_until(lock, deadline, [this] { return m_stop; });
  }
}

ExtTrigExecutionContext::ExtTrigExecutionContext(double rate)
    : ExecutionContextBase(rate), m_stop(false), m_pending(false), m_periods(0) {}

ExtTrigExecutionContext::~ExtTrigExecutionContext() { stop(); }

ReturnCode_t ExtTrigExecutionContext::start() {
  ReturnCode_t rc = ExecutionContextBase::start();
  if (rc != RTC_OK) return rc;
  {
    std::lock_guard<std::mutex> lock(m_tickMutex);
    m_stop = false;
    m_pending = false;
  }
  m_thread = std::thread([this] { loop(); });
  return RTC_OK;
}

ReturnCode_t ExtTrigExecutionContext::stop() {
  if (!m_thread.joinable()) return ExecutionContextBase::stop();
  {
    std::lock_guard<std::mutex> lock(m_tickMutex);
    m_stop = true;
  }
  m_ticked.notify_all();
  m_thread.join();
  return ExecutionContextBase::stop();
}

// Ticks are not counted: three that come during one period lead to a single further period.
void ExtTrigExecutionContext::tick() {
  {
    std::lock_guard<std::mutex> lock(m_tickMutex);
    m_pending = true;
  }
  m_ticked.notify_one();
}

void ExtTrigExecutionContext::loop() {
  std::unique_lock<std::mutex> lock(m_tickMutex);
  while (true) {
    m_ticked.wait(lock, [this] { return m_stop || m_pending; });
    if (m_stop) break;
    // Cleared before the period runs, so a tick that arrives meanwhile is kept for the next round.
    m_pending = false;
    lock.unlock();
    runPeriod();
    ++m_periods;
    lock.lock();
  }
}

}  // namespace RTC
