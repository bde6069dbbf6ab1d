// arm-sim run as a user runs it: the real model, the real modules, a
// joystick script at simulated time; results read back from its CSV.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "JoyScript.h"
#include "PtyJoyPlay.h"
#include "RecordingCsv.h"
#include "ScratchDir.h"
#include "WaitUntil.h"

namespace fs = std::filesystem;

namespace {

constexpr double kDeg = M_PI / 180.0;

using testsupport::waitUntil;

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class ArmSimTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
  }

  ProcessResult run(const std::string& command) const {
    ProcessResult r;
    const std::string cmd = command + " >" + path("stdout") + " 2>" + path("stderr");
    const int status = std::system(cmd.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(path("stdout")), e(path("stderr"));
    std::stringstream so, se;
    so << o.rdbuf();
    se << e.rdbuf();
    r.out = so.str();
    r.err = se.str();
    return r;
  }

  // arm-sim on the shipped set-up, driven by a joystick script.
  ProcessResult runChain(const std::string& script, double seconds,
                         const std::string& extra = "") const {
    write("run.joy", script);
    std::ostringstream cmd;
    cmd << ARM_SIM << " -f " << SOURCE_DIR << "/conf/arm-sim.conf --fast --quiet --no-summary"
        << " --duration " << seconds << " --joystick-script " << path("run.joy")
        << " --joystick-device " << path("js")
        << " -o Category.Quandrel.conf.default.device:" << path("js") << " --record "
        << path("run.csv") << " " << extra;
    return run(cmd.str());
  }

  void SetUp() override { fs::create_directory(dir_ / "cwd"); }

  testsupport::ScratchDir scratch_{"arm-sim-test"};
  fs::path dir_ = scratch_.path();
};

using testsupport::Csv;

Csv readCsv(const std::string& file) { return testsupport::readCsv(file); }

const char* const kJoints[] = {"1M1",        "2M2",           "3M2",          "4M2",
                               "4M1",        "Idol_Gear",     "Gripper_Left", "Pivot_Arm_L",
                               "Servo_Gear", "Gripper_Right", "Pivot_Arm_R"};

// Pixel spread of a PNG: a blank or single-colour frame has none.
double pngSpread(const std::string& file, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return -1;
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return -1;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  double mean = 0, var = 0;
  for (unsigned char p : pixels) mean += p;
  mean /= pixels.size();
  for (unsigned char p : pixels) var += (p - mean) * (p - mean);
  return std::sqrt(var / pixels.size());
}

TEST_F(ArmSimTest, HoldsTheInitialPoseWithNoCommandGiven) {
  const ProcessResult r = runChain("axes 4\nbuttons 6\n", 2.0);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Csv csv = readCsv(path("run.csv"));
  ASSERT_EQ(csv.rows.size(), 2000u);
  const double initial[] = {0, -110, -120, 110, 0, 0, 0, 0, 0, 0, 0};
  for (int j = 0; j < 11; ++j) {
    const int c = csv.column(std::string("q_") + kJoints[j]);
    ASSERT_GE(c, 0) << kJoints[j];
    for (const auto& row : csv.rows)
      ASSERT_NEAR(row[c] / kDeg, initial[j], 0.5) << kJoints[j] << " at t=" << row[0];
  }
}

TEST_F(ArmSimTest, ChainTurnsTheSelectedJointAtTheCommandedSpeed) {
  // Button 2 selects 1M1; axis 1 pushed fully up commands +1.0 on it.
  const ProcessResult r =
      runChain("axes 4\nbuttons 6\n0.0 button 2 1\n0.05 button 2 0\n0.1 axis 1 -1.0\n", 2.1);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Csv csv = readCsv(path("run.csv"));
  const double rate = (csv.at("q_1M1", 2.0) - csv.at("q_1M1", 0.5)) / 1.5;
  EXPECT_NEAR(rate, 0.25, 0.0125);
  for (int j = 1; j < 11; ++j)
    EXPECT_NEAR(csv.at(std::string("q_") + kJoints[j], 2.0),
                csv.at(std::string("q_") + kJoints[j], 0.0), 0.5 * kDeg)
        << kJoints[j] << " should hold";
}

