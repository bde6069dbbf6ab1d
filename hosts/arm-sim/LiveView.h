// A window that shows the arm as it moves: MuJoCo's renderer in a GLFW
// window, drawn on a thread of its own so that drawing never holds the
// simulation back. The run offers its state after each step; the view
// draws the latest one at its frame rate and drops the rest. Window events
// are handled on the main thread (GLFW requires it): mouse input moves the
// camera, keys become requests that the run carries out.
#ifndef ARMSIM_LIVEVIEW_H
#define ARMSIM_LIVEVIEW_H

#include <mujoco/mujoco.h>

#include <memory>
#include <string>
#include <vector>

#include "ViewState.h"

namespace armsim {

class LiveView {
 public:
  struct Settings {
    int width = 800;
    int height = 600;
    // Frames per second at most; never more than the display refreshes.
    double frameRate = 60.0;
  };

  // Main thread. Null with error set when there is no display or no
  // OpenGL. The model must outlive the view.
  static std::unique_ptr<LiveView> open(const mjModel* model, const Settings& settings,
                                        std::string& error);
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;
  ~LiveView();

  // For the state after each step. Never waits: while the renderer is
  // taking the previous state this one is dropped, and the next step's is
  // shown instead.
  void offer(const ViewState& state);
  // For a state that has to be shown (paused, restarted): waits for the
  // renderer to finish taking the previous one, a copy's time.
  void publish(const ViewState& state);
  // Main thread. Handles the window's pending events (at most every few
  // milliseconds; waiting up to waitSeconds for one when that is positive,
  // as a paused run does) and appends the user's requests.
  void handleEvents(std::vector<ViewRequest>& requests, double waitSeconds = 0.0);
  // The window was closed, or drawing failed (failure() says why).
  bool closed() const;
  std::string failure() const;
  double frameRate() const;

  // Main thread. Draws state, after every input handled so far, and writes
  // what the window shows as a PNG.
  bool saveSnapshot(const ViewState& state, const std::string& path, std::string& error);

 private:
  struct Impl;
  explicit LiveView(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace armsim

#endif
