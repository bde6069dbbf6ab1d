#include "CommandGuard.h"

#include <rtm/InPort.h>
#include <rtm/detail/RingBuffer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace armsim {

namespace {

// Steps start at multiples of the time step; this absorbs the rounding of
// the simulated clock.
constexpr double kTimeSlack = 1e-9;

// What a command means on the arm's "u": beyond the dead band a target
// moves at kSpeedFactor x element rad/s, one step of kServoPeriod a sample.
constexpr double kDeadBand = 0.25;
constexpr double kSpeedFactor = 0.25;
constexpr double kServoPeriod = 0.001;

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string degrees(double rad) { return number(std::round(rad * 1800.0 / M_PI) / 10.0); }

}  // namespace

std::unique_ptr<CommandGuard> CommandGuard::attach(RTC::RTObject_impl& component,
                                                   const std::string& port,
                                                   std::vector<Joint> joints, double timeout,
                                                   std::ostream& log, std::string& error) {
  auto* in = dynamic_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(component.findPort(port));
  if (in == nullptr) {
    error = std::string(component.getInstanceName()) + " has no in-port " + port +
            " for joint commands, so the command guard cannot feed it";
    return nullptr;
  }
  std::unique_ptr<CommandGuard> guard(new CommandGuard);
  guard->buffer_ = in->sharedBuffer();
  guard->portName_ = std::string(component.getInstanceName()) + "." + port;
  guard->timeout_ = timeout;
  guard->log_ = &log;
  guard->joints_ = std::move(joints);
  for (const Joint& joint : guard->joints_) {
    guard->targets_.push_back(joint.angle);
    // At most kDeadBand, or kSpeedFactor x |c| at most maxSpeed (a division
    // by a power of two, so exact); never beyond the finite numbers.
    const double bound =
        joint.maxSpeed > 0 ? std::max(kDeadBand, joint.maxSpeed / kSpeedFactor) : DBL_MAX;
    guard->bound_.push_back(std::min(bound, DBL_MAX));
  }
  guard->moved_ = guard->targets_;
  const CORBA::ULong n = static_cast<CORBA::ULong>(guard->joints_.size());
  guard->zero_.tm.sec = 0;
  guard->zero_.tm.nsec = 0;
  guard->zero_.data.length(n);
  for (CORBA::ULong i = 0; i < n; ++i) guard->zero_.data[i] = 0.0;
  guard->last_.data.length(n);
  // The port's own connections, made before or after, keep deciding its
  // buffer's length and policy.
  guard->buffer_->attach(RTC::BufferPolicy(), false);
  CommandGuard* self = guard.get();
  guard->buffer_->setScreen([self](const RTC::TimedDoubleSeq& s) { return self->screen(s); });
  return guard;
}

CommandGuard::~CommandGuard() {
  if (!buffer_) return;
  buffer_->setScreen(nullptr);
  buffer_->detach(false);
}

long CommandGuard::refused() const {
  long total = 0;
  for (const auto& count : refused_) total += count.load(std::memory_order_relaxed);
  return total;
}

void CommandGuard::report(std::ostream& out) const {
  if (refused() == 0) return;
  out << "arm-sim: refused " << refused() << " command" << (refused() == 1 ? "" : "s") << " on "
      << portName_ << ": " << refused(WRONG_LENGTH) << " of another length, " << refused(TOO_FAST)
      << " too fast or not a number, " << refused(OUT_OF_RANGE) << " leaving a joint's range\n";
}

bool CommandGuard::screen(const RTC::TimedDoubleSeq& sample) {
  const CORBA::ULong n = sample.data.length();
  if (n == bound_.size()) {
    // The usual sample passes in one pass without a branch an element;
    // any other gets the closer look below, which says why.
    const double* command = sample.data.NP_data();
    const double* bound = bound_.data();
    bool within = true;
    for (CORBA::ULong i = 0; i < n; ++i) within &= std::fabs(command[i]) <= bound[i];
    if (within) return true;
  }
  if (n != joints_.size()) {
    refuse(WRONG_LENGTH, std::to_string(n) + " element" + (n == 1 ? "" : "s") + ", not " +
                             std::to_string(joints_.size()));
    return false;
  }
  for (CORBA::ULong i = 0; i < n; ++i) {
    const double c = sample.data[i];
    const Joint& joint = joints_[i];
    if (!std::isfinite(c)) {
      refuse(TOO_FAST, "element " + std::to_string(i) + " (joint '" + joint.name + "') is " +
                           number(c) + ", not a finite number");
      return false;
    }
    if (std::fabs(c) > kDeadBand && joint.maxSpeed > 0 &&
        kSpeedFactor * std::fabs(c) > joint.maxSpeed) {
      refuse(TOO_FAST, "element " + std::to_string(i) + " (joint '" + joint.name + "') is " +
                           number(c) + ", " + number(kSpeedFactor * std::fabs(c)) +
                           " rad/s, above the joint's " + number(joint.maxSpeed) + " rad/s");
      return false;
    }
  }
  return true;
}