TEST_F(ArmSimTest, InterruptEndsARunCleanlyWithTheRecordingComplete) {
  write("empty.joy", "axes 4\nbuttons 6\n");
  // A run with no end, paced in real time, stopped by Ctrl-C.
  const ProcessResult r = run(
      std::string("( ") + ARM_SIM + " -f " + SOURCE_DIR + "/conf/arm-sim.conf --realtime --quiet" +
      " --joystick-script " + path("empty.joy") + " --joystick-device " + path("js") +
      " -o Category.Quandrel.conf.default.device:" + path("js") + " --record " + path("run.csv") +
      // Interrupted once it has recorded a hundred steps, however long a
      // loaded machine takes to get there. The recording takes its name
      // only when it is whole: until then it is the hidden file beside it.
      " & pid=$!; for i in $(seq 1200); do [ $(cat " + path(".run.csv.") +
      "*.tmp 2>/dev/null | wc -l) -gt 101 ] && break; sleep 0.05; done; kill -INT $pid; wait $pid "
      ")");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Csv csv = readCsv(path("run.csv"));
  ASSERT_GT(csv.rows.size(), 100u);
  for (const auto& row : csv.rows) ASSERT_EQ(row.size(), 39u) << "a row was cut short";
  EXPECT_NE(r.out.find("1M1"), std::string::npos) << "the summary follows an interrupt: " << r.out;
}

// Standard output closed early (a pager quit, "| head"): the run goes on to
// its end and the recording is whole, with the controller's trace (one
// line per cycle) writing into the closed pipe all along.
TEST_F(ArmSimTest, AClosedStandardOutputCostsNothingOfTheRecording) {
  write("empty.joy", "axes 4\nbuttons 6\n");
  const ProcessResult r =
      run(std::string("bash -c '") + ARM_SIM + " -f " + SOURCE_DIR +
          "/conf/arm-sim.conf --fast --quiet --duration 1 -o "
          "Category.Pelorine.conf.default.debugMode:1" +
          " --joystick-script " + path("empty.joy") + " --joystick-device " + path("js") +
          " -o Category.Quandrel.conf.default.device:" + path("js") + " --record " +
          path("run.csv") + " | head -1; exit ${PIPESTATUS[0]}'");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const Csv csv = readCsv(path("run.csv"));
  ASSERT_EQ(csv.rows.size(), 1000u);
  for (const auto& row : csv.rows) ASSERT_EQ(row.size(), 39u) << "a row was cut short";
}

TEST_F(ArmSimTest, RefusesADurationThatIsNotAFiniteNumberOfSeconds) {
  for (const char* duration : {"inf", "1e20", "-1", "nan"}) {
    const ProcessResult r = run(std::string(ARM_SIM) + " --fast --duration " + duration);
    EXPECT_EQ(r.exitCode, 2) << duration;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(std::string("'") + duration + "'"), std::string::npos) << r.err;
  }
}

TEST_F(ArmSimTest, RefusesBadModels) {
  struct Case {
    const char* name;
    const char* xml;
    const char* expected;
  } cases[] = {
      {"typo.xml",
       "<mujoco>\n<worldbody>\n<body>\n<joint nmae='x'/>\n</body>\n</worldbody>\n</mujoco>\n",
       "line 4"},
      {"slow.xml",
       "<mujoco>\n<option timestep='0.002'/>\n<worldbody>\n<body>\n<joint name='a'/>\n"
       "<geom size='0.1'/>\n</body>\n</worldbody>\n</mujoco>\n",
       "0.002"},
  };
  for (const Case& c : cases) {
    write(c.name, c.xml);
    const ProcessResult r =
        run(std::string(ARM_SIM) + " --fast --duration 0.1 --model " + path(c.name));
    EXPECT_NE(r.exitCode, 0) << c.name;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.name), std::string::npos) << "the message names the file: " << r.err;
  }
}

