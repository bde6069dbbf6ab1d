#include "RunReport.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace armsim {

namespace {

double degrees(double rad) { return rad * 180.0 / M_PI; }
double factor(double simulated, double wall) { return wall > 0 ? simulated / wall : 0.0; }
double secondsSince(WallClock::time_point start) {
  return std::chrono::duration<double>(WallClock::now() - start).count();
}

}  // namespace

void paceToWallClock(WallClock::time_point start, double simulatedTime) {
  const auto due = start + std::chrono::duration_cast<WallClock::duration>(
                               std::chrono::duration<double>(simulatedTime));
  if (due > WallClock::now()) std::this_thread::sleep_until(due);
}

void ProgressLine::update(double simulatedTime) {
  const auto now = WallClock::now();
  if (now - last_ <= std::chrono::milliseconds(500)) return;
  last_ = now;
  print(simulatedTime, "");
}

void ProgressLine::finish(double simulatedTime) { print(simulatedTime, "\n"); }

void ProgressLine::print(double simulatedTime, const char* end) {
  std::fprintf(stderr, "\rsimulated %8.3f s   real-time factor %6.2fx%s", simulatedTime,
               factor(simulatedTime, secondsSince(start_)), end);
  std::fflush(stderr);
}

void printSummary(const RunSummary& s) {
  std::printf("\n%-14s %12s %12s %12s\n", "joint", "start (deg)", "end (deg)", "moved (deg)");
  for (std::size_t j = 0; j < s.joints.size(); ++j)
    std::printf("%-14s %12.2f %12.2f %+12.2f\n", s.joints[j].c_str(), degrees(s.startAngles[j]),
                degrees(s.endAngles[j]), degrees(s.endAngles[j] - s.startAngles[j]));
  std::printf("%ld steps, %.3f s simulated in %.3f s (real-time factor %.2fx)\n", s.steps,
              s.simulatedTime, s.wallTime, factor(s.simulatedTime, s.wallTime));
  if (s.clampedSteps == 0) {
    std::printf("effort limits: no torque clamped\n");
  } else {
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
