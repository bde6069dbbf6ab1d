// arm-sim: the simulator host. Runs the arm's MuJoCo world with a manager
// inside: the body I/O component named in the configuration is attached to
// the arm's body and driven through its hooks every 1 ms step, and the
// components on the simulation-synchronised context run one cycle per step.
#include <ExitCodes.h>

#include <cmath>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <RegularFile.h>

#include "ArmSimOptions.h"
#include "LiveView.h"
#include "ManagerSession.h"
#include "OffscreenRenderer.h"
#include "RealtimePacer.h"
#include "RunReport.h"
#include "SimulationRun.h"
#include "StatusLine.h"
#include "ViewControl.h"

namespace {

using namespace armsim;

volatile std::sig_atomic_t g_stopRequested = 0;
void requestStop(int) { g_stopRequested = 1; }

// Ctrl-C and SIGTERM end the run cleanly. A standard output that closes
// (arm-sim ... | head) fails its writes instead of killing the process, so
// the run, its recording and its picture are finished all the same.
void installSignalHandlers() {
  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);
  std::signal(SIGPIPE, SIG_IGN);
}

int report(int exitCode, const std::string& message) {
  std::cerr << "arm-sim: " << message << "\n";
  return exitCode;
}

// Steps until the duration is reached, a stop is requested, the window is
// closed or the run fails; the exit status of the loop. Drawing is the
// view's own thread's business: the loop only hands it the state.
int runSteps(SimulationRun& run, const ArmSimOptions& options, RealtimePacer& pacer,
             ViewControl* view, WallClock::time_point wallStart) {
  const long totalSteps =
      options.duration > 0 ? std::lround(options.duration / run.world().timeStep()) : -1;
  // Log lines and the trace above the progress line, on a terminal only.
  StatusLine status;
  const bool progressShown = options.progress && status.start();
  ProgressLine progress(status);
  FactorMeter meter;
  pacer.start(run.time(), wallStart);
  int exitCode = armexit::kExitOk;
  while (!g_stopRequested && (totalSteps < 0 || run.steps() < totalSteps)) {
    if (view) {
      if (!view->handleEvents()) {
        exitCode = report(run.failure().exitCode, run.failure().message);
        break;
      }
      if (view->closed()) {
        if (!view->failure().empty()) exitCode = report(armexit::kExitFailure, view->failure());
        break;  // the window was closed
      }
      if (run.paused()) {
        meter.clear();
        continue;
      }
    }
    if (!run.step()) {
      exitCode = report(run.failure().exitCode, run.failure().message);
      break;
    }
    if (view) {
      view->setAchievedFactor(meter.factor());
      view->offer();
    }
    auto now = WallClock::now();
    if (options.realtime) {
      const auto due = pacer.due(run.time(), now);
      if (due > now) std::this_thread::sleep_until(due);
      now = std::max(now, due);
    }
    meter.add(now, run.time());
    if (progressShown) progress.update(run.time(), meter.factor());
  }
  if (progressShown) progress.finish(run.time(), meter.factor());
  status.stop();
  return exitCode;
}

// The outputs written only at the end: a path that cannot take them is
// said before the run, not after it.
bool outputsWritable(const ArmSimOptions& options, std::string& error) {
  for (const auto& output : {std::make_pair("picture", options.picture),
                             std::make_pair("view snapshot", options.viewSnapshot)}) {
    if (output.second.empty()) continue;
    armfiles::ReplacingFile probe;
    if (!probe.open(output.second, error)) {
      error = std::string(output.first) + ": " + error;
      return false;
    }
    probe.abandon();
  }
  return true;
}

bool writePicture(ArmWorld& world, const std::string& path, std::string& error) {
  auto renderer = OffscreenRenderer::create(world.model(), 640, 480, error);
  return renderer && renderer->renderToPng(world.data(), path, error);
}

