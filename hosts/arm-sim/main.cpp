// arm-sim: the simulator host. Runs the arm's MuJoCo world with a manager
// inside: the body I/O component named in the configuration is attached to
// the arm's body and driven through its hooks every 1 ms step, and the
// components on the simulation-synchronised context run one cycle per step.
#include <rtm/Manager.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cnoid/BodyIoRTC>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "ArmSimOptions.h"
#include "ArmWorld.h"
#include "CsvRecorder.h"
#include "JoystickFeeder.h"
#include "LiveView.h"
#include "OffscreenRenderer.h"
#include "RealtimePacer.h"
#include "WorldControllerIO.h"

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;
void requestStop(int) { g_stopRequested = 1; }

// What the manager's init proc needs: it runs inside activateManager, after
// the modules are loaded and before the components it precreates, so the
// body I/O component and its ports exist by the time preconnect runs.
struct BodyIoSetup {
  armsim::WorldControllerIO* io = nullptr;
  std::string args;
  cnoid::BodyIoRTC* component = nullptr;
  std::string error;
};
BodyIoSetup* g_setup = nullptr;

void createBodyIo(RTC::Manager* manager) {
  BodyIoSetup& setup = *g_setup;
  RTC::RTObject_impl* rtc = manager->createComponent(setup.args.c_str());
  if (rtc == nullptr) {
    setup.error = "cannot create the body I/O component: " + manager->lastError();
    return;
  }
  setup.component = dynamic_cast<cnoid::BodyIoRTC*>(rtc);
  if (setup.component == nullptr) {
    setup.error = std::string(rtc->getInstanceName()) + " is not a body I/O component";
    return;
  }
  if (setup.component->onInitialize(setup.io->body()) != RTC::RTC_OK &&
      !setup.component->initializeIO(setup.io))
    setup.error = std::string(rtc->getInstanceName()) + ": initializeIO failed";
}

double degrees(double rad) { return rad * 180.0 / M_PI; }

}  // namespace

