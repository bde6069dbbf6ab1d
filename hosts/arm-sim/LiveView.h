// A window that shows the arm as it moves: MuJoCo's renderer in a GLFW
// window. Drawing is left to the host's loop; closing the window ends it.
#ifndef ARMSIM_LIVEVIEW_H
#define ARMSIM_LIVEVIEW_H

#include <memory>
#include <string>

#include "ArmWorld.h"

namespace armsim {

class LiveView {
 public:
  // Null with error set when there is no display or no OpenGL.
  static std::unique_ptr<LiveView> open(ArmWorld& world, std::string& error, int width = 800,
                                        int height = 600);
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;
  ~LiveView();

  // Renders the world's current state and handles window events. False
  // when the window was closed (error empty) or rendering failed.
  bool draw(std::string& error);
  // Writes what the window shows now as a PNG.
  bool snapshot(const std::string& path, std::string& error);

 private:
  struct State;
  explicit LiveView(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace armsim

#endif
