// The virtual joystick program, read through the joystick reader.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cnoid/Joystick>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JoyScript.h"
#include "JoystickTestSupport.h"
#include "PtyJoyPlay.h"

// Starts the joy-play program as a real child process and checks it from two sides: its exit
// status, error text and recorded script, and the state a cnoid::Joystick reads from the device
// path it serves. Script plays run through JoyPlay, which gives the child no terminal, and
// key-driven ones through PtyJoyPlay. connect() joins the two sides once the device path exists.
// Program and reader run independently, so state that changes with time is polled with waitUntil.
// Each test declares its TempDir first, so the directory outlives the process and the reader that
// use it.
extern char** environ;

namespace {

using joyplay::Control;
using joytest::TempDir;
using joytest::waitUntil;
using testsupport::PtyJoyPlay;

// A joy-play process with its standard error in a file.
class JoyPlay {
 public:
  // Spawns the program at once and sends its standard error to a file that errors() reads back.
  // The program path goes in front of the arguments because argv[0] serves both as the file to run
  // and as the child's own name.
  JoyPlay(const TempDir& dir, std::vector<std::string> args) : errorFile_(dir.file("stderr")) {
    args.insert(args.begin(), JOY_PLAY_PROGRAM);
    std::vector<char*> argv;
    argv.reserve(args.size());
    // The pointers refer to the strings inside args, so args must not change from here until the
    // spawn. Inserting the program path after this loop would move the strings and leave the
    // pointers dangling.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child finds end of file on its standard input and its standard output is discarded,
    // which leaves standard error as the one stream a test examines.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Truncating matters when several processes are started in one directory, as in
    // ExitStatusAndMessages: they share this file name, and a case must not find the messages of
    // the case before it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn returns an error number and leaves the pid unspecified on failure, so -1 is
    // stored explicitly. The destructor's test for a positive pid relies on that.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_GT(pid_, 0) << "cannot start " << JOY_PLAY_PROGRAM;
  }
  JoyPlay(const JoyPlay&) = delete;
  JoyPlay& operator=(const JoyPlay&) = delete;
  // A child that was already reaped is left alone, since its pid may belong to another process by
  // then. Otherwise SIGKILL, which cannot be caught, ends it, and waitpid collects it so that no
  // zombie stays behind.
  ~JoyPlay() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Polls without blocking: with WNOHANG, waitpid returns 0 while the child lives and its pid once
  // it has ended. An ended child can be collected only once, so finish() keeps the result and
  // later calls answer from exited_.
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) finish(status);
    return !exited_;
  }

  // The exit status, or -1 if it did not exit normally in time.
  int wait() {
    // The result of the wait is not looked at. After a timeout exitStatus_ still holds its initial
    // -1, which fails the caller's comparison with an expected status.
    waitUntil([this] { return !running(); });
    return exitStatus_;
  }

  void stop(int signal) { kill(pid_, signal); }

  // Reads the file anew on each call, so it can be polled while the child is still writing and
  // returns what has arrived so far.
  std::string errors() const {
    std::ifstream in(errorFile_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  // A child ended by a signal has no exit status and is recorded as -1, which cannot be confused
  // with a real status from 0 to 255.
  void finish(int status) {
    exited_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string errorFile_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitStatus_ = -1;
};

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.file(name);
  // The temporary stream is destroyed at the end of this statement, so the text is in the file
  // before the path is handed to a process.
  std::ofstream(path) << text;
  return path;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A reader of the virtual joystick, ready once joy-play has announced.
std::unique_ptr<cnoid::Joystick> connect(const std::string& device) {
  // The checks here are EXPECT and not ASSERT because a fatal assertion needs a function that
  // returns void. After a timeout the test goes on with a reader that is not ready.
  EXPECT_TRUE(waitUntil([&] { return exists(device); })) << "no " << device;
  auto joystick = std::make_unique<cnoid::Joystick>(device.c_str());
  // Constructing the reader may not be enough to get the announcement, so it is refreshed until it
  // has it. Once isReady() is true the refresh is skipped.
  EXPECT_TRUE(waitUntil([&] { return joystick->isReady() || joystick->readCurrentState(); }))
      << joystick->errorMessage();
  return joystick;
}

TEST(JoyPlay, PlaysAScriptIntoAReader) {
  TempDir dir;
  const std::string device = dir.file("js");
  const std::string script = writeFile(dir, "run.joy",
                                       "axes 3\n"
                                       "buttons 4\n"
                                       "initial axis 2 0.5\n"
                                       "0.1 axis 0 -1\n"
                                       "0.1 button 1 1\n"
                                       "0.2 axis 1 0.25\n"
                                       "0.2 button 1 0\n"
                                       "0.2 button 3 1\n");
  JoyPlay joyPlay(dir, {"--device", device, script});
  std::unique_ptr<cnoid::Joystick> joystick = connect(device);
  ASSERT_TRUE(joystick->isReady());
  EXPECT_EQ(joystick->numAxes(), 3);
  EXPECT_EQ(joystick->numButtons(), 4);
  // 0.5 × 32767 is 16383.5, which no raw integer can hold. Either neighbour is off by about
  // 0.000015, well within the tolerance.
  EXPECT_NEAR(joystick->getPosition(2), 0.5, 1e-4);

  // Refreshes and then tests the state after the last script line. Full deflection is compared
  // exactly, because -32767 / 32767 is -1, while 0.25 needs a tolerance. Button 1 is also released
  // before the script starts, so button 3, pressed by the last line, is what proves the end was
  // reached.
  auto finalState = [](cnoid::Joystick& js) {
    js.readCurrentState();
    return js.getPosition(0) == -1.0 && std::abs(js.getPosition(1) - 0.25) < 1e-4 &&
           !js.getButtonState(1) && js.getButtonState(3) && !js.getButtonState(0);
  };
  EXPECT_TRUE(waitUntil([&] { return finalState(*joystick); }));

  // A reader that opens later, or again, gets the state reached so far.
  joystick.reset();
  joystick = connect(device);
  EXPECT_EQ(joystick->numAxes(), 3);
  // One refresh without polling: a reader that connects late must already have the reached state.
  EXPECT_TRUE(finalState(*joystick));
  EXPECT_NEAR(joystick->getPosition(2), 0.5, 1e-4);

  // It holds the last state until told to stop, then removes its FIFO and
  // the reader loses the device, which then reads neutral.
  EXPECT_TRUE(joyPlay.running());
  joyPlay.stop(SIGTERM);
  // A status of 0 shows that the signal was handled. Dying from SIGTERM would give -1.
  EXPECT_EQ(joyPlay.wait(), 0) << joyPlay.errors();
  EXPECT_FALSE(exists(device));
  // The reader learns of the loss only by refreshing, so it is refreshed until a call reports
  // failure.
  EXPECT_TRUE(waitUntil([&] { return !joystick->readCurrentState(); }));
  EXPECT_FALSE(joystick->getButtonState(3));
  EXPECT_EQ(joystick->getPosition(0), 0.0);
}

TEST(JoyPlay, OutlivesItsReaderAndServesTheNextOne) {
  TempDir dir;
  const std::string device = dir.file("js");
  const std::string script = writeFile(dir, "blink.joy",
                                       "buttons 1\n"
                                       "0.05 button 0 1\n"
                                       "0.15 button 0 0\n"
                                       "end 0.2\n");
  JoyPlay joyPlay(dir, {"--device", device, "--loop", script});
  std::unique_ptr<cnoid::Joystick> joystick = connect(device);
  // Captures the joystick pointer by reference, so it goes on working after connect() has replaced
  // the reader below. In each 0.2 s round the button is down from 0.05 to 0.15 s, which gives
  // polling about 100 ms for either state.
  auto sees = [&](bool pressed) {
    return waitUntil([&] {
      joystick->readCurrentState();
      return joystick->getButtonState(0) == pressed;
    });
  };
  EXPECT_TRUE(sees(true));
  EXPECT_TRUE(sees(false));
  // One round of the script holds a single press, so a press seen after a release shows that the
  // script started over.
  EXPECT_TRUE(sees(true));

  // The reader goes away while joy-play keeps writing: it notices, stays up
  // and waits for the next reader.
  joystick.reset();
  EXPECT_TRUE(waitUntil([&] {
    return joyPlay.errors().find("the reader of " + device + " left") != std::string::npos;
  })) << joyPlay.errors();
  EXPECT_TRUE(joyPlay.running()) << joyPlay.errors();
  joystick = connect(device);
  EXPECT_EQ(joystick->numButtons(), 1);
  EXPECT_TRUE(sees(true));
  joyPlay.stop(SIGINT);
  EXPECT_EQ(joyPlay.wait(), 0) << joyPlay.errors();
}

TEST(JoyPlay, InteractiveKeysDriveAxesAndButtons) {
  // No signal has the number 0, so it stands for leaving with the q key.
  for (int quitSignal : {0, SIGINT}) {
    SCOPED_TRACE(quitSignal ? "stopped by SIGINT" : "quit with q");
    TempDir dir;
    const std::string device = dir.file("js");
    PtyJoyPlay joyPlay(JOY_PLAY_PROGRAM, device, {"--axes", "2"});
    std::unique_ptr<cnoid::Joystick> joystick = connect(device);
    ASSERT_TRUE(joystick->isReady());
    EXPECT_EQ(joystick->numAxes(), 2);
    EXPECT_EQ(joystick->numButtons(), 10);
    // While the terminal still edits lines, typed keys would be held back until a newline, so
    // typing starts only after that mode is off.
    ASSERT_TRUE(waitUntil([&] { return !joyPlay.lineEditing(); }));

    // The rows build on each other, and each gives the whole state expected after its keys. An
    // arrow moves an axis by 0.25: the second row takes axis 0 from 0 to 0.5 and axis 1 from -0.25
    // to 0.25, and six steps left then bring axis 0 from 0.5 to -1.
    struct Step {
      const char* keys;
      double axis0;
      double axis1;
      const char* buttons;  // pressed buttons, as digits
    } steps[] = {
        {"\x1b[A", 0.0, -0.25, ""},                                // up is negative
        {"\x1b[C\x1b[C\x1b[B\x1b[B", 0.5, 0.25, ""},               // right twice, down twice
        {"\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D", -1.0, 0.25, ""},  // stops at the end
        {"3", -1.0, 0.25, "3"},
        {"9", -1.0, 0.25, "9"},  // one button at a time: 3 is released
        {"2", -1.0, 0.25, "2"},  // 2 then 0 leaves 0 held, which selects a joint
        {"0", -1.0, 0.25, "0"},
        {"0", -1.0, 0.25, ""},  // a second press releases
        {"4", -1.0, 0.25, "4"},
        {" ", 0.0, 0.0, ""},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.keys);
      joyPlay.type(step.keys);
      auto reached = [&] {
        joyPlay.drainOutput();
        joystick->readCurrentState();
        if (std::abs(joystick->getPosition(0) - step.axis0) > 1e-4) return false;
        if (std::abs(joystick->getPosition(1) - step.axis1) > 1e-4) return false;
        // All ten buttons are compared, so a button that should have been released fails the step
        // as much as one that was not pressed. An empty string expects none pressed.
        for (int i = 0; i < 10; ++i) {
          const bool pressed = std::string(step.buttons).find(char('0' + i)) != std::string::npos;
          if (joystick->getButtonState(i) != pressed) return false;
        }
        return true;
      };
      EXPECT_TRUE(waitUntil(reached));
    }

    if (quitSignal) {
      joyPlay.stop(quitSignal);
    } else {
      joyPlay.type("q");
    }
    EXPECT_EQ(joyPlay.wait(), 0);
    EXPECT_TRUE(joyPlay.lineEditing()) << "the terminal was not restored";
  }
}

TEST(JoyPlay, InteractiveSessionIsRecordedAsAScriptWithItsTimes) {
  using Clock = std::chrono::steady_clock;
  auto msBetween = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  TempDir dir;
  const std::string device = dir.file("js");
  const std::string session = dir.file("session.joy");
  PtyJoyPlay joyPlay(JOY_PLAY_PROGRAM, device, {"--axes", "2", "--record", session});
  ASSERT_TRUE(waitUntil([&] { return !joyPlay.lineEditing(); }));

  // Keys before any reader make up the initial state.
  joyPlay.type("\x1b[C1");
  // The display shows that both keys were handled before a reader connects. Connecting earlier
  // could turn them into timed events instead of initial state.
  ASSERT_TRUE(joyPlay.waitForOutput("buttons .1")) << joyPlay.output();
  std::unique_ptr<cnoid::Joystick> joystick = connect(device);
  EXPECT_NEAR(joystick->getPosition(0), 0.25, 1e-4);

  // Each step: its keys, when they were typed, when the reader had them.
  struct Step {
    const char* keys;
    std::function<bool(cnoid::Joystick&)> seen;
    // typed is taken just before the keys are sent and reached just after the reader shows their
    // effect, so the moment joy-play handled them lies between the two.
    Clock::time_point typed, reached;
  } steps[] = {
      {"\x1b[A", [](cnoid::Joystick& js) { return js.getPosition(1) < -0.2; }, {}, {}},
      {"2", [](cnoid::Joystick& js) { return js.getButtonState(2); }, {}, {}},
      {" ",
       [](cnoid::Joystick& js) { return !js.getButtonState(2) && js.getPosition(0) == 0.0; },
       {},
       {}},
  };
  for (Step& step : steps) {
    // Apart enough to tell the times from each other.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    step.typed = Clock::now();
    joyPlay.type(step.keys);
    ASSERT_TRUE(waitUntil([&] {
      joystick->readCurrentState();
      return step.seen(*joystick);
    })) << step.keys;
    step.reached = Clock::now();
  }
  joyPlay.type("q");
  // The recording is loaded only after the program has ended, when it is complete.
  ASSERT_EQ(joyPlay.wait(), 0);

  joyplay::JoyScript script;
  std::string error;
  ASSERT_TRUE(joyplay::loadJoyScript(session, script, error)) << error;
  EXPECT_EQ(script.numAxes, 2);
  EXPECT_EQ(script.numButtons, 10);
  EXPECT_EQ(script.initialAxes, (std::vector<int16_t>{joyplay::axisRawValue(0.25), 0}));
  EXPECT_EQ(script.initialButtons, (std::vector<int16_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  struct Expected {
    // Index into steps above. Neighbouring rows with the same step come from one key press and
    // must carry the same time.
    int step;
    Control control;
    int index;
    int16_t value;
  } expected[] = {
      {0, Control::Axis, 1, joyplay::axisRawValue(-0.25)},
      // One button at a time: 1 is released as 2 is pressed.
      {1, Control::Button, 1, 0},
      {1, Control::Button, 2, 1},
      // Space: every axis centred, then every button released.
      {2, Control::Axis, 0, 0},
      {2, Control::Axis, 1, 0},
      {2, Control::Button, 2, 0},
  };
  // Fatal, because the loop and the fixed indices 0, 1 and 3 below depend on exactly these six
  // events.
  ASSERT_EQ(script.events.size(), std::size(expected));
  for (std::size_t i = 0; i < script.events.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    const joyplay::ScriptEvent& event = script.events[i];
    EXPECT_EQ(event.control, expected[i].control);
    EXPECT_EQ(event.index, expected[i].index);
    EXPECT_EQ(event.value, expected[i].value);
    if (i > 0 && expected[i].step == expected[i - 1].step) {
      EXPECT_EQ(event.time, script.events[i - 1].time) << "keys read together share their time";
    }
  }
  // joy-play read each step's keys after they were typed and before the
  // reader had them: the recorded gaps lie within what the test saw.
  const double recorded[] = {script.events[0].time, script.events[1].time, script.events[3].time};
  // The shortest possible gap runs from the previous step's reached to this step's typed, the
  // longest from the previous typed to this reached. With a step typed at 0 and seen at 20 ms, and
  // the next typed at 170 and seen at 195 ms, the recorded gap must lie between 150 and 195 ms.
  // One millisecond is allowed on either side.
  for (int i = 1; i < 3; ++i) {
    const double gapMs = (recorded[i] - recorded[i - 1]) * 1000.0;
    EXPECT_GE(gapMs, msBetween(steps[i - 1].reached, steps[i].typed) - 1.0) << "step " << i;
    EXPECT_LE(gapMs, msBetween(steps[i - 1].typed, steps[i].reached) + 1.0) << "step " << i;
  }
  EXPECT_GE(script.duration, recorded[2]);
}

TEST(JoyPlay, ExitStatusAndMessages) {
  TempDir dir;
  const std::string good = writeFile(dir, "good.joy", "axes 1\n0.05 axis 0 1\n");
  const std::string bad = writeFile(dir, "bad.joy", "axes 1\n\n0.05 axis 1 1\n");
  const std::string plain = writeFile(dir, "plain", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Searched for anywhere in the error text. An empty string is found in any text, so those
    // cases check the status alone.
    std::string says;
  } cases[] = {
      {"ends on its own with --exit", {"--device", dir.file("js"), "--exit", good}, 0, ""},
      {"checks a script", {"--check", good}, 0, ""},
      {"bad script line", {"--device", dir.file("js"), bad}, 1, bad + ":3: axis 1 is out of range"},
      {"path that is not a FIFO",
       {"--device", plain, good},
       1,
       plain + " exists and is neither a FIFO nor a character device"},
      {"no device", {good}, 2, "no --device given"},
      {"unknown option", {"--device", dir.file("js"), "--fast", good}, 2, "unknown option --fast"},
      {"misspelt option",
       {"--device", dir.file("js"), "--wait-for-raeder", good},
       2,
       "joy-play: unknown option --wait-for-raeder (did you mean --wait-for-reader?) (see "
       "joy-play --help)"},
      {"unknown value",
       {"--device", dir.file("js"), "--hold", "long", good},
       2,
       "joy-play: --hold needs a number of seconds, not 'long'"},
      {"recording a script play",
       {"--device", dir.file("js"), "--record", dir.file("r.joy"), good},
       2,
       "--record works with --interactive only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JoyPlay joyPlay(dir, c.args);
    EXPECT_EQ(joyPlay.wait(), c.status) << joyPlay.errors();
    EXPECT_NE(joyPlay.errors().find(c.says), std::string::npos) << joyPlay.errors();
    // Whether the program succeeded or refused to start, the device path must be gone afterwards.
    // The cases share this path, so a leftover would also disturb the next one.
    EXPECT_FALSE(exists(dir.file("js")));
  }
}

}  // namespace