// One pass: each target is computed as the step that applies it computes it.
// Every sample here passed screen() or the length check: one element a joint.
bool CommandGuard::advanceInRange(const RTC::TimedDoubleSeq& sample, std::string* why) {
  const double* command = sample.data.NP_data();
  const double* targets = targets_.data();
  double* moved = moved_.data();
  for (std::size_t i = 0; i < joints_.size(); ++i) {
    const double c = command[i];
    if (!(std::fabs(c) > kDeadBand)) {
      moved[i] = targets[i];
      continue;
    }
    const double target = targets[i] + c * kServoPeriod * kSpeedFactor;
    const Joint& joint = joints_[i];
    moved[i] = target;
    if (std::isfinite(target) && target >= joint.minAngle && target <= joint.maxAngle) continue;
    if (why)
      *why = "element " + std::to_string(i) + " (joint '" + joint.name +
             "') would take its target to " + degrees(target) +
             " degrees, out of the joint's range " + degrees(joint.minAngle) + " to " +
             degrees(joint.maxAngle);
    return false;
  }
  targets_.swap(moved_);
  return true;
}

void CommandGuard::refuse(Refusal why, const std::string& text) {
  refused_[why].fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (!pending_.empty()) return;
  pending_ = text;
  hasPending_.store(true, std::memory_order_release);
  pendingAttachments_ = buffer_->attachments();
}

// One line for the first refusal of each connection: the buffer's count of
// attachments tells a new one from the one already warned about.
void CommandGuard::warnPending(double time) {
  if (!hasPending_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(pendingMutex_);
  if (pending_.empty()) return;
  if (!warnedOnce_ || pendingAttachments_ != warnedAttachments_) {
    *log_ << "arm-sim: refused a command on " << portName_ << " at t = " << seconds(time) << ": "
          << pending_ << " (further refusals on this connection are only counted)\n";
    warnedOnce_ = true;
    warnedAttachments_ = pendingAttachments_;
  }
  pending_.clear();
  hasPending_.store(false, std::memory_order_release);
}

bool CommandGuard::pending() const { return buffer_->isNew(); }

bool CommandGuard::arrived(std::vector<double>& command) const {
  if (!arrived_) return false;
  const CORBA::ULong n = arrivedSample_.data.length();
  command.assign(arrivedSample_.data.get_buffer(), arrivedSample_.data.get_buffer() + n);
  return true;
}

bool CommandGuard::beforeOutput(double time) {
  if (!started_) {
    started_ = true;
    lastCommandTime_ = time;
  }
  // What the body I/O reads next must keep its targets in range.
  buffer_->screenUnread([this](const RTC::TimedDoubleSeq& next) {
    std::string why;
    if (advanceInRange(next, &why)) return true;
    refuse(OUT_OF_RANGE, why);
    return false;
  });
  warnPending(time);
  arrived_ = false;
  if (buffer_->isNew()) {
    arrived_ = keepArrived_ && buffer_->newest(arrivedSample_);
    if (holding_ && everCommanded_)
      *log_ << "arm-sim: commands on " << portName_ << " again at t = " << seconds(time) << "\n";
    else if (holding_)
      *log_ << "arm-sim: first command on " << portName_ << " at t = " << seconds(time) << "\n";
    holding_ = false;
    everCommanded_ = true;
    haveLast_ = false;
    lastCommandTime_ = time;
    return false;
  }
  if (timeout_ <= 0) return false;
  const double silence = time - lastCommandTime_;
  const bool timedOut = silence >= timeout_ - kTimeSlack;
  if (everCommanded_ && !timedOut) {
    // Nothing else has been written since that command, so the newest
    // sample is still it.
    if (!haveLast_) haveLast_ = buffer_->newest(last_);
    if (haveLast_ && last_.data.length() == joints_.size() && advanceInRange(last_, nullptr)) {
      buffer_->write(last_, RTC::FULL_OVERWRITE, 0);
      return true;
    }
  }
  if (timedOut && !holding_) {
    holding_ = true;
    *log_ << "arm-sim: no command on " << portName_ << " for " << seconds(silence)
          << (everCommanded_ ? "" : " since the start") << " (t = " << seconds(time)
          << "): holding the arm at its targets until commands come\n";
  }
  buffer_->write(zero_, RTC::FULL_OVERWRITE, 0);
  return true;
}

}  // namespace armsim
