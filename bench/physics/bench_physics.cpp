// Steps per second of the arm's physics: bare mj_step, and one world step
// as the host runs it (state into the body, a joint servo, torques back,
// step with its checks).
#include <benchmark/benchmark.h>

#include <frame/ArmFrame.h>
#include <cstdio>
#include <cstring>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ArmWorld.h"

namespace {

std::unique_ptr<armsim::ArmWorld> loadArm() {
  std::string error;
  auto world = armsim::ArmWorld::load(ARM_MODEL_PATH, error);
  if (!world) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  return world;
}

void reportRate(benchmark::State& state) {
  state.counters["steps_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// mj_step alone. The joints get the torque that holds the initial pose
// against gravity, so the arm stays in its working pose instead of falling
// onto its joint limits; it drifts slowly, so the pose is restored every
// ten thousand steps.
void BM_BareMjStep(benchmark::State& state) {
  auto world = loadArm();
  const mjModel* m = world->model();
  mjData* d = world->data();
  std::array<double, armframe::kNumJoints> holding{};
  for (int i = 0; i < m->nv; ++i) holding[i] = d->qfrc_bias[i];
  auto restore = [&] {
    world->reset();
    for (int i = 0; i < m->nv; ++i) d->qfrc_applied[i] = holding[i];
  };
  restore();
  int sinceRestore = 0;
  for (auto _ : state) {
    mj_step(m, d);
    if (++sinceRestore == 10000) {
      restore();
      sinceRestore = 0;
    }
  }
  reportRate(state);
}
BENCHMARK(BM_BareMjStep);

// One step of the host's physics side with the arm's PD servo in the loop.
void BM_WorldStepWithServo(benchmark::State& state) {
  static const double P[] = {250, 250, 150, 150, 100, 3, 3, 3, 3, 3, 3};
  static const double D[] = {125, 125, 75, 75, 50, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
  auto world = loadArm();
  cnoid::Body* body = world->body();
  std::array<cnoid::Link*, armframe::kNumJoints> links;
  std::array<double, armframe::kNumJoints> target, last;
  for (int i = 0; i < armframe::kNumJoints; ++i) {
    links[i] = body->link(armframe::kJointLinkNames[i]);
    links[i]->setActuationMode(cnoid::Link::JOINT_TORQUE);
    target[i] = last[i] = links[i]->q();
  }
  std::string error;
  for (auto _ : state) {
    world->copyStateToBody();
    for (int i = 0; i < armframe::kNumJoints; ++i) {
      const double q = links[i]->q();
      links[i]->u() = (target[i] - q) * P[i] + (0.0 - (q - last[i]) / 0.001) * D[i];
      last[i] = q;
    }
    world->applyTorques();
    if (!world->step(error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  reportRate(state);
}
BENCHMARK(BM_WorldStepWithServo);

}  // namespace

// --help says what the program compares, then gives the library's options.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      std::printf(
          "%s\n\n",
          "bench_physics: bare mj_step of the arm holding its pose, and one world step as the host "
          "runs it (state into the body, a servo, torques back, the step's checks).");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
