// The chain's baseline: bare mj_step along the trajectory the chain drove.
// It reads a recording of the chain (arm-sim --record: the joint angles at
// the start of each step, q_<joint>, and the torques applied over it,
// tau_<joint>), replays the torques step by step
// from the model's initial state and checks that every step starts at the
// recorded angles, so both sides do the same physics. Reading the file and
// the check are outside the timed part; the steps before --from-step run
// untimed, so the timed window can match the chain's.
//
// Usage: bench_chain_replay [--from-step K] MODEL RECORDING
// Prints: "<steps/s> <timed steps>"; exit status 1 if the angles differ.
#include <mujoco/mujoco.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ArmWorld.h"

namespace {

struct Recording {
  std::vector<int> qposAddress, dofAddress;  // per recorded joint
  std::vector<double> angles, torques;       // per step, joint after joint
  std::size_t steps = 0;
};

bool fail(const std::string& message) {
  std::fprintf(stderr, "bench_chain_replay: %s\n", message.c_str());
  return false;
}

// The fields of one line of the recording, empty ones included.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

bool readRecording(const std::string& path, const mjModel* m, Recording& out) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return fail(path + ": cannot read the recording");
  const std::vector<std::string> columns = fields(line);
  if (columns.empty() || columns[0] != "time")
    return fail(path + ": not a recording (time, q_<joint>..., tau_<joint>...)");
  // Each recorded angle q_<joint> with the torque tau_<joint> applied over
  // the step that starts there; other columns are not needed.
  std::vector<std::size_t> angleColumn, torqueColumn;
  for (std::size_t c = 1; c < columns.size(); ++c) {
    if (columns[c].compare(0, 2, "q_") != 0) continue;
    const std::string name = columns[c].substr(2);
    std::size_t tau = 0;
    for (std::size_t k = 1; k < columns.size(); ++k)
      if (columns[k] == "tau_" + name) tau = k;
    if (tau == 0) return fail(path + ": column " + columns[c] + " has no tau_" + name);
    const int id = mj_name2id(m, mjOBJ_JOINT, name.c_str());
    if (id < 0) return fail(path + ": the model has no joint " + name);
    angleColumn.push_back(c);
    torqueColumn.push_back(tau);
    out.qposAddress.push_back(m->jnt_qposadr[id]);
    out.dofAddress.push_back(m->jnt_dofadr[id]);
  }
  if (angleColumn.empty()) return fail(path + ": no q_<joint> columns");
  for (std::size_t row = 2; std::getline(in, line); ++row) {
    const std::vector<std::string> values = fields(line);
    if (values.size() != columns.size())
      return fail(path + ": row " + std::to_string(row) + " has " + std::to_string(values.size()) +
                  " fields, the header " + std::to_string(columns.size()));
    for (std::size_t j = 0; j < angleColumn.size(); ++j) {
      out.angles.push_back(std::strtod(values[angleColumn[j]].c_str(), nullptr));
      out.torques.push_back(std::strtod(values[torqueColumn[j]].c_str(), nullptr));
    }
    ++out.steps;
  }
  if (out.steps == 0) return fail(path + ": no steps recorded");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::printf(
        "usage: bench_chain_replay [--from-step K] MODEL RECORDING\n"
        "Replays an arm-sim recording's torques through bare mj_step on MODEL and times it\n"
        "(the bare side of bench/chain/chain_vs_physics.sh).\n");
    return 0;
  }
  std::size_t fromStep = 0;
  int arg = 1;
  if (arg + 1 < argc && !std::strcmp(argv[arg], "--from-step")) {
    fromStep = std::strtoul(argv[arg + 1], nullptr, 10);
    arg += 2;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: bench_chain_replay [--from-step K] MODEL RECORDING\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<armsim::ArmWorld> world = armsim::ArmWorld::load(argv[arg], error);
  if (!world) return fail(error), 1;
  const mjModel* m = world->model();
  mjData* d = world->data();
  Recording rec;
  if (!readRecording(argv[arg + 1], m, rec)) return 1;
  if (fromStep >= rec.steps) return fail("--from-step is past the recording"), 2;

  const std::size_t joints = rec.qposAddress.size();
  std::vector<double> reached(rec.angles.size());
  auto step = [&](std::size_t s) {
    const double* u = &rec.torques[s * joints];
    double* q = &reached[s * joints];
    for (std::size_t j = 0; j < joints; ++j) {
      q[j] = d->qpos[rec.qposAddress[j]];
      d->qfrc_applied[rec.dofAddress[j]] = u[j];
    }
    mj_step(m, d);
  };
  world->reset();
  for (std::size_t s = 0; s < fromStep; ++s) step(s);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t s = fromStep; s < rec.steps; ++s) step(s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (std::size_t i = 0; i < reached.size(); ++i) {
    if (reached[i] != rec.angles[i]) {
      std::fprintf(stderr,
                   "bench_chain_replay: step %zu: joint %zu at %.17g, the recording has %.17g\n",
                   i / joints, i % joints, reached[i], rec.angles[i]);
      return 1;
    }
  }
  const std::size_t timed = rec.steps - fromStep;
  std::printf("%.1f %zu\n", timed / seconds, timed);
  return 0;
}
