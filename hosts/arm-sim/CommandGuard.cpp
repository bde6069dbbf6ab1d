#include "CommandGuard.h"

#include <rtm/InPort.h>

#include <cstdio>

namespace armsim {

namespace {

// Steps start at multiples of the time step; this absorbs the rounding of
// the simulated clock.
constexpr double kTimeSlack = 1e-9;

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

}  // namespace

std::unique_ptr<CommandGuard> CommandGuard::attach(RTC::RTObject_impl& component,
                                                   const std::string& port, int joints,
                                                   double timeout, std::ostream& log,
                                                   std::string& error) {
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
  guard->zero_.tm.sec = 0;
  guard->zero_.tm.nsec = 0;
  guard->zero_.data.length(static_cast<CORBA::ULong>(joints));
  for (int i = 0; i < joints; ++i) guard->zero_.data[i] = 0.0;
  // The port's own connections, made before or after, keep deciding its
  // buffer's length and policy.
  guard->buffer_->attach(RTC::BufferPolicy(), false);
  return guard;
}

CommandGuard::~CommandGuard() {
  if (buffer_) buffer_->detach(false);
}

bool CommandGuard::beforeOutput(double time) {
  if (!started_) {
    started_ = true;
    lastCommandTime_ = time;
  }
  if (buffer_->isNew()) {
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
  const double silence = time - lastCommandTime_;
  const bool timedOut = silence >= timeout_ - kTimeSlack;
  if (everCommanded_ && !timedOut) {
    // Nothing else has been written since that command, so the newest
    // sample is still it.
    if (!haveLast_) haveLast_ = buffer_->newest(last_);
    if (haveLast_) {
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
