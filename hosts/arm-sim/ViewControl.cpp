/*
 * Turns the window's requests into calls on the run and the pacer, and copies the run's state into
 * one ViewState for the view. Requests go from handleEvents() through carryOut(), and publish()
 * then shows their result. After a step the host calls offer() instead. Both refill state_ first,
 * as does saveSnapshot(), so the view gets current values.
 */
#include "ViewControl.h"

#include <cstdio>

namespace armsim {

ViewControl::ViewControl(LiveView& view, SimulationRun& run, RealtimePacer& pacer, bool realtime)
    : view_(view), run_(run), pacer_(pacer) {
  state_.realtime = realtime;
}

bool ViewControl::handleEvents() {
  // Paused, nothing else needs the thread: wait for the user.
  view_.handleEvents(requests_, run_.paused() ? 0.05 : 0.0);
  bool ok = true;
  // Once a request fails, the short circuit skips those behind it, and the clear below drops them.
  for (ViewRequest request : requests_) ok = ok && carryOut(request);
  // While paused the host loop takes no step and so makes no offer; this is how the view learns of
  // a pause or a changed factor.
  if (!requests_.empty()) publish();
  requests_.clear();
  return ok;
}

bool ViewControl::carryOut(ViewRequest request) {
  char text[96];
  const auto now = RealtimePacer::Clock::now();
  switch (request) {
    case ViewRequest::TogglePause:
      if (run_.paused()) {
        run_.resume();
        // Wall time went on while simulated time stood still, so pacing starts afresh from the
        // present pair.
        pacer_.start(run_.time(), now);
        std::snprintf(text, sizeof text, "resumed at %.3f s", run_.time());
      } else {
        run_.pause();
        std::snprintf(text, sizeof text, "paused at %.3f s (space resumes)", run_.time());
      }
      say(text);
      return true;
    case ViewRequest::Restart:
      if (!run_.restart()) return false;
      ++state_.runNumber;
      pacer_.start(run_.time(), now);
      say("restarted from the initial pose");
      return true;
    case ViewRequest::Slower:
    case ViewRequest::Faster:
      if (!state_.realtime) {
        say("the real-time factor applies to realtime pacing (--realtime)");
        return true;
      }
      pacer_.setFactor(pacer_.factor() * (request == ViewRequest::Faster ? 2.0 : 0.5), run_.time(),
                       now);
      std::snprintf(text, sizeof text, "real-time factor %gx", pacer_.factor());
      say(text);
      return true;
  }
  return true;
}

// Leaves realtime, runNumber and achievedFactor alone: the constructor, carryOut() and
// setAchievedFactor() set those.
void ViewControl::fillState() {
  const ArmWorld& world = run_.world();
  const StepTaps& taps = run_.taps();
  state_.time = world.time();
  state_.qpos.assign(world.data()->qpos, world.data()->qpos + world.model()->nq);
  state_.axes = taps.analog.value;
  state_.hasButtons = taps.buttons.connected;
  state_.buttons = taps.buttons.value;
  state_.command = taps.command.value;
  state_.paused = run_.paused();
  state_.targetFactor = pacer_.factor();
}

void ViewControl::offer() {
  fillState();
  view_.offer(state_);
}

void ViewControl::publish() {
  fillState();
  view_.publish(state_);
}

bool ViewControl::saveSnapshot(const std::string& path, std::string& error) {
  fillState();
  return view_.saveSnapshot(state_, path, error);
}

void ViewControl::say(const std::string& text) const {
  // A line of its own: the status line keeps the progress line under it.
  std::fprintf(stderr, "arm-sim: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace armsim
