// Realtime pacing at a factor: when each simulated instant is due.
#include <gtest/gtest.h>

#include "RealtimePacer.h"

namespace {

using armsim::RealtimePacer;
using std::chrono::milliseconds;
using Clock = RealtimePacer::Clock;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

double msAfterT0(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

TEST(RealtimePacer, SimulatedTimeIsDueAtTheFactor) {
  struct Case {
    double factor;
    double simTime;
    double dueMs;
  } cases[] = {
      {1, 0.5, 500}, {2, 0.5, 250}, {0.5, 0.5, 1000}, {1000, 1.0, 1000.0 / 64}, {1e-6, 0.001, 64}};
  for (const Case& c : cases) {
    RealtimePacer pacer(c.factor);
    pacer.start(0.0, t0);
    EXPECT_NEAR(msAfterT0(pacer.due(c.simTime, t0)), c.dueMs, 1e-3) << "factor " << c.factor;
  }
}

TEST(RealtimePacer, ResumingOrChangingTheFactorNeitherJumpsNorRaces) {
  RealtimePacer pacer;
  pacer.start(0.0, t0);
  // Paused at 1 s of simulated time for 5 s of wall time: the next step is
  // due a step after the resume, not 5 s in the past.
  pacer.start(1.0, t0 + milliseconds(6000));
  EXPECT_NEAR(msAfterT0(pacer.due(1.001, t0 + milliseconds(6000))), 6001, 1e-3);
  // Doubled at 2 s: the next 100 ms take 50 ms.
  pacer.setFactor(pacer.factor() * 2, 2.0, t0 + milliseconds(7000));
  EXPECT_EQ(pacer.factor(), 2.0);
  EXPECT_NEAR(msAfterT0(pacer.due(2.1, t0 + milliseconds(7000))), 7050, 1e-3);
}

TEST(RealtimePacer, CatchesUpShortLagsButNotLongStalls) {
  RealtimePacer pacer(1.0, milliseconds(200));
  pacer.start(0.0, t0);
  // 100 ms behind: the step is already due, so the run catches up.
  EXPECT_NEAR(msAfterT0(pacer.due(0.1, t0 + milliseconds(200))), 100, 1e-3);
  // 2 s behind: carries on from now.
  EXPECT_NEAR(msAfterT0(pacer.due(0.2, t0 + milliseconds(2200))), 2200, 1e-3);
  EXPECT_NEAR(msAfterT0(pacer.due(0.3, t0 + milliseconds(2200))), 2300, 1e-3);
}

}  // namespace
