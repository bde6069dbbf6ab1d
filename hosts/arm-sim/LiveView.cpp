/*
 * Draws the model in a window from a renderer thread while the main thread handles GLFW's events
 * and hands over states. States pass through published under stateMutex, mouse input through
 * inputs under inputMutex, and dirty tells the renderer that a redraw is due; keys collect in
 * requests, which belongs to the main thread. Stopping, failures and snapshots go through
 * controlMutex and its condition variable. The GL context, scene and camera belong to the renderer
 * once open has started it. Closing stops and joins that thread before the window is destroyed.
 */
#include "LiveView.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "OffscreenRenderer.h"
#include "ViewOverlay.h"

namespace armsim {

namespace {

using Clock = std::chrono::steady_clock;

// Events closer together than this are handled in one go.
constexpr auto kEventInterval = std::chrono::milliseconds(4);
// Two presses of a button within this are a double-click.
constexpr auto kDoubleClick = std::chrono::milliseconds(300);

// Mouse input, handed from the main thread to the renderer, which owns the
// camera and the scene that MuJoCo's camera and selection calls need.
struct MouseInput {
  // The callbacks fill this struct by position, so the order of the fields matters; kind decides
  // which of the later ones are read.
  enum Kind { MOVE, SELECT } kind;
  int action;     // mjMOUSE_* for MOVE
  double dx, dy;  // MOVE: relative to the window's height
  double x, y;    // SELECT: relative position, origin bottom left
};

// GLFW reports errors through one process-wide callback without context.
std::mutex g_glfwErrorMutex;
std::string g_glfwError;
// Both threads call GLFW, so the text is kept under a mutex; each error replaces the one before.
void recordGlfwError(int, const char* text) {
  std::lock_guard<std::mutex> lock(g_glfwErrorMutex);
  g_glfwError = text;
}
// Returns a copy, because a reference would be read after the lock is gone. The text is not
// cleared, so it means something only right after a call that failed.
std::string lastGlfwError() {
  std::lock_guard<std::mutex> lock(g_glfwErrorMutex);
  return g_glfwError;
}

}  // namespace

struct LiveView::Impl {
  // Fixed once open.
  const mjModel* model = nullptr;
  GLFWwindow* window = nullptr;
  Clock::duration framePeriod{};
  double frameRate = 0;
  // Runs parallel to jointNames: the same index in both describes the same joint.
  std::vector<int> jointQpos;  // per hinge or slide joint: its qpos address
  std::vector<std::string> jointNames;

  // Main thread only.
  Clock::time_point lastEvents{};
  std::vector<ViewRequest> requests;
  bool left = false, right = false, middle = false;
  // The pointer as the events tell it: asking the display instead would
  // give where it is now, ahead of the events still to be handled.
  double cursorX = 0, cursorY = 0;
  bool cursorKnown = false;
  int lastPressButton = -1;
  Clock::time_point lastPress{};

  // Shared between the threads.
  std::mutex stateMutex;
  ViewState published;
  // Set with each new published state and cleared when the renderer copies it, so no state is
  // taken twice.
  bool fresh = false;
  std::mutex inputMutex;
  std::vector<MouseInput> inputs;
  std::atomic<bool> help{false};
  std::atomic<bool> dirty{true};
  std::atomic<int> framebufferWidth{0}, framebufferHeight{0};
  // Repeats in atomic form that failure is set, so closed() need not take controlMutex.
  std::atomic<bool> failed{false};

  std::mutex controlMutex;  // guards what follows
  std::condition_variable control;
  bool stopping = false;
  // Set by saveSnapshot and cleared by the renderer once the picture has been dealt with;
  // snapshotDone carries the answer back.
  bool snapshotAsked = false;
  std::string snapshotPath;
  bool snapshotDone = false;
  bool snapshotOk = false;
  std::string snapshotError;
  std::string failure;
  std::thread renderer;

