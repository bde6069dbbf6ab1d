#include "LiveView.h"

#include "OffscreenRenderer.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace armsim {

struct LiveView::State {
  ArmWorld* world = nullptr;
  GLFWwindow* window = nullptr;
  mjvScene scene;
  mjrContext context;
  mjvOption option;
  mjvCamera camera;
  bool sceneMade = false;
  bool contextMade = false;

  ~State() {
    if (contextMade) mjr_freeContext(&context);
    if (sceneMade) mjv_freeScene(&scene);
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }
};

LiveView::LiveView(std::unique_ptr<State> state) : state_(std::move(state)) {}
LiveView::~LiveView() = default;

std::unique_ptr<LiveView> LiveView::open(ArmWorld& world, std::string& error, int width,
                                         int height) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    error = "no display for the live view (DISPLAY is not set); run without --view, or under Xvfb";
    return nullptr;
  }
  if (!glfwInit()) {
    error = "cannot initialise GLFW for the live view (is the display reachable?)";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->world = &world;
  glfwWindowHint(GLFW_SAMPLES, 4);
  state->window = glfwCreateWindow(width, height, "arm-sim", nullptr, nullptr);
  if (state->window == nullptr) {
    error = "cannot open a window for the live view (no OpenGL on this display?)";
    return nullptr;
  }
  glfwMakeContextCurrent(state->window);
  glfwSwapInterval(0);
  mjv_defaultCamera(&state->camera);
  mjv_defaultOption(&state->option);
  mjv_defaultScene(&state->scene);
  mjr_defaultContext(&state->context);
  mjv_makeScene(world.model(), &state->scene, 2000);
  state->sceneMade = true;
  mjr_makeContext(world.model(), &state->context, mjFONTSCALE_100);
  state->contextMade = true;
  state->camera.type = mjCAMERA_FREE;
  state->camera.lookat[0] = 0.02;
  state->camera.lookat[1] = 0.0;
  state->camera.lookat[2] = 0.15;
  state->camera.distance = 0.75;
  state->camera.azimuth = 140.0;
  state->camera.elevation = -22.0;
  return std::unique_ptr<LiveView>(new LiveView(std::move(state)));
}

bool LiveView::draw(std::string& error) {
  State& s = *state_;
  error.clear();
  glfwPollEvents();
  if (glfwWindowShouldClose(s.window)) return false;
  int width = 0, height = 0;
  glfwGetFramebufferSize(s.window, &width, &height);
  mjrRect viewport = {0, 0, width, height};
  mjv_updateScene(s.world->model(), s.world->data(), &s.option, nullptr, &s.camera, mjCAT_ALL,
                  &s.scene);
  mjr_render(viewport, &s.scene, &s.context);
  char text[64];
  std::snprintf(text, sizeof text, "t = %.2f s", s.world->time());
  mjr_overlay(mjFONT_NORMAL, mjGRID_TOPLEFT, viewport, text, nullptr, &s.context);
  glfwSwapBuffers(s.window);
  return true;
}

bool LiveView::snapshot(const std::string& path, std::string& error) {
  State& s = *state_;
  int width = 0, height = 0;
  glfwGetFramebufferSize(s.window, &width, &height);
  mjrRect viewport = {0, 0, width, height};
  mjv_updateScene(s.world->model(), s.world->data(), &s.option, nullptr, &s.camera, mjCAT_ALL,
                  &s.scene);
  mjr_setBuffer(mjFB_WINDOW, &s.context);
  mjr_render(viewport, &s.scene, &s.context);
  RgbImage image;
  image.width = width;
  image.height = height;
  std::vector<unsigned char> bottomUp(static_cast<std::size_t>(width) * height * 3);
  mjr_readPixels(bottomUp.data(), nullptr, viewport, &s.context);
  image.pixels.resize(bottomUp.size());
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y)
    std::copy_n(&bottomUp[(height - 1 - y) * row], row, &image.pixels[y * row]);
  glfwSwapBuffers(s.window);
  return writePng(path, image, error);
}

}  // namespace armsim