// Closes the run, then the window's snapshot and the picture; keeps the
// first failure's exit status.
int endRun(SimulationRun& run, std::unique_ptr<LiveView> view, std::unique_ptr<ViewControl> control,
           const ArmSimOptions& options, int exitCode, RunSummary& summary) {
  auto keepFirst = [&exitCode](int code) {
    if (exitCode == armexit::kExitOk) exitCode = code;
  };
  std::string error;
  if (!run.finish(error)) keepFirst(report(armexit::kExitFailure, error));
  if (control && !options.viewSnapshot.empty() &&
      !control->saveSnapshot(options.viewSnapshot, error))
    keepFirst(report(armexit::kExitFailure, "view snapshot: " + error));
  control.reset();
  view.reset();
  bool pictureWritten = false;
  if (!options.picture.empty()) {
    pictureWritten = writePicture(run.world(), options.picture, error);
    if (!pictureWritten) keepFirst(report(armexit::kExitFailure, "picture: " + error));
  }
  summary.joints = run.jointNames();
  summary.startAngles = run.startAngles();
  summary.endAngles = run.angles();
  summary.steps = run.steps();
  summary.clampedSteps = run.world().clampedSteps();
  for (int j = 0; j < run.world().numJoints(); ++j)
    summary.clampedByJoint.push_back(run.world().clampedSteps(j));
  summary.simulatedTime = run.time();
  summary.recording = options.record;
  if (pictureWritten && exitCode == armexit::kExitOk) summary.picture = options.picture;
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  installSignalHandlers();
  ArmSimOptions options;
  std::vector<std::string> managerArgs;
  std::string error;
  switch (parseArmSimOptions(argc, argv, options, managerArgs, error)) {
    case ParseResult::Help:
      std::cout << armSimUsage();
      return armexit::kExitOk;
    case ParseResult::Error:
      return report(armexit::kExitUsage, error + " (see arm-sim --help)");
    case ParseResult::Run:
      break;
  }

  ManagerSession session(managerArgs);
  if (!session.ok()) return report(armexit::kExitUsage, session.error());
  session.manager().acceptConfigRoot("arm_sim", armSimKeys());
  if (!applyConfig(session.manager().getConfig(), options, error))
    return report(armexit::kExitUsage, error);
  if (!outputsWritable(options, error)) return report(armexit::kExitFailure, error);

  SimulationRun::Failure failure;
  std::unique_ptr<SimulationRun> run = SimulationRun::start(session.manager(), options, failure);
  if (!run) return report(failure.exitCode, failure.message);
  std::unique_ptr<LiveView> view;
  if (options.view) {
    LiveView::Settings settings;
    settings.frameRate = options.viewFrameRate;
    if (!(view = LiveView::open(run->world().model(), settings, error)))
      return report(armexit::kExitFailure, error);
  }
  RealtimePacer pacer;
  std::unique_ptr<ViewControl> control;
  if (view) control = std::make_unique<ViewControl>(*view, *run, pacer, options.realtime);

  if (options.startOnCommand) {
    const std::string port = std::string(run->bodyIo().getInstanceName()) + ".u";
    if (!run->hasCommandPort())
      return report(armexit::kExitUsage,
                    "arm_sim.start_on_command: the body I/O has no command port " + port);
    std::cerr << "arm-sim: holding the simulation at t = 0 until the first command on " << port
              << " (Ctrl-C ends)" << std::endl;
    while (!g_stopRequested && !run->commandPending())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const WallClock::time_point wallStart = WallClock::now();
  int exitCode = runSteps(*run, options, pacer, control.get(), wallStart);
  RunSummary summary;
  summary.wallTime = std::chrono::duration<double>(WallClock::now() - wallStart).count();
  exitCode = endRun(*run, std::move(view), std::move(control), options, exitCode, summary);
  run.reset();
  session.shutdown();  // the components' last trace comes before the table
  if (options.summary) printSummary(summary);
  return exitCode;
}