// Issue 19's inputs to arm-sim, each with its exit status and the line it
// must give: the arm alone (no joystick, no naming service), 0.05 s fast.
// @DIR@ is the test's directory. Files that were there stay as they were.
TEST_F(ArmSimTest, BadInputTable) {
  const bool root = geteuid() == 0;
  ASSERT_EQ(mkfifo(path("model.fifo").c_str(), 0600), 0);
  // The full device's numbers: every write fails with ENOSPC.
  if (root) {
    ASSERT_EQ(mknod(path("full").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
  }
  write("old.png", "the last picture\n");
  write("speeds.xml",
        "<mujoco>\n<option timestep='0.001'/>\n"
        "<custom><numeric name='rated_joint_speed' data='1 2'/></custom>\n"
        "<worldbody>\n<body>\n<joint name='a'/>\n<geom size='0.1'/>\n</body>\n</worldbody>\n"
        "</mujoco>\n");
  struct Case {
    const char* name;
    std::string args;
    int exitCode;
    std::string line;  // a line of standard error, in full or in part
    bool needsRoot = false;
  } cases[] = {
      {"ModelIsAFifo", "--model @DIR@/model.fifo", 1,
       "arm-sim: cannot open the model file: @DIR@/model.fifo: a FIFO, not a regular file"},
      {"ModelIsADirectory", "--model @DIR@", 1, "@DIR@: a directory, not a regular file"},
      {"RatedSpeedsOfTwoJoints", "--model @DIR@/speeds.xml", 1,
       "rated_joint_speed has 2 values: one for every joint, or one per joint (1)"},
      // Refused before the run, not after it.
      {"PictureOntoAFullDevice", "--picture @DIR@/full", 1,
       "arm-sim: picture: @DIR@/full: a device, not a regular file (left as it is)", true},
      {"PictureInNoDirectory", "--picture @DIR@/none/arm.png", 1,
       "arm-sim: picture: @DIR@/none/arm.png: cannot create a file beside it: No such file or "
       "directory"},
      {"SnapshotWithoutTheView", "--view-snapshot @DIR@/view.png", 2,
       "arm-sim: arm_sim.view_snapshot (--view-snapshot) needs the live view (--view)"},
      {"UnknownOption", "--realtme", 2,
       "arm-sim: unknown option --realtme (did you mean --realtime?) (see arm-sim --help)"},
      {"ViewFpsZero", "--view-fps 0", 2,
       "arm-sim: arm_sim.view_fps must be a number of frames per second (up to 1000), not '0'"},
      {"PictureOntoAFullDisk", "--picture @DIR@/old.png", 1,
       "@DIR@/old.png: cannot write the PNG file: File too large (what was there is left as it "
       "was)"},
      {"MaxJointSpeedZero", "--max-joint-speed 0", 2,
       "arm-sim: arm_sim.max_joint_speed must be a number of radians per second above 0, up to "
       "1000, not '0'"},
      {"MaxJointSpeedNaN", "--max-joint-speed nan", 2, "not 'nan'"},
      {"MaxJointSpeedWithText", "--max-joint-speed 2rad", 2, "not '2rad'"},
      {"MisspeltDuration", "-o arm_sim.duraton:1", 0,
       "rtm WARN: unknown configuration key arm_sim.duraton (ignored) (did you mean "
       "arm_sim.duration?)"},
      {"MisspeltTimeout", "-o arm_sim.command_timout:1", 0,
       "(did you mean arm_sim.command_timeout?)"},
      {"MisspeltRecord", "-o arm_sim.recrd:x.csv", 0, "(did you mean arm_sim.record?)"},
      {"MisspeltRoot", "-o armsim.pacing:fast", 0,
       "rtm WARN: unknown configuration key armsim.pacing (ignored) (did you mean "
       "arm_sim.pacing?)"},
      {"RuntimeKeyOfTheHost", "-o corba.nameserver:127.0.0.1", 0,
       "(did you mean corba.nameservers?)"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;  // mknod needs root
    for (std::string* text : {&c.args, &c.line})
      for (std::size_t at; (at = text->find("@DIR@")) != std::string::npos;)
        text->replace(at, 5, dir_.string());
    // A file-size limit makes every write past 8 KiB fail, as a full disk
    // does; its signal is ignored, as the shell passes that on.
    const std::string limit =
        c.name == std::string("PictureOntoAFullDisk") ? "ulimit -f 8; trap '' XFSZ; " : "";
    const ProcessResult r =
        run("bash -c \"" + limit + "exec timeout 20 " + ARM_SIM + " -f " + SOURCE_DIR +
            "/conf/arm-remote.conf -o naming.enable:NO -o manager.components.preconnect: "
            "--fast --duration 0.05 --quiet "
            "--no-summary " +
            c.args + "\"");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
  struct stat st {};
  if (root) {
    EXPECT_EQ(stat(path("full").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device is left in place";
  }
  std::ifstream old(path("old.png"));
  std::string text;
  std::getline(old, text);
  EXPECT_EQ(text, "the last picture");
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
}

TEST_F(ArmSimTest, RefusesABadRateOrConfigurationFileInOneLine) {
  ASSERT_EQ(mkfifo(path("fifo.conf").c_str(), 0600), 0);
  const std::string conf = std::string(" -f ") + SOURCE_DIR + "/conf/arm-sim.conf";
  const std::pair<std::string, std::string> cases[] = {
      {conf + " -o exec_cxt.periodic.rate:2e9",
       "arm-sim: exec_cxt.periodic.rate must be a number of Hz"},
      {conf + " -o exec_cxt.periodic.rate:1000abc", "not '1000abc'"},
      {" -f " + path("fifo.conf"),
       "arm-sim: configuration file " + path("fifo.conf") + " is a FIFO"},
      {" -f " + dir_.string(), "is a directory, not a regular file"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args);
    const ProcessResult r = run(std::string(ARM_SIM) + " --fast --duration 0.1" + args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(ArmSimTest, ReportsAMissingLinkAndStops) {
  // A model without the gripper: the body I/O cannot bind its eleven joints.
  write("nogripper.xml",
        "<mujoco>\n<option timestep='0.001'/>\n<worldbody>\n<body>\n"
        "<joint name='1M1' armature='0.1'/>\n<geom size='0.05' mass='0.1'/>\n</body>\n"
        "</worldbody>\n</mujoco>\n");
  const ProcessResult r =
      run(std::string(ARM_SIM) + " -f " + SOURCE_DIR + "/conf/arm-sim.conf --fast" +
          " --duration 0.1 --model " + path("nogripper.xml") +
          " -o Category.Quandrel.conf.default.device:" + path("none"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no link named 2M2"), std::string::npos) << r.err;
}

// Every program and script answers --help with its usage and does nothing
// else; an option it does not know is one line and status 2. (The
// benchmarks answer for themselves.)
TEST_F(ArmSimTest, EveryProgramAndScriptAnswersHelpAndRefusesUnknownOptions) {
  const std::string src = SOURCE_DIR;
  const std::vector<std::string> programs = {
      ARM_SIM,
      RTM_HOST,
      RTM_CTL,
      JOY_PLAY,
      src + "/scripts/arm-demo",
      src + "/scripts/two-process-demo",
      src + "/scripts/setup.sh",
      src + "/scripts/test.sh",
      src + "/scripts/check-deb.sh",
      src + "/scripts/check-format.sh",
      src + "/scripts/check-internal-paths.sh",
      src + "/scripts/fuzz.sh",
      src + "/scripts/long-functions.sh",
      src + "/scripts/tidy.sh",
      src + "/scripts/tsan.sh",
      src + "/.ci/run",
      src + "/tests/examples/run.sh",
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    // From an empty folder, which a program that did anything would fill.
    ProcessResult r = run("cd " + path("cwd") + " && timeout 20 " + program + " --help");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.substr(0, r.out.find('\n')).find("sage:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(path("cwd")));
    r = run("cd " + path("cwd") + " && timeout 20 " + program + " --hlep");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("unknown option --hlep"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(ArmSimTest, ShortDemoWritesRecordingPlotAndPicture) {
  const std::string out = path("demo");
  const ProcessResult r = run("DEMO_DURATION=4 BUILD_DIR=" + std::string(BUILD_DIR) + " " +
                              SOURCE_DIR + "/scripts/arm-demo " + out);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Csv csv = readCsv(out + "/run.csv");
  ASSERT_EQ(csv.header.size(), 39u);
  EXPECT_EQ(csv.header[0], "time");
  EXPECT_EQ(csv.rows.size(), 4000u);
  // The demo's first four seconds turn 1M1 up and partly back: about +14 degrees.
  EXPECT_NEAR((csv.at("q_1M1", 3.99) - csv.at("q_1M1", 0)) / kDeg, 14.3, 1.0);
  for (int j = 1; j < 11; ++j)
    EXPECT_NEAR(csv.at(std::string("q_") + kJoints[j], 3.99),
                csv.at(std::string("q_") + kJoints[j], 0), 0.5 * kDeg)
        << kJoints[j];
  EXPECT_NE(r.out.find("1M1"), std::string::npos) << "joint table: " << r.out;
  for (const char* image : {"/joints.png", "/arm.png"}) {
    int w = 0, h = 0;
    EXPECT_GT(pngSpread(out + image, w, h), 5.0) << image << " is missing or blank";
    EXPECT_GT(w, 100) << image;
  }
}

TEST_F(ArmSimTest, TwoProcessChainDrivesTheArmThroughTheNamingService) {
  if (std::system("command -v omniNames >/dev/null") != 0) GTEST_SKIP() << "omniNames is missing";
  // The joystick in one process, the arm in another: select 1M1, push up.
  write("push.joy", "axes 4\nbuttons 6\n0.2 button 2 1\n0.3 button 2 0\n0.5 axis 1 -1.0\n");
  const ProcessResult r =
      run("JOY_SCRIPT=" + path("push.joy") + " DEMO_DURATION=3 BUILD_DIR=" + BUILD_DIR + " " +
          SOURCE_DIR + "/scripts/two-process-demo " + path("tp"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const Csv csv = readCsv(path("tp/run.csv"));
  ASSERT_GT(csv.rows.size(), 2000u);
  const double end = csv.rows.back()[0];
  EXPECT_GT((csv.at("q_1M1", end) - csv.at("q_1M1", 0)) / kDeg, 5.0) << "1M1 should turn up";
  for (int j = 1; j < 11; ++j)
    EXPECT_NEAR(csv.at(std::string("q_") + kJoints[j], end),
                csv.at(std::string("q_") + kJoints[j], 0), 1.0 * kDeg)
        << kJoints[j] << " should hold";
  // The same columns as the embedded set-up, every one with values: the
  // commands as they arrived on the arm's u, the joystick's as they arrived
  // on arm-sim's recorder ports.
  ASSERT_EQ(csv.header.size(), 39u);  // time, 3 x 11 joints, buttons, 4 axes
  EXPECT_EQ(csv.header.back(), "axis_3");
  for (std::size_t c = 0; c < csv.header.size(); ++c) {
    const long values =
        std::count_if(csv.rows.begin(), csv.rows.end(),
                      [c](const std::vector<double>& row) { return !std::isnan(row[c]); });
    EXPECT_GT(values, 1000) << csv.header[c] << " has too few values";
  }
  // What arrived last (a step may see none, or two, of a process's samples).
  auto last = [&csv](const char* name) {
    const int c = csv.column(name);
    for (auto row = csv.rows.rbegin(); row != csv.rows.rend(); ++row)
      if (!std::isnan((*row)[c])) return (*row)[c];
    return std::nan("");
  };
  EXPECT_EQ(last("cmd_1M1"), 1.0) << "axis 1 up drives 1M1 +1";
  EXPECT_EQ(last("buttons"), 0.0);
  EXPECT_EQ(last("axis_1"), -1.0);
  for (const char* image : {"/joints.png", "/arm.png"}) {
    int w = 0, h = 0;
    EXPECT_GT(pngSpread(path("tp") + image, w, h), 5.0) << image << " is missing or blank";
  }
  // The arm's time starts with the first command: 3 s, all of them driven.
  EXPECT_NE(r.out.find("the arm runs for 3 s"), std::string::npos) << r.out;
  EXPECT_EQ(csv.rows.size(), 3000u);
  EXPECT_FALSE(std::isnan(csv.rows[0][csv.column("cmd_1M1")])) << "the first step's command";
}

std::string fileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A session at joy-play's keyboard drives the arm live, in real time, and
// is recorded twice: by joy-play at the times it read the keys, and by
// arm-sim at the steps the joystick source published what it read.
TEST_F(ArmSimTest, RecordedSessionsReplayByteForByte) {
  testsupport::PtyJoyPlay joyPlay(
      JOY_PLAY, path("js"), {"--axes", "4", "--buttons", "6", "--record", path("session.joy")});
  ASSERT_TRUE(waitUntil([&] { return !joyPlay.lineEditing(); }));
  testsupport::ChildProcess live({ARM_SIM, "-f", std::string(SOURCE_DIR) + "/conf/arm-sim.conf",
                                  "--realtime", "--quiet", "--no-summary", "--duration", "3", "-o",
                                  "Category.Quandrel.conf.default.device:" + path("js"), "--record",
                                  path("live.csv"), "--record-joystick", path("live.joy")});
  ASSERT_TRUE(joyPlay.waitForOutput("[reader]", std::chrono::seconds(60)))
      << live.output() << live.errors();
  struct Keys {
    const char* keys;
    int pauseMs;  // before the next keys
  } session[] = {
      {"2", 60},                          // button 2: 1M1
      {"2", 40},                          // released; the selection stays
      {"\x1b[A\x1b[A\x1b[A\x1b[A", 500},  // stick fully up: 1M1 turns +
      {" ", 100},                         // centred
      {"5", 60},                          // button 5: the gripper
      {"5\x1b[C\x1b[C\x1b[C", 300},       // three quarters right: it opens
      {" ", 100},
      {"3", 60},                           // button 3 (it and 2 exchange bits): 4M1
      {"3\x1b[B\x1b[B\x1b[B\x1b[B", 300},  // stick fully down: 4M1 turns -
      {" ", 100},
  };
  for (const Keys& k : session) {
    joyPlay.type(k.keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(k.pauseMs));
  }
  joyPlay.type("q");
  ASSERT_EQ(joyPlay.wait(), 0) << joyPlay.output();
  const int liveStatus = live.wait(120);
  ASSERT_NE(liveStatus, -1) << "arm-sim still running";
  ASSERT_EQ(liveStatus, 0) << live.output() << live.errors();

  auto replay = [&](const std::string& script, const char* pacing, double seconds) {
    std::ostringstream cmd;
    cmd << ARM_SIM << " -f " << SOURCE_DIR << "/conf/arm-sim.conf " << pacing
        << " --quiet --no-summary --duration " << seconds << " --joystick-script " << script
        << " --joystick-device " << path("js")
        << " -o Category.Quandrel.conf.default.device:" << path("js") << " --record "
        << path("replay.csv");
    const ProcessResult r = run(cmd.str());
    EXPECT_EQ(r.exitCode, 0) << pacing << " " << script << ": " << r.err;
    return fileText(path("replay.csv"));
  };

  // arm-sim's record of the live run reproduces that run's recording.
  const std::string liveCsv = fileText(path("live.csv"));
  ASSERT_EQ(std::count(liveCsv.begin(), liveCsv.end(), '\n'), 1 + 3000);
  EXPECT_TRUE(replay(path("live.joy"), "--fast", 3.0) == liveCsv)
      << "the replay of the live run differs from it";

  // joy-play's record is the session as typed: each replay in lockstep, as
  // fast as it goes or at wall-clock speed, gives the same recording.
  joyplay::JoyScript script;
  std::string error;
  ASSERT_TRUE(joyplay::loadJoyScript(path("session.joy"), script, error)) << error;
  ASSERT_GE(script.events.size(), 12u) << fileText(path("session.joy"));
  const std::string first = replay(path("session.joy"), "--fast", script.duration);
  EXPECT_TRUE(replay(path("session.joy"), "--fast", script.duration) == first)
      << "two fast replays differ";
  EXPECT_TRUE(replay(path("session.joy"), "--realtime", script.duration) == first)
      << "the replay in real time differs from the fast one";

  // And it is the session: 1M1 turned up, the gripper opened, 4M1 turned
  // down; the commands went out on u.
  const Csv csv = readCsv(path("replay.csv"));
  ASSERT_EQ(csv.rows.size(), static_cast<std::size_t>(std::lround(script.duration * 1000)));
  const double end = csv.rows.back()[0];
  EXPECT_GT((csv.at("q_1M1", end) - csv.at("q_1M1", 0)) / kDeg, 3.0);
  EXPECT_GT((csv.at("q_Idol_Gear", end) - csv.at("q_Idol_Gear", 0)) / kDeg, 1.0);
  EXPECT_LT((csv.at("q_4M1", end) - csv.at("q_4M1", 0)) / kDeg, -1.0);
  EXPECT_NEAR(csv.at("q_2M2", end), csv.at("q_2M2", 0), 0.5 * kDeg);
  const int command = csv.column("cmd_1M1");
  ASSERT_GE(command, 0);
  EXPECT_TRUE(std::any_of(csv.rows.begin(), csv.rows.end(),
                          [&](const std::vector<double>& row) { return row[command] == 1.0; }));
}

TEST_F(ArmSimTest, InstalledTreeRunsTheDemoWithoutTheSources) {
  const std::string prefix = path("prefix");
  ProcessResult r = run("cmake --install " + std::string(BUILD_DIR) + " --prefix " + prefix);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Run from elsewhere with no path into the source or build tree.
  r = run("cd / && env -u LD_LIBRARY_PATH DEMO_DURATION=1 " + prefix + "/bin/arm-demo " +
          path("installed-out"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readCsv(path("installed-out/run.csv")).rows.size(), 1000u);
  // The two-process demo is installed with it, and answers as the source tree's does.
  r = run("cd / && " + prefix + "/bin/two-process-demo --help");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Usage: two-process-demo", 0), 0u) << r.out;
}

TEST_F(ArmSimTest, LiveViewShowsTheArmUnderXvfb) {
  if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "Xvfb is not installed";
  // Xvfb picks a free display and writes its number once it accepts clients.
  const int displayFd =
      ::open(path("display").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(displayFd, 0);
  testsupport::ChildOptions quiet;
  quiet.stdoutFile = quiet.stderrFile = "/dev/null";
  quiet.extraFd = displayFd;
  testsupport::ChildProcess xvfb(
      {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
      quiet);
  ::close(displayFd);
  std::string display;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (display.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path("display"));
    std::getline(in, display);
    if (display.empty()) usleep(20000);
  }
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  ProcessResult r;
  write("empty.joy", "axes 4\nbuttons 6\n");
  // The X and GL client libraries keep allocations until exit, which a
  // leak checker in a sanitizer build would report as ours.
  r = run("ASAN_OPTIONS=detect_leaks=0 DISPLAY=:" + display + " " + ARM_SIM + " -f " + SOURCE_DIR +
          "/conf/arm-sim.conf --fast --quiet --duration 0.5 --view --view-snapshot " +
          path("view.png") + " --joystick-script " + path("empty.joy") + " --joystick-device " +
          path("js") + " -o Category.Quandrel.conf.default.device:" + path("js"));
  xvfb.signal(SIGTERM);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  int w = 0, h = 0;
  EXPECT_GT(pngSpread(path("view.png"), w, h), 5.0) << "the window shows an empty frame";
  EXPECT_EQ(w, 800);
}

}  // namespace