int main(int argc, char** argv) {
  armsim::ArmSimOptions options;
  std::string error;
  std::vector<std::string> managerArgs;
  switch (armsim::parseArmSimOptions(argc, argv, options, managerArgs, error)) {
    case armsim::ParseResult::Help:
      std::cout << armsim::armSimUsage();
      return 0;
    case armsim::ParseResult::Error:
      std::cerr << "arm-sim: " << error << "\n(see arm-sim --help)\n";
      return 2;
    case armsim::ParseResult::Run:
      break;
  }

  std::vector<char*> margv;
  for (std::string& a : managerArgs) margv.push_back(a.data());
  margv.push_back(nullptr);
  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(margv.size()) - 1, margv.data());
  if (manager == nullptr) {
    std::cerr << "arm-sim: " << RTC::Manager::initError() << "\n";
    return 2;
  }
  coil::Properties& config = manager->getConfig();
  // Embedded, the components run in lockstep with the physics unless the
  // configuration says otherwise.
  if (config.getNode("exec_cxt.periodic.type").getValue().empty())
    config.setProperty("exec_cxt.periodic.type", "SimulationExecutionContext");
  if (!armsim::applyConfig(config, options, error)) {
    std::cerr << "arm-sim: " << error << "\n";
    manager->shutdown();
    return 2;
  }

  std::unique_ptr<armsim::ArmWorld> world = armsim::ArmWorld::load(options.model, error);
  if (!world) {
    std::cerr << "arm-sim: " << error << "\n";
    manager->shutdown();
    return 1;
  }
  armsim::WorldControllerIO io(*world, "", std::cerr);

  std::unique_ptr<armsim::JoystickFeeder> feeder;
  if (!options.joystickScript.empty()) {
    feeder = armsim::JoystickFeeder::open(options.joystickScript, options.joystickDevice, error);
    if (!feeder) {
      std::cerr << "arm-sim: " << error << "\n";
      manager->shutdown();
      return 2;
    }
    feeder->announce();
  }

  BodyIoSetup setup;
  setup.io = &io;
  setup.args = options.bodyIo;
  if (setup.args.find("exec_cxt.periodic.type") == std::string::npos)
    setup.args += std::string(setup.args.find('?') == std::string::npos ? "?" : "&") +
                  "exec_cxt.periodic.type=SimulationExecutionContext";
  g_setup = &setup;
  manager->setModuleInitProc(createBodyIo);
  const bool activated = manager->activateManager();
  g_setup = nullptr;
  if (!setup.error.empty() || !activated) {
    std::cerr << "arm-sim: " << (setup.error.empty() ? manager->lastError() : setup.error) << "\n";
    manager->shutdown();
    return 1;
  }
  cnoid::BodyIoRTC* bodyIo = setup.component;

  // One run.
  if (!bodyIo->initializeSimulation(&io)) {
    std::cerr << "arm-sim: " << bodyIo->getInstanceName()
              << " could not start the run (see above)\n";
    manager->shutdown();
    return 1;
  }
  bodyIo->startSimulation();
  manager->activate(bodyIo->getInstanceName());

  armsim::CsvRecorder recorder;
  if (!options.record.empty() && !recorder.open(options.record, *world->body(), error)) {
    std::cerr << "arm-sim: " << error << "\n";
    manager->shutdown();
    return 1;
  }
  std::unique_ptr<armsim::LiveView> view;
  if (options.view) {
    armsim::LiveView::Settings viewSettings;
    viewSettings.frameRate = options.viewFrameRate;
    view = armsim::LiveView::open(world->model(), viewSettings, error);
    if (!view) {
      std::cerr << "arm-sim: " << error << "\n";
      manager->shutdown();
      return 1;
    }
  }

  std::signal(SIGINT, requestStop);
  std::signal(SIGTERM, requestStop);

  cnoid::Body* body = world->body();
  world->copyStateToBody();
  std::vector<double> startAngles;
  for (int j = 0; j < body->numJoints(); ++j) startAngles.push_back(body->joint(j)->q());

  RTC::SimulationExecutionContext& context = manager->simulationContext();
  const long totalSteps =
      options.duration > 0 ? std::lround(options.duration / world->timeStep()) : -1;
  const auto wallStart = std::chrono::steady_clock::now();
  armsim::RealtimePacer pacer;
  pacer.start(world->time(), wallStart);
  armsim::ViewState viewState;
  viewState.realtime = options.realtime;
  std::vector<armsim::ViewRequest> requests;
  std::vector<RTC::ExecutionContextBase*> pausedContexts;
  bool paused = false;
  auto lastProgress = wallStart;
  long steps = 0;
  int exitCode = 0;
  auto publishView = [&] {
    viewState.time = world->time();
    viewState.qpos.assign(world->data()->qpos, world->data()->qpos + world->model()->nq);
    viewState.paused = paused;
    viewState.targetFactor = pacer.factor();
    view->publish(viewState);
  };
  auto say = [&](const std::string& text) {
    std::fprintf(stderr, "\r%-60s\n", ("arm-sim: " + text).c_str());
  };
  while (!g_stopRequested && (totalSteps < 0 || steps < totalSteps)) {
    if (view) {
      view->handleEvents(requests, paused ? 0.05 : 0.0);
      if (view->closed()) break;
      for (armsim::ViewRequest request : requests) {
        const auto now = std::chrono::steady_clock::now();
        char text[96];
        switch (request) {
          case armsim::ViewRequest::TogglePause:
            paused = !paused;
            if (paused) {
              // Components on contexts of their own stop with the physics.
              for (RTC::RTObject_impl* c : manager->getComponents()) {
                RTC::ExecutionContextBase* ec = c->getExecutionContext(0);
                if (ec && ec != &context && ec->isRunning() &&
                    std::find(pausedContexts.begin(), pausedContexts.end(), ec) ==
                        pausedContexts.end()) {
                  ec->stop();
                  pausedContexts.push_back(ec);
                }
              }
            } else {
              for (RTC::ExecutionContextBase* ec : pausedContexts) ec->start();
              pausedContexts.clear();
              pacer.start(world->time(), now);
            }
            std::snprintf(text, sizeof text, "%s at %.3f s%s", paused ? "paused" : "resumed",
                          world->time(), paused ? " (space resumes)" : "");
            say(text);
            break;
          case armsim::ViewRequest::Restart: {
            bodyIo->stopSimulation();
            context.deactivateAndWait(bodyIo, 1.0);
            world->reset();
            if (feeder) feeder->rewind();
            if (recorder.isOpen() &&
                !(recorder.close(error) && recorder.open(options.record, *body, error))) {
              std::cerr << "\narm-sim: " << error << "\n";
              exitCode = 1;
              g_stopRequested = 1;
              break;
            }
            if (!bodyIo->initializeSimulation(&io)) {
              std::cerr << "\narm-sim: " << bodyIo->getInstanceName()
                        << " could not start the run again (see above)\n";
              exitCode = 1;
              g_stopRequested = 1;
              break;
            }
            bodyIo->startSimulation();
            context.activateComponent(bodyIo);
            steps = 0;
            ++viewState.runNumber;
            pacer.start(world->time(), now);
            say("restarted from the initial pose");
            break;
          }
          case armsim::ViewRequest::Slower:
          case armsim::ViewRequest::Faster:
            if (!options.realtime) {
              say("the real-time factor applies to realtime pacing (--realtime)");
              break;
            }
            pacer.setFactor(pacer.factor() * (request == armsim::ViewRequest::Faster ? 2 : 0.5),
                            world->time(), now);
            std::snprintf(text, sizeof text, "real-time factor %gx", pacer.factor());
            say(text);
            break;
        }
      }
      requests.clear();
      if (paused || g_stopRequested) {
        publishView();
        continue;
      }
    }

    world->copyStateToBody();
    if (feeder && !feeder->feedUntil(world->time(), error)) {
      std::cerr << "\narm-sim: " << error << "\n";
      exitCode = 1;
      break;
    }
    bodyIo->inputFromSimulator();
    context.tick();
    bodyIo->outputToSimulator();
    world->applyTorques();
    if (recorder.isOpen()) recorder.record(world->time());
    if (!world->step(error)) {
      std::cerr << "\narm-sim: " << error << "\n";
      exitCode = 3;
      break;
    }
    ++steps;
    if (view) publishView();

    auto now = std::chrono::steady_clock::now();
    if (options.realtime) {
      const auto due = pacer.due(world->time(), now);
      if (due > now) std::this_thread::sleep_until(due);
    }
    if (options.progress && now - lastProgress > std::chrono::milliseconds(500)) {
      lastProgress = now;
      const double wall = std::chrono::duration<double>(now - wallStart).count();
      std::fprintf(stderr, "\rsimulated %8.3f s   real-time factor %6.2fx", world->time(),
                   wall > 0 ? world->time() / wall : 0.0);
      std::fflush(stderr);
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  if (options.progress)
    std::fprintf(stderr, "\rsimulated %8.3f s   real-time factor %6.2fx\n", world->time(),
                 wall > 0 ? world->time() / wall : 0.0);
  for (RTC::ExecutionContextBase* ec : pausedContexts) ec->start();

  bodyIo->stopSimulation();
  if (view && !options.viewSnapshot.empty()) {
    viewState.time = world->time();
    viewState.qpos.assign(world->data()->qpos, world->data()->qpos + world->model()->nq);
    if (!view->saveSnapshot(viewState, options.viewSnapshot, error)) {
      std::cerr << "arm-sim: view snapshot: " << error << "\n";
      exitCode = exitCode ? exitCode : 1;
    }
  }
  view.reset();
  world->copyStateToBody();
  std::vector<double> endAngles;
  for (int j = 0; j < body->numJoints(); ++j) endAngles.push_back(body->joint(j)->q());

  if (recorder.isOpen() && !recorder.close(error)) {
    std::cerr << "arm-sim: " << error << "\n";
    exitCode = exitCode ? exitCode : 1;
  }
  if (!options.picture.empty()) {
    auto renderer = armsim::OffscreenRenderer::create(world->model(), 640, 480, error);
    if (!renderer || !renderer->renderToPng(world->data(), options.picture, error)) {
      std::cerr << "arm-sim: picture: " << error << "\n";
      exitCode = exitCode ? exitCode : 1;
    }
  }
  manager->shutdown();

  if (options.summary) {
    std::printf("\n%-14s %12s %12s %12s\n", "joint", "start (deg)", "end (deg)", "moved (deg)");
    for (int j = 0; j < body->numJoints(); ++j)
      std::printf("%-14s %12.2f %12.2f %+12.2f\n", body->joint(j)->name().c_str(),
                  degrees(startAngles[j]), degrees(endAngles[j]),
                  degrees(endAngles[j] - startAngles[j]));
    std::printf("%ld steps, %.3f s simulated in %.3f s (real-time factor %.2fx)\n", steps,
                world->time(), wall, wall > 0 ? world->time() / wall : 0.0);
    if (!options.record.empty()) std::printf("recording: %s\n", options.record.c_str());
    if (!options.picture.empty() && exitCode == 0)
      std::printf("picture:   %s\n", options.picture.c_str());
    std::fflush(stdout);
  }
  return exitCode;
}
