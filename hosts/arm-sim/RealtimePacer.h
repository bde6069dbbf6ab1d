// When each simulated instant is due on the wall clock, for a run paced in
// real time at a chosen factor (2 = twice as fast as real time).
//
// A simulated time t is due at anchor + (t - anchorTime) / factor. Changing
// the factor or resuming after a pause sets a new anchor at the current
// instant, so the run neither jumps nor races to make up the time it was
// paused. A run that falls behind catches up, but by at most maxLag: after
// a longer stall (a suspended process, a debugger) it carries on from where
// it is rather than bursting through the missed steps.
#ifndef ARMSIM_REALTIMEPACER_H
#define ARMSIM_REALTIMEPACER_H

#include <chrono>

namespace armsim {

class RealtimePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kMinFactor = 1.0 / 64;
  static constexpr double kMaxFactor = 64;

  explicit RealtimePacer(double factor = 1.0,
                         Clock::duration maxLag = std::chrono::milliseconds(200));

  // Anchors simulated time simTime at now.
  void start(double simTime, Clock::time_point now);
  // When simTime is due; re-anchors first if the run lags more than maxLag.
  Clock::time_point due(double simTime, Clock::time_point now);
  // The new factor, kept within [kMinFactor, kMaxFactor], from now on.
  void setFactor(double factor, double simTime, Clock::time_point now);
  double factor() const { return factor_; }

 private:
  double factor_;
  Clock::duration maxLag_;
  Clock::time_point anchor_;
  double anchorTime_ = 0.0;
};

}  // namespace armsim

#endif