  // The renderer's own.
  mjData* data = nullptr;
  mjvScene scene;
  mjrContext context;
  mjvOption option;
  mjvCamera camera;
  mjvPerturb perturb;
  ViewState current;
  std::deque<Clock::time_point> frames;  // when the last second's frames were drawn
  std::string selectedBody;

  // Also runs when open gives up halfway, so each part is released only if it exists. The renderer
  // must end first: it uses data and the window, and frees its GL objects while its context is
  // current.
  ~Impl() {
    if (renderer.joinable()) {
      {
        // Changed under the lock, so the renderer cannot test the flag, miss the notification and
        // then sleep on.
        std::lock_guard<std::mutex> lock(controlMutex);
        stopping = true;
      }
      control.notify_all();
      renderer.join();
    }
    if (data) mj_deleteData(data);
    if (window) glfwDestroyWindow(window);
    glfwTerminate();
  }

  void fail(const std::string& message) {
    std::lock_guard<std::mutex> lock(controlMutex);
    // The first failure is kept, since later ones may only follow from it.
    if (failure.empty()) failure = message;
    failed = true;
  }

  // ---- main thread: GLFW callbacks ------------------------------------
  static Impl& of(GLFWwindow* w) { return *static_cast<Impl*>(glfwGetWindowUserPointer(w)); }

  void pushInput(const MouseInput& input) {
    std::lock_guard<std::mutex> lock(inputMutex);
    inputs.push_back(input);
    dirty = true;
  }

  static void onKey(GLFWwindow* w, int key, int, int action, int) {
    // Releases and the repeats of a held key are ignored, so holding the space bar toggles the
    // pause once.
    if (action != GLFW_PRESS) return;
    Impl& v = of(w);
    switch (key) {
      case GLFW_KEY_SPACE:
        v.requests.push_back(ViewRequest::TogglePause);
        break;
      case GLFW_KEY_BACKSPACE:
        v.requests.push_back(ViewRequest::Restart);
        break;
      case GLFW_KEY_F1:
        v.help = !v.help;
        v.dirty = true;
        break;
      default:
        break;
    }
  }

  // Brackets by the character typed, so that they work on any layout.
  static void onChar(GLFWwindow* w, unsigned int codepoint) {
    Impl& v = of(w);
    if (codepoint == '[') v.requests.push_back(ViewRequest::Slower);
    if (codepoint == ']') v.requests.push_back(ViewRequest::Faster);
  }

  static void onMouseButton(GLFWwindow* w, int button, int action, int) {
    Impl& v = of(w);
    const bool pressed = action == GLFW_PRESS;
    if (button == GLFW_MOUSE_BUTTON_LEFT) v.left = pressed;
    if (button == GLFW_MOUSE_BUTTON_RIGHT) v.right = pressed;
    if (button == GLFW_MOUSE_BUTTON_MIDDLE) v.middle = pressed;
    // A press can come before any movement; only then is the display asked, so that the first
    // click or drag has a starting point.
    if (!v.cursorKnown) {
      glfwGetCursorPos(w, &v.cursorX, &v.cursorY);
      v.cursorKnown = true;
    }
    if (!pressed) return;
    const auto now = Clock::now();
    // Only the same button counts: presses at 0, 200 and 400 ms select at the second, and the
    // third starts a new pair because lastPressButton is then -1.
    if (button == v.lastPressButton && now - v.lastPress < kDoubleClick) {
      int width = 0, height = 0;
      glfwGetWindowSize(w, &width, &height);
      // Window coordinates start at the top left, so y is turned over: a click at (200, 150) in an
      // 800x600 window becomes (0.25, 0.75).
      if (width > 0 && height > 0)
        v.pushInput({MouseInput::SELECT, mjMOUSE_SELECT, 0, 0, v.cursorX / width,
                     (height - v.cursorY) / height});
      v.lastPressButton = -1;
    } else {
      v.lastPressButton = button;
      v.lastPress = now;
    }
  }

