// What a benchmark's manual timing costs on its own: the two clock reads
// around an empty region. Subtracted from each timed region (and reported
// beside it) so that a figure is the work alone.
#ifndef ARM_TESTS_SUPPORT_CLOCKCOST_H
#define ARM_TESTS_SUPPORT_CLOCKCOST_H

#include <algorithm>
#include <chrono>
#include <vector>

namespace testsupport {

using BenchClock = std::chrono::steady_clock;

// The median of many empty timed regions, in seconds.
inline double emptyRegionSeconds() {
  std::vector<double> samples(20001);
  for (double& s : samples) {
    const auto t0 = BenchClock::now();
    const auto t1 = BenchClock::now();
    s = std::chrono::duration<double>(t1 - t0).count();
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// A timed region's length less the empty region's, never below zero.
inline double netSeconds(BenchClock::time_point t0, BenchClock::time_point t1, double empty) {
  return std::max(0.0, std::chrono::duration<double>(t1 - t0).count() - empty);
}

}  // namespace testsupport

#endif
