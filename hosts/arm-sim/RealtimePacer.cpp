/*
 * Turns simulated time into wall-clock deadlines measured from a single anchor pair, which start()
 * sets and which due() and setFactor() move through it.
 */
#include "RealtimePacer.h"

#include <algorithm>

namespace armsim {

RealtimePacer::RealtimePacer(double factor, Clock::duration maxLag)
    : factor_(std::clamp(factor, kMinFactor, kMaxFactor)), maxLag_(maxLag) {}

void RealtimePacer::start(double simTime, Clock::time_point now) {
  anchor_ = now;
  anchorTime_ = simTime;
}

RealtimePacer::Clock::time_point RealtimePacer::due(double simTime, Clock::time_point now) {
  auto at = [&] {
    return anchor_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>((simTime - anchorTime_) / factor_));
  };
  Clock::time_point when = at();
  // At factor 2, an instant 1 s past the anchor is due after 0.5 s; asked for at 0.8 s, it lags
  // 0.3 s, over the default 200 ms, and becomes due now.
  if (now - when > maxLag_) {
    start(simTime, now);
    when = now;
  }
  return when;
}

void RealtimePacer::setFactor(double factor, double simTime, Clock::time_point now) {
  factor_ = std::clamp(factor, kMinFactor, kMaxFactor);
  start(simTime, now);
}

}  // namespace armsim