  static void onCursor(GLFWwindow* w, double x, double y) {
    Impl& v = of(w);
    const double dx = x - v.cursorX, dy = y - v.cursorY;
    const bool known = v.cursorKnown;
    // Updated before the early return, so a drag that starts later measures from the latest place
    // and does not jump.
    v.cursorX = x;
    v.cursorY = y;
    v.cursorKnown = true;
    if (!known || (!v.left && !v.right && !v.middle)) return;
    int width = 0, height = 0;
    glfwGetWindowSize(w, &width, &height);
    if (height <= 0) return;
    const bool shift = glfwGetKey(w, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
                       glfwGetKey(w, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS;
    // With several buttons down, right wins over left and left over middle. Shift picks the
    // horizontal variant of moving and turning and has no effect on the zoom.
    const int action = v.right  ? (shift ? mjMOUSE_MOVE_H : mjMOUSE_MOVE_V)
                       : v.left ? (shift ? mjMOUSE_ROTATE_H : mjMOUSE_ROTATE_V)
                                : mjMOUSE_ZOOM;
    // Both distances are divided by the height, so a pixel counts the same in either direction: 60
    // pixels in a window 600 high give 0.1.
    v.pushInput({MouseInput::MOVE, action, dx / height, dy / height, 0, 0});
  }

  // The wheel turned away from the user zooms in.
  static void onScroll(GLFWwindow* w, double, double yoffset) {
    of(w).pushInput({MouseInput::MOVE, mjMOUSE_ZOOM, 0, 0.05 * yoffset, 0, 0});
  }

  // The framebuffer is measured in pixels and can differ from the window's size in screen
  // coordinates, which is what the mouse callbacks divide by.
  static void onFramebufferSize(GLFWwindow* w, int width, int height) {
    Impl& v = of(w);
    v.framebufferWidth = width;
    v.framebufferHeight = height;
    v.dirty = true;
  }

  // The window's contents need restoring, so a frame is drawn even though nothing in the state has
  // changed.
  static void onRefresh(GLFWwindow* w) { of(w).dirty = true; }

  // ---- the renderer ---------------------------------------------------
  void render() {
    glfwMakeContextCurrent(window);
    // glfwMakeContextCurrent returns nothing, so success is checked by asking which context is
    // current.
    if (glfwGetCurrentContext() != window) {
      fail("cannot draw into the live view's window from its drawing thread: " + lastGlfwError());
      // The thread stays to answer saveSnapshot, which would otherwise wait for snapshotDone
      // without end.
      refuseSnapshots();
      return;
    }
    mjv_defaultOption(&option);
    mjv_defaultScene(&scene);
    mjr_defaultContext(&context);
    mjv_defaultPerturb(&perturb);
    mjv_makeScene(model, &scene, 2000);
    mjr_makeContext(model, &context, mjFONTSCALE_100);

    Clock::time_point next = Clock::now();
    std::unique_lock<std::mutex> lock(controlMutex);
    while (!stopping) {
      // Sleeps until the next frame is due, or less when a snapshot or the end is asked for; the
      // lock is free meanwhile.
      control.wait_until(lock, next, [&] { return stopping || snapshotAsked; });
      if (stopping) break;
      // Copied under the lock, because a request may arrive while a plain frame is being drawn; it
      // then stays set and the next round serves it at once.
      const bool snapshot = snapshotAsked;
      const std::string path = snapshotPath;
      if (!snapshot && Clock::now() < next) continue;
      lock.unlock();

      // The state comes before the inputs, since a selection has to hit the arm where the new
      // state puts it.
      takeState();
      handleInputs();
      bool ok = true;
      std::string error;
      // A snapshot is drawn whether or not something changed, and leaves dirty as it was, because
      // the exchange is then not evaluated.
      if (snapshot || dirty.exchange(false)) {
        draw();
        // Read before the swap, after which the contents of the back buffer are undefined.
        if (snapshot) ok = writeWindow(path, error);
        glfwSwapBuffers(window);
      }
      while (next <= Clock::now()) next += framePeriod;  // drop the frames missed

      lock.lock();
      if (snapshot) {
        snapshotAsked = false;
        snapshotDone = true;
        snapshotOk = ok;
        snapshotError = error;
        control.notify_all();
      }
    }
    lock.unlock();
    // The GL objects have to go while the context is still current in this thread; giving the
    // context up afterwards lets the main thread destroy the window.
    mjr_freeContext(&context);
    mjv_freeScene(&scene);
    glfwMakeContextCurrent(nullptr);
  }

  // Without a context: answers snapshot requests until the view closes.
  void refuseSnapshots() {
    std::unique_lock<std::mutex> lock(controlMutex);
    while (!stopping) {
      control.wait(lock, [&] { return stopping || snapshotAsked; });
      if (!snapshotAsked) continue;
      snapshotAsked = false;
      snapshotDone = true;
      snapshotOk = false;
      snapshotError = failure;
      control.notify_all();
    }
  }

  void takeState() {
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      // Leaves dirty alone, so an unchanged state causes no drawing.
      if (!fresh) return;
      current = published;
      fresh = false;
    }
    dirty = true;
  }

  // Only positions and time come from the run; mj_forward derives the body poses from them in the
  // renderer's own mjData, apart from the simulation's. The smaller of the two sizes bounds the
  // copy.
  void updateData() {
    const std::size_t n = std::min<std::size_t>(current.qpos.size(), model->nq);
    std::copy_n(current.qpos.begin(), n, data->qpos);
    data->time = current.time;
    mj_forward(model, data);
  }

  void handleInputs() {
    std::vector<MouseInput> taken;
    {
      std::lock_guard<std::mutex> lock(inputMutex);
      // Swapped out, so the main thread can be held up only for the exchange, and the inputs keep
      // the order they came in.
      taken.swap(inputs);
    }
    if (taken.empty()) return;
    // One update serves the whole batch; draw builds the scene again with the camera as moved
    // here.
    updateData();
    mjv_updateScene(model, data, &option, &perturb, &camera, mjCAT_ALL, &scene);
    for (const MouseInput& in : taken) {
      if (in.kind == MouseInput::MOVE) {
        mjv_moveCamera(model, in.action, in.dx, in.dy, &scene, &camera);
        continue;
      }
      const int width = framebufferWidth, height = framebufferHeight;
      if (width <= 0 || height <= 0) continue;
      mjtNum point[3];
      int geom = -1, skin = -1;
      const int body = mjv_select(model, data, &option, static_cast<mjtNum>(width) / height, in.x,
                                  in.y, &scene, point, &geom, &skin);
      // mjv_select gives -1 where nothing was hit, and body 0 is the world, so both clear the
      // selection.
      perturb.select = body > 0 ? body : 0;
      if (body > 0) {
        // The camera then turns about the point that was hit, not about the body's centre.
        for (int i = 0; i < 3; ++i) camera.lookat[i] = point[i];
        const char* name = mj_id2name(model, mjOBJ_BODY, body);
        selectedBody = name ? name : "body " + std::to_string(body);
      } else {
        selectedBody.clear();
      }
    }
  }

  void draw() {
    updateData();
    const mjrRect viewport = {0, 0, framebufferWidth.load(), framebufferHeight.load()};
    mjv_updateScene(model, data, &option, &perturb, &camera, mjCAT_ALL, &scene);
    mjr_setBuffer(mjFB_WINDOW, &context);
    mjr_render(viewport, &scene, &context);

    std::vector<JointReading> joints;
    for (std::size_t j = 0; j < jointQpos.size(); ++j)
      joints.push_back({jointNames[j], data->qpos[jointQpos[j]]});
    const Clock::time_point now = Clock::now();
    // Added before the old ones are dropped, so the deque has a front to look at. The count of
    // what remains is the rate: 60 frames kept over the last second give 60.
    frames.push_back(now);
    while (now - frames.front() > std::chrono::seconds(1)) frames.pop_front();
    ViewFacts facts;
    facts.achievedFactor = current.achievedFactor;  // the progress line's figure
    // Known once a second's worth has been drawn.
    if (now - frames.front() > std::chrono::milliseconds(900))
      facts.framesPerSecond = frames.size();
    facts.frameRate = frameRate;
    facts.selectedBody = selectedBody;
    facts.help = help;
    const OverlayText text = makeOverlay(current, joints, facts);
    auto put = [&](int grid, const OverlayBlock& block) {
      if (!block.titles.empty())
        mjr_overlay(mjFONT_NORMAL, grid, viewport, block.titles.c_str(), block.values.c_str(),
                    &context);
    };
    put(mjGRID_TOPLEFT, text.status);
    put(mjGRID_TOPRIGHT, text.operator_);
    put(mjGRID_BOTTOMLEFT, text.joints);
    put(mjGRID_BOTTOMRIGHT, text.help);
  }

  // Expects the frame just drawn and not yet swapped. OpenGL's rows run from the bottom, so with 3
  // rows, row 0 of the image comes from row 2. A framebuffer without area gives an empty image,
  // which writePng refuses.
  bool writeWindow(const std::string& path, std::string& error) {
    const int width = framebufferWidth, height = framebufferHeight;
    const mjrRect viewport = {0, 0, width, height};
    std::vector<unsigned char> bottomUp(static_cast<std::size_t>(width) * height * 3);
    mjr_readPixels(bottomUp.data(), nullptr, viewport, &context);
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(bottomUp.size());
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
      std::copy_n(&bottomUp[(height - 1 - y) * row], row, &image.pixels[y * row]);
    return writePng(path, image, error);
  }
};

LiveView::LiveView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs it to be for the deletion.
LiveView::~LiveView() = default;

std::unique_ptr<LiveView> LiveView::open(const mjModel* model, const Settings& settings,
                                         std::string& error) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    error = "no display for the live view (DISPLAY is not set); run without --view, or under Xvfb";
    return nullptr;
  }
  // Written as a negation so that NaN is refused too.
  if (!(settings.frameRate > 0)) {
    error = "the live view's frame rate must be positive";
    return nullptr;
  }
  glfwSetErrorCallback(recordGlfwError);
  if (!glfwInit()) {
    error =
        "cannot initialise GLFW for the live view (is the display reachable?): " + lastGlfwError();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  Impl& v = *impl;
  v.model = model;
  glfwWindowHint(GLFW_SAMPLES, 4);
  v.window = glfwCreateWindow(settings.width, settings.height, "arm-sim", nullptr, nullptr);
  if (v.window == nullptr) {
    error =
        "cannot open a window for the live view (no OpenGL on this display?): " + lastGlfwError();
    // Dropping impl here ends GLFW as well, so the error text is fetched first.
    return nullptr;
  }
  // 120 frames asked for on a 60 Hz display become 60; a display that reports no rate leaves the
  // setting as it is.
  double rate = settings.frameRate;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
      if (mode->refreshRate > 0) rate = std::min(rate, static_cast<double>(mode->refreshRate));
  v.frameRate = rate;
  v.framePeriod =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / rate));

  for (int j = 0; j < model->njnt; ++j) {
    // These two kinds have a single number in qpos; free and ball joints take 7 and 4 and would
    // not fit one reading.
    if (model->jnt_type[j] != mjJNT_HINGE && model->jnt_type[j] != mjJNT_SLIDE) continue;
    const char* name = mj_id2name(model, mjOBJ_JOINT, j);
    v.jointQpos.push_back(model->jnt_qposadr[j]);
    v.jointNames.push_back(name ? name : "joint " + std::to_string(j));
  }
  v.data = mj_makeData(model);
  mjv_defaultCamera(&v.camera);
  v.camera.type = mjCAMERA_FREE;
  v.camera.lookat[0] = 0.02;
  v.camera.lookat[1] = 0.0;
  v.camera.lookat[2] = 0.15;
  v.camera.distance = 0.75;
  v.camera.azimuth = 140.0;
  v.camera.elevation = -22.0;

  int width = 0, height = 0;
  // The size callback reports only later changes, so the first size is fetched here.
  glfwGetFramebufferSize(v.window, &width, &height);
  v.framebufferWidth = width;
  v.framebufferHeight = height;
  // Impl lives on the heap, so this address still holds after impl is moved into the LiveView. The
  // callbacks reach the view through it, so it is set before they are installed.
  glfwSetWindowUserPointer(v.window, &v);
  glfwSetKeyCallback(v.window, Impl::onKey);
  glfwSetCharCallback(v.window, Impl::onChar);
  glfwSetMouseButtonCallback(v.window, Impl::onMouseButton);
  glfwSetCursorPosCallback(v.window, Impl::onCursor);
  glfwSetScrollCallback(v.window, Impl::onScroll);
  glfwSetFramebufferSizeCallback(v.window, Impl::onFramebufferSize);
  glfwSetWindowRefreshCallback(v.window, Impl::onRefresh);

  // The renderer owns the GL context from here on. It sets up MuJoCo's
  // context (a good part of a second with a software renderer) while the
  // run goes on.
  glfwMakeContextCurrent(v.window);
  // Swaps do not wait for the display; framePeriod sets the pace. The setting applies to the
  // current context, which is therefore taken for a moment and given up again, as it can be
  // current in only one thread at a time.
  glfwSwapInterval(0);
  glfwMakeContextCurrent(nullptr);
  v.renderer = std::thread([&v] { v.render(); });
  return std::unique_ptr<LiveView>(new LiveView(std::move(impl)));
}

