// The live view as a user handles it: arm-sim with --view on an X server of
// the test's own, driven with synthetic keys and mouse input (xdotool);
// effects read from its messages, its recording and the window's picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ArmSimOptions.h"
#include "ChildProcess.h"
#include "RecordingCsv.h"
#include "ScratchDir.h"
#include "WaitUntil.h"

namespace fs = std::filesystem;

namespace {

// Generous: only a last guard against a hang on a loaded machine.
constexpr auto kPatience = std::chrono::seconds(90);

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls until done() holds; false after kPatience.
bool waitFor(const std::function<bool()>& done) { return testsupport::waitUntil(done, kPatience); }

const double kPatienceSeconds = static_cast<double>(kPatience.count());

using testsupport::ChildProcess;

// A child process with its output in files.
testsupport::ChildOptions inFiles(const fs::path& out, const fs::path& err,
                                  const std::vector<std::string>& env = {}, int extraFd = -1) {
  testsupport::ChildOptions options;
  options.stdoutFile = out.string();
  options.stderrFile = err.string();
  options.environment = env;
  options.extraFd = extraFd;
  return options;
}

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(y * width + x) * 3]; }
  // The arm's blue parts, unlike the floor's greys and the sky's blue-grey.
  bool armBlue(int x, int y) const {
    const unsigned char* p = at(x, y);
    return p[2] > 150 && p[2] > p[0] + 100 && p[2] > p[1] + 40;
  }
};

Image readPng(const std::string& file) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, file.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) return Image();
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  return image;
}

// Where the arm's blue parts are and how much of the picture they cover.
struct BlueParts {
  int count = 0;
  double x = 0, y = 0;  // centroid
};
BlueParts blueParts(const Image& image) {
  BlueParts b;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (image.armBlue(x, y)) {
        ++b.count;
        b.x += x;
        b.y += y;
      }
  if (b.count) {
    b.x /= b.count;
    b.y /= b.count;
  }
  return b;
}

// Mean absolute difference over a region (x0, y0 inclusive, x1, y1 not).
double difference(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(a.at(x, y)[c] - b.at(x, y)[c]);
  return sum / ((x1 - x0) * (y1 - y0) * 3.0);
}

using testsupport::Csv;

Csv readCsv(const std::string& file) { return testsupport::readCsv(file); }

class LiveViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "needs Xvfb and xdotool";
    // Xvfb picks a free display itself and writes its number once it
    // accepts clients.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen",
                                 "0", "1024x768x24"},
        inFiles(dir_ / "xvfb.out", dir_ / "xvfb.err", std::vector<std::string>{}, fds[1]));
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << readFile(dir_ / "xvfb.err");
    display_ = ":" + number;
    std::ofstream(dir_ / "still.joy") << "axes 4\nbuttons 6\n";
    // Selects 1M1 and turns it up from 0.1 s on.
    std::ofstream(dir_ / "turn.joy")
        << "axes 4\nbuttons 6\n0.0 button 2 1\n0.05 button 2 0\n0.1 axis 1 -1.0\n";
  }
  void TearDown() override {
    simulation_.reset();
    if (xvfb_) {
      xvfb_->signal(SIGTERM);
      xvfb_->wait(kPatienceSeconds);
    }
  }

  std::vector<std::string> armSim(const std::string& script,
                                  const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {
        ARM_SIM,
        "-f",
        std::string(SOURCE_DIR) + "/conf/arm-sim.conf",
        "--no-summary",
        "--joystick-script",
        (dir_ / script).string(),
        "--joystick-device",
        (dir_ / "js").string(),
        "-o",
        "Category.Quandrel.conf.default.device:" + (dir_ / "js").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // Starts arm-sim with its window on our display; waits for the window.
  void startView(const std::string& script, const std::vector<std::string>& extra) {
    simulation_ = std::make_unique<ChildProcess>(
        armSim(script, extra),
        inFiles(dir_ / "sim.out", dir_ / "sim.err",
                // The X and GL client libraries keep allocations until exit, which a
                // leak checker in a sanitizer build would report as ours.
                std::vector<std::string>{"DISPLAY=" + display_, "ASAN_OPTIONS=detect_leaks=0"}));
    ASSERT_EQ(xdotool("search --sync --onlyvisible --name '^arm-sim$'", &window_), 0) << messages();
    while (!window_.empty() && std::isspace(window_.back())) window_.pop_back();
    ASSERT_FALSE(window_.empty());
    // No window manager: the pointer's window gets the keys. Moved within
    // the window, so that the view knows where the pointer is.
    ASSERT_EQ(xdotool("mousemove --sync --window " + window_ + " 300 200"), 0);
    ASSERT_EQ(xdotool("mousemove --sync --window " + window_ + " 400 300"), 0);
  }

  int xdotool(const std::string& args, std::string* out = nullptr) const {
    const std::string file = (dir_ / "xdotool.out").string();
    const int status = std::system(
        ("DISPLAY=" + display_ + " timeout 60 xdotool " + args + " >" + file + " 2>&1").c_str());
    if (out) *out = readFile(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string messages() const { return readFile(dir_ / "sim.err"); }
  // Waits until arm-sim has said text, count times in all.
  bool waitForMessage(const std::string& text, int count = 1) const {
    return waitFor([&] {
      const std::string all = messages();
      int seen = 0;
      for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++seen;
      return seen >= count;
    });
  }
  // The time in the last message that starts with what.
  double timeIn(const std::string& what) const {
    const std::string all = messages();
    const std::size_t at = all.rfind("arm-sim: " + what + " at ");
    return at == std::string::npos ? -1 : std::stod(all.substr(at + what.size() + 13));
  }

  // Pauses (so that every input before it has been handled), then ends the
  // run; the window's last picture goes to the snapshot.
  int pauseAndEnd() {
    xdotool("key space");
    EXPECT_TRUE(waitForMessage("paused at")) << messages();
    simulation_->signal(SIGINT);
    return simulation_->wait(kPatienceSeconds);
  }

  testsupport::ScratchDir scratch_{"live-view-test"};
  fs::path dir_ = scratch_.path();
  std::string display_;
  std::string window_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> simulation_;
};

TEST(LiveViewOptions, TheFrameRateIsAPositiveNumberUpTo1000) {
  struct Case {
    const char* text;
    bool accepted;
    double value;
  } cases[] = {{"", true, 60},    {"30", true, 30},   {"1000", true, 1000}, {"0.5", true, 0.5},
               {"0", false, 0},   {"-5", false, 0},   {"5000", false, 0},   {"inf", false, 0},
               {"nan", false, 0}, {"fast", false, 0}, {"60x", false, 0}};
  for (const Case& c : cases) {
    coil::Properties config;
    if (*c.text) config.setProperty("arm_sim.view_fps", c.text);
    armsim::ArmSimOptions options;
    std::string error;
    EXPECT_EQ(armsim::applyConfig(config, options, error), c.accepted) << c.text << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(options.viewFrameRate, c.value) << c.text;
    } else {
      EXPECT_NE(error.find("arm_sim.view_fps"), std::string::npos) << error;
      EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    }
  }
}

TEST_F(LiveViewTest, KeysPauseChangeTheRateAndRestartTheRun) {
  const fs::path csv = dir_ / "run.csv";
  startView("turn.joy", {"--realtime", "--quiet", "--record", csv.string(), "--view"});
  xdotool("key bracketright bracketright bracketleft");
  ASSERT_TRUE(waitForMessage("real-time factor 2x", 2)) << messages();
  EXPECT_NE(messages().find("real-time factor 4x"), std::string::npos) << messages();

  // Paused, the run does not advance, and it still takes keys.
  xdotool("key space");
  ASSERT_TRUE(waitForMessage("paused at")) << messages();
  xdotool("key bracketleft");
  ASSERT_TRUE(waitForMessage("real-time factor 1x")) << messages();
  xdotool("key space");
  ASSERT_TRUE(waitForMessage("resumed at")) << messages();
  EXPECT_GT(timeIn("paused"), 0.0);
  EXPECT_EQ(timeIn("paused"), timeIn("resumed"));

  // Let the arm turn a while, then start again from the initial pose. A
  // recording in progress is the file beside its path.
  auto recorded = [&] {
    std::uintmax_t bytes = 0;
    const std::string prefix = "." + fs::path(csv).filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(fs::path(csv).parent_path()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) bytes += entry.file_size();
    return bytes;
  };
  ASSERT_TRUE(waitFor([&] { return recorded() > 200000; }));
  xdotool("key BackSpace");
  ASSERT_TRUE(waitForMessage("restarted from the initial pose")) << messages();
  ASSERT_TRUE(waitFor([&] { return recorded() > 300000; }));
  simulation_->signal(SIGINT);
  ASSERT_EQ(simulation_->wait(kPatienceSeconds), 0) << messages();

  // The recording holds the new run, which is the run a fresh start gives,
  // step for step: the body I/O started again from the pose, the script
  // from its beginning.
  const Csv restarted = readCsv(csv);
  ASSERT_GT(restarted.rows.size(), 500u) << "long enough for the arm to turn";
  EXPECT_EQ(restarted.rows.front()[0], 0.0);
  ChildProcess fresh(
      armSim("turn.joy", {"--fast", "--quiet", "--record", (dir_ / "fresh.csv").string(),
                          "--duration", std::to_string(restarted.rows.size() * 0.001)}),
      inFiles(dir_ / "fresh.out", dir_ / "fresh.err"));
  ASSERT_EQ(fresh.wait(kPatienceSeconds), 0) << readFile(dir_ / "fresh.err");
  const Csv expected = readCsv((dir_ / "fresh.csv").string());
  ASSERT_EQ(expected.rows.size(), restarted.rows.size());
  for (std::size_t i = 0; i < expected.rows.size(); ++i)
    ASSERT_TRUE(testsupport::sameRow(expected.rows[i], restarted.rows[i]))
        << "step " << i << " after the restart";
  EXPECT_TRUE(readFile(csv) == readFile(dir_ / "fresh.csv"));
}

TEST_F(LiveViewTest, PauseStopsComponentsOnContextsOfTheirOwn) {
  // The controller on a periodic context of its own, tracing each cycle.
  startView("still.joy", {"--realtime", "--quiet", "--view", "-o",
                          "exec_cxt.periodic.type:PeriodicExecutionContext", "-o",
                          "Category.Pelorine.conf.default.debugMode:1"});
  auto cycles = [&] {
    const std::string out = readFile(dir_ / "sim.out");
    int n = 0;
    for (std::size_t at = out.find("Pelorine::onExecute"); at != std::string::npos;
         at = out.find("Pelorine::onExecute", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return cycles() > 100; })) << "the controller runs";
  xdotool("key space");
  ASSERT_TRUE(waitForMessage("paused at")) << messages();
  const int atPause = cycles();
  // A round trip through the paused run's event handling, which takes a
  // good many of the context's 1 ms periods.
  xdotool("key bracketright");
  ASSERT_TRUE(waitForMessage("real-time factor 2x")) << messages();
  xdotool("key bracketleft");
  ASSERT_TRUE(waitForMessage("real-time factor 1x")) << messages();
  EXPECT_EQ(cycles(), atPause) << "the controller ran on while paused";
  xdotool("key space");
  ASSERT_TRUE(waitForMessage("resumed at")) << messages();
  EXPECT_TRUE(waitFor([&] { return cycles() > atPause + 100; })) << "and runs again";
  simulation_->signal(SIGINT);
  EXPECT_EQ(simulation_->wait(kPatienceSeconds), 0) << messages();
}

TEST_F(LiveViewTest, MouseMovesTheCameraAndF1ShowsTheHelp) {
  auto picture = [&](const std::string& name, const std::vector<std::string>& input) {
    const std::string png = (dir_ / (name + ".png")).string();
    startView("still.joy", {"--realtime", "--quiet", "--view", "--view-snapshot", png});
    for (std::string args : input) {
      if (const auto at = args.find("WINDOW"); at != std::string::npos)
        args.replace(at, 6, window_);
      EXPECT_EQ(xdotool(args), 0) << name << ": " << args;
    }
    EXPECT_EQ(pauseAndEnd(), 0) << name << ": " << messages();
    return readPng(png);
  };
  const Image before = picture("before", {});
  ASSERT_EQ(before.width, 800);
  ASSERT_EQ(before.height, 600);
  const BlueParts blue = blueParts(before);
  ASSERT_GT(blue.count, 500) << "the arm is in the picture";

  // Away from the overlay's corners.
  auto sceneChange = [&](const Image& after) {
    return difference(before, after, 220, 100, 680, 600);
  };
  const Image orbited = picture("orbit", {"mousedown 1", "mousemove_relative --sync 150 0",
                                          "mousemove_relative --sync 150 0", "mouseup 1"});
  EXPECT_GT(sceneChange(orbited), 10.0) << "a left drag turns the view";

  const Image panned = picture("pan", {"mousedown 3", "mousemove_relative --sync 100 0",
                                       "mousemove_relative --sync 100 0", "mouseup 3"});
  EXPECT_GT(std::abs(blueParts(panned).x - blue.x), 60.0) << "a right drag moves the view";
  EXPECT_LT(std::abs(blueParts(panned).y - blue.y), 30.0) << "sideways only";

  const Image zoomed = picture("zoom", {"click --repeat 5 --delay 30 4"});
  EXPECT_GT(blueParts(zoomed).count, blue.count * 1.3) << "the wheel turned up zooms in";

  // A double-click on the blue part farthest from the centre brings it
  // there.
  int farX = 0, farY = 0;
  double farthest = 0;
  for (int y = 2; y < before.height - 2; ++y)
    for (int x = 2; x < before.width - 2; ++x) {
      bool solid = true;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) solid = solid && before.armBlue(x + dx, y + dy);
      const double d = std::hypot(x - 400.0, y - 300.0);
      if (solid && d > farthest) {
        farthest = d;
        farX = x;
        farY = y;
      }
    }
  ASSERT_GT(farthest, 60.0);
  const Image centred = picture(
      "centre", {"mousemove --window WINDOW " + std::to_string(farX) + " " + std::to_string(farY),
                 "click --repeat 2 --delay 80 1"});
  int blueNearCentre = 0;
  for (int y = 295; y < 305; ++y)
    for (int x = 395; x < 405; ++x) blueNearCentre += centred.armBlue(x, y);
  EXPECT_GT(blueNearCentre, 50) << "the clicked part at the centre";

  const Image help = picture("help", {"key F1"});
  EXPECT_GT(difference(before, help, 450, 410, 800, 600), 5.0) << "the key help in its corner";
  EXPECT_LT(difference(before, help, 220, 100, 680, 400), 2.0) << "the scene itself unchanged";
}

TEST_F(LiveViewTest, LockstepRecordingIsTheSameWithAndWithoutTheView) {
  auto record = [&](const std::string& name, bool view) {
    std::vector<std::string> extra = {"--fast", "--quiet",  "--duration",
                                      "3",      "--record", (dir_ / name).string()};
    if (view) extra.push_back("--view");
    ChildProcess run(armSim("turn.joy", extra),
                     inFiles(dir_ / (name + ".out"), dir_ / (name + ".err"),
                             {"DISPLAY=" + display_, "ASAN_OPTIONS=detect_leaks=0"}));
    EXPECT_EQ(run.wait(kPatienceSeconds), 0) << readFile(dir_ / (name + ".err"));
    return readFile(dir_ / name);
  };
  const std::string without = record("without.csv", false);
  const std::string with = record("with.csv", true);
  ASSERT_GT(without.size(), 100000u);
  EXPECT_TRUE(with == without) << "the view changed the run";
}

}  // namespace
