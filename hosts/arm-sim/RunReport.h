// What arm-sim tells its user about a run: the progress line on standard
// error, the joint table at the end.
#ifndef ARMSIM_RUNREPORT_H
#define ARMSIM_RUNREPORT_H

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace armsim {

using WallClock = std::chrono::steady_clock;

class StatusLine;

// The real-time factor of the last second: simulated over wall time. The
// progress line and the live view's overlay show this one figure; the
// summary gives the whole run's average.
class FactorMeter {
 public:
  // At most one point every 10 ms is kept; a time that goes back (a
  // restart) starts the measure again.
  void add(WallClock::time_point wall, double simulatedTime);
  // While paused: no figure until time runs again.
  void clear() { points_.clear(); }
  // Negative while less than a quarter of a second is known.
  double factor() const;

 private:
  std::deque<std::pair<WallClock::time_point, double> > points_;
};

// "simulated T s   real-time factor Fx" on the status line, redrawn at
// most twice a second.
class ProgressLine {
 public:
  explicit ProgressLine(StatusLine& status) : status_(status) {}
  void update(double simulatedTime, double factor);
  // The last figures, whatever the time since the last ones.
  void finish(double simulatedTime, double factor);

 private:
  void print(double simulatedTime, double factor);
  StatusLine& status_;
  WallClock::time_point last_{};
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