void LiveView::offer(const ViewState& state) {
  Impl& v = *impl_;
  std::unique_lock<std::mutex> lock(v.stateMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  v.published = state;
  v.fresh = true;
}

void LiveView::publish(const ViewState& state) {
  Impl& v = *impl_;
  std::lock_guard<std::mutex> lock(v.stateMutex);
  v.published = state;
  v.fresh = true;
}

void LiveView::handleEvents(std::vector<ViewRequest>& requests, double waitSeconds) {
  Impl& v = *impl_;
  const auto now = Clock::now();
  if (waitSeconds > 0) {
    glfwWaitEventsTimeout(waitSeconds);
  } else {
    // A caller that steps every millisecond polls at about every fourth call. Requests already
    // collected stay until a call that gets past this line.
    if (now - v.lastEvents < kEventInterval) return;
    glfwPollEvents();
  }
  v.lastEvents = now;
  requests.insert(requests.end(), v.requests.begin(), v.requests.end());
  v.requests.clear();
}

bool LiveView::closed() const { return impl_->failed || glfwWindowShouldClose(impl_->window); }

std::string LiveView::failure() const {
  // The renderer writes this string, hence the lock.
  std::lock_guard<std::mutex> lock(impl_->controlMutex);
  return impl_->failure;
}

double LiveView::frameRate() const { return impl_->frameRate; }

bool LiveView::saveSnapshot(const ViewState& state, const std::string& path, std::string& error) {
  Impl& v = *impl_;
  glfwPollEvents();  // input that is still queued counts
  // Not offer, which could drop the state. State and inputs are in place before the request is
  // set, so the frame that answers it contains both.
  publish(state);
  std::unique_lock<std::mutex> lock(v.controlMutex);
  v.snapshotPath = path;
  // Cleared before asking, or the answer to an earlier snapshot would end the wait.
  v.snapshotDone = false;
  v.snapshotAsked = true;
  v.control.notify_all();
  v.control.wait(lock, [&] { return v.snapshotDone; });
  error = v.snapshotError;
  return v.snapshotOk;
}

}  // namespace armsim
