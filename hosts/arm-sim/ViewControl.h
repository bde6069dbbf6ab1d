// Between a run and its live view: after each step the view is shown the
// run's state and what flowed on the ports; the user's requests from the
// window are carried out on the run and its pacing, each acknowledged with
// one line on standard error.
#ifndef ARMSIM_VIEWCONTROL_H
#define ARMSIM_VIEWCONTROL_H

#include <string>
#include <vector>

#include "LiveView.h"
#include "RealtimePacer.h"
#include "SimulationRun.h"
#include "ViewState.h"

namespace armsim {

class ViewControl {
 public:
  ViewControl(LiveView& view, SimulationRun& run, RealtimePacer& pacer, bool realtime);

  // Handles the window's events (waiting for them while paused) and carries
  // out the requests. False when the run cannot go on (a restart failed:
  // the run's failure() says why).
  bool handleEvents();
  // Shows the run as it is after a step.
  void offer();
  // The real-time factor the overlay shows: the progress line's.
  void setAchievedFactor(double factor) { state_.achievedFactor = factor; }
  bool closed() const { return view_.closed(); }
  // Why the view stopped drawing; empty when it was closed by the user.
  std::string failure() const { return view_.failure(); }
  bool saveSnapshot(const std::string& path, std::string& error);

 private:
  bool carryOut(ViewRequest request);
  void fillState();
  void publish();
  void say(const std::string& text) const;

  LiveView& view_;
  SimulationRun& run_;
  RealtimePacer& pacer_;
  ViewState state_;
  std::vector<ViewRequest> requests_;
};

}  // namespace armsim

#endif
