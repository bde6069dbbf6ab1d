// The whole embedded chain against bare mj_step doing the same physics, in
// one process, interleaved: a block of chain steps (SimulationRun with the
// shipped set-up: feeder, joystick source, controller, body I/O, context,
// ports, physics), then the same steps replayed through bare mj_step on a
// world of its own, with the torques the chain applied. Before each
// replayed step the replay's angles must equal the chain's, so both sides
// step the same trajectory. Start-up and the first steps (activation, the
// buffers' first samples) are outside the timed blocks.
//
// The joystick script is conf/demo.joy over and over, the stick's
// directions reversed every other time so that the arm goes back and forth.
//
// Usage: bench_chain [--steps N] [--block B]
// Prints each side's steps per second and the ratio chain/bare per block
// (median and range).
#include <mujoco/mujoco.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ArmWorld.h"
#include "ManagerSession.h"
#include "ScratchDir.h"
#include "SimulationRun.h"

namespace {

using Clock = std::chrono::steady_clock;

int fail(const std::string& message) {
  std::fprintf(stderr, "bench_chain: %s\n", message.c_str());
  return 1;
}

// The demo's script repeated to cover `seconds`, every other copy mirrored.
bool writeScript(const std::string& demoPath, double seconds, const std::string& out) {
  std::ifstream in(demoPath);
  if (!in) return false;
  std::string header, line;
  std::vector<std::string> events;
  double length = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == '#') continue;
    if (first == "axes" || first == "buttons" || first == "initial") {
      header += line + "\n";
    } else if (first == "end") {
      words >> length;
    } else {
      events.push_back(line);
    }
  }
  if (length <= 0 || events.empty()) return false;
  std::ofstream script(out);
  script << header;
  int copies = 0;
  for (int k = 0; k * length < seconds; ++k, ++copies) {
    for (const std::string& e : events) {
      std::istringstream words(e);
      double t, value;
      std::string kind;
      int number;
      words >> t >> kind >> number >> value;
      if (kind == "axis" && k % 2 == 1) value = -value;
      script << t + k * length << ' ' << kind << ' ' << number << ' ' << value << '\n';
    }
  }
  script << "end " << copies * length << '\n';
  return static_cast<bool>(script);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int run(int argc, char** argv) {
  long steps = 60000;
  long block = 1000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--steps") && i + 1 < argc) {
      steps = std::atol(argv[++i]);
    } else if (!std::strcmp(argv[i], "--block") && i + 1 < argc) {
      block = std::atol(argv[++i]);
    } else {
      const bool help = !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
      std::fprintf(help ? stdout : stderr,
                   "usage: bench_chain [--steps N] [--block B]\n"
                   "The whole embedded chain (conf/arm-sim.conf) against bare mj_step on the "
                   "same trajectory,\nblocks of B steps taking turns; steps/s of each and the "
                   "ratio per block (goal >= 0.97).\n");
      return help ? 0 : 2;
    }
  }
  if (block < 1 || steps < block) return fail("--steps must hold at least one --block");
  constexpr long kWarmUp = 100;

  const testsupport::ScratchDir dir("bench-chain");
  const std::string script = dir.file("script.joy");
  const std::string device = dir.file("js");
  const double seconds = (steps + kWarmUp) * armsim::ArmWorld::kTimeStep + 1.0;
  if (!writeScript(std::string(ARM_SOURCE_DIR) + "/conf/demo.joy", seconds, script))
    return fail("cannot write the joystick script");

  armsim::ManagerSession session(
      {"bench_chain", "-f", std::string(ARM_SOURCE_DIR) + "/conf/arm-sim.conf", "-o",
       "logger.enable:NO", "-o", "arm_sim.pacing:fast", "-o", "arm_sim.joystick.script:" + script,
       "-o", "arm_sim.joystick.device:" + device, "-o",
       "Category.Quandrel.conf.default.device:" + device});
  if (!session.ok()) return fail(session.error());
  armsim::ArmSimOptions options;
  std::string error;
  if (!armsim::applyConfig(session.manager().getConfig(), options, error)) return fail(error);
  options.tapPorts = false;  // as arm-sim runs without a recorder or a view
  armsim::SimulationRun::Failure failure;
  std::unique_ptr<armsim::SimulationRun> run =
      armsim::SimulationRun::start(session.manager(), options, failure);
  if (!run) return fail(failure.message);

  std::unique_ptr<armsim::ArmWorld> bare = armsim::ArmWorld::load(run->world().modelFile(), error);
  if (!bare) return fail(error);
  const mjModel* m = bare->model();
  mjData* d = bare->data();
  std::vector<int> qpos, dof;
  for (const std::string& name : run->jointNames()) {
    const int id = mj_name2id(m, mjOBJ_JOINT, name.c_str());
    if (id < 0) return fail("the model has no joint " + name);
    qpos.push_back(m->jnt_qposadr[id]);
    dof.push_back(m->jnt_dofadr[id]);
  }
  const std::size_t joints = qpos.size();

  // What the chain did in the current block, for the replay.
  std::vector<double> angles(block * joints), torques(block * joints);
  // After a step the body still holds what its body I/O read and applied
  // in it (arm-sim's own taps stay off, as arm-sim runs).
  const cnoid::Body& body = *run->world().body();
  auto chainSteps = [&](long n) {
    for (long s = 0; s < n; ++s) {
      if (!run->step()) return false;
      for (std::size_t j = 0; j < joints; ++j) {
        const cnoid::Link* joint = body.joint(static_cast<int>(j));
        angles[s * joints + j] = joint->q();
        torques[s * joints + j] = joint->u();
      }
    }
    return true;
  };
  long mismatchAt = -1;
  auto bareSteps = [&](long n, long first) {
    for (long s = 0; s < n; ++s) {
      const double* q = &angles[s * joints];
      const double* u = &torques[s * joints];
      for (std::size_t j = 0; j < joints; ++j) {
        if (d->qpos[qpos[j]] != q[j] && mismatchAt < 0) mismatchAt = first + s;
        d->qfrc_applied[dof[j]] = u[j];
      }
      mj_step(m, d);
    }
  };

  if (!chainSteps(kWarmUp)) return fail(run->failure().message);
  bareSteps(kWarmUp, 0);

  std::vector<double> ratios;
  double chainTime = 0, bareTime = 0;
  long timed = 0;
  for (long first = kWarmUp; timed + block <= steps; first += block, timed += block) {
    const auto t0 = Clock::now();
    if (!chainSteps(block)) return fail(run->failure().message);
    const auto t1 = Clock::now();
    bareSteps(block, first);
    const auto t2 = Clock::now();
    const double c = std::chrono::duration<double>(t1 - t0).count();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    chainTime += c;
    bareTime += b;
    ratios.push_back(b / c);  // (steps / c) / (steps / b)
  }
  if (mismatchAt >= 0) {
    std::fprintf(stderr, "bench_chain: the replay left the chain's trajectory at step %ld\n",
                 mismatchAt);
    return 1;
  }
  if (!run->finish(error)) return fail(error);
  const double moved = std::abs(run->angles()[0] - run->startAngles()[0]);
  std::printf("%ld steps in %zu blocks of %ld, interleaved (chain, bare, chain, ...)\n", timed,
              ratios.size(), block);
  std::printf("chain:        %.0f steps/s\n", timed / chainTime);
  std::printf("bare mj_step: %.0f steps/s (same trajectory, angles checked every step)\n",
              timed / bareTime);
  std::printf("ratio chain/bare per block: median %.3f, range %.3f-%.3f (goal >= 0.97)\n",
              median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  if (moved == 0) return fail("the arm did not move: the joystick script did not reach it");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A scratch directory or file that cannot be made ends the run with its
  // reason instead of an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
