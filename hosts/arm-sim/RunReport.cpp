/*
 * Measures how fast simulated time passes against the wall clock and prints a run's progress and
 * closing figures. FactorMeter yields a negative factor while it knows too little, and
 * ProgressLine shows that as a dash.
 */
#include "RunReport.h"

#include <cmath>
#include <cstdio>

#include "StatusLine.h"

namespace armsim {

namespace {

double degrees(double rad) { return rad * 180.0 / M_PI; }
double factor(double simulated, double wall) { return wall > 0 ? simulated / wall : 0.0; }

}  // namespace

void FactorMeter::add(WallClock::time_point wall, double simulatedTime) {
  // Clearing comes before the 10 ms check, so a restarted run's first point is kept however soon
  // it follows.
  if (!points_.empty() && simulatedTime < points_.back().second) points_.clear();
  if (!points_.empty() && wall - points_.back().first < std::chrono::milliseconds(10)) return;
  points_.emplace_back(wall, simulatedTime);
  // The front goes only once the second point is a full second old, so the span does not shrink
  // below one second: with points at 0, 0.4 and 1.3 s, 0 stays; a point at 1.4 s drops it.
  while (points_.size() > 2 && wall - points_[1].first >= std::chrono::seconds(1))
    points_.pop_front();
}

double FactorMeter::factor() const {
  if (points_.size() < 2) return -1;
  const double wall =
      std::chrono::duration<double>(points_.back().first - points_.front().first).count();
  if (wall < 0.25) return -1;
  return (points_.back().second - points_.front().second) / wall;
}

void ProgressLine::update(double simulatedTime, double factor) {
  const auto now = WallClock::now();
  if (now - last_ <= std::chrono::milliseconds(500)) return;
  last_ = now;
  print(simulatedTime, factor);
}

void ProgressLine::finish(double simulatedTime, double factor) { print(simulatedTime, factor); }

void ProgressLine::print(double simulatedTime, double factor) {
  char text[96];
  if (factor < 0)
    std::snprintf(text, sizeof text, "simulated %8.3f s   real-time factor      -", simulatedTime);
  else
    std::snprintf(text, sizeof text, "simulated %8.3f s   real-time factor %6.2fx", simulatedTime,
                  factor);
  status_.show(text);
}

// Both angle vectors need an entry for each joint; clampedByJoint needs them only when
// clampedSteps is not zero.
void printSummary(const RunSummary& s) {
  std::printf("\n%-14s %12s %12s %12s\n", "joint", "start (deg)", "end (deg)", "moved (deg)");
  for (std::size_t j = 0; j < s.joints.size(); ++j)
    std::printf("%-14s %12.2f %12.2f %+12.2f\n", s.joints[j].c_str(), degrees(s.startAngles[j]),
                degrees(s.endAngles[j]), degrees(s.endAngles[j] - s.startAngles[j]));
  std::printf("%ld steps, %.3f s simulated in %.3f s (real-time factor %.2fx on average)\n",
              s.steps, s.simulatedTime, s.wallTime, factor(s.simulatedTime, s.wallTime));
  if (s.clampedSteps == 0) {
    std::printf("effort limits: no torque clamped\n");
  } else {
    // One step can clamp several joints, so the counts per joint may add up to more than this
    // total.
    std::printf("effort limits: torques clamped in %ld steps (", s.clampedSteps);
    const char* separator = "";
    for (std::size_t j = 0; j < s.joints.size(); ++j) {
      if (s.clampedByJoint[j] == 0) continue;
      std::printf("%s%s %ld", separator, s.joints[j].c_str(), s.clampedByJoint[j]);
      separator = ", ";
    }
    std::printf(")\n");
  }
  if (!s.recording.empty()) std::printf("recording: %s\n", s.recording.c_str());
  if (!s.picture.empty()) std::printf("picture:   %s\n", s.picture.c_str());
  std::fflush(stdout);
}

}  // namespace armsim
