// What arm-sim tells its user about a run: pacing to the wall clock, the
// progress line on standard error, the joint table at the end.
#ifndef ARMSIM_RUNREPORT_H
#define ARMSIM_RUNREPORT_H

#include <chrono>
#include <string>
#include <vector>

namespace armsim {

using WallClock = std::chrono::steady_clock;

// Sleeps until `simulatedTime` seconds have passed on the wall clock since
// `start`; returns at once when the run is behind.
void paceToWallClock(WallClock::time_point start, double simulatedTime);

// "simulated T s   real-time factor Fx", rewritten in place at most twice
// a second.
class ProgressLine {
 public:
  explicit ProgressLine(WallClock::time_point start) : start_(start), last_(start) {}
  void update(double simulatedTime);
  // The final figures, ending the line.
  void finish(double simulatedTime);

 private:
  void print(double simulatedTime, const char* end);
  WallClock::time_point start_;
  WallClock::time_point last_;
};

struct RunSummary {
  std::vector<std::string> joints;
  std::vector<double> startAngles;  // rad
  std::vector<double> endAngles;    // rad
  long steps = 0;
  long clampedSteps = 0;             // steps with a torque at an effort limit
  std::vector<long> clampedByJoint;  // the same, per joint
  double simulatedTime = 0;          // s
  double wallTime = 0;               // s
  std::string recording;             // paths written, empty if none
  std::string picture;
};

// The joint table and the figures of the run, on standard output.
void printSummary(const RunSummary& summary);

}  // namespace armsim

#endif
