// The virtual joystick program, read through the joystick reader.

#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cnoid/Joystick>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JoystickTestSupport.h"

extern char** environ;

namespace {

using joytest::TempDir;
using joytest::waitUntil;

// A joy-play process with its standard error in a file.
class JoyPlay {
 public:
  JoyPlay(const TempDir& dir, std::vector<std::string> args) : errorFile_(dir.file("stderr")) {
    args.insert(args.begin(), JOY_PLAY_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_GT(pid_, 0) << "cannot start " << JOY_PLAY_PROGRAM;
  }
  JoyPlay(const JoyPlay&) = delete;
  JoyPlay& operator=(const JoyPlay&) = delete;
  ~JoyPlay() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) finish(status);
    return !exited_;
  }

  // The exit status, or -1 if it did not exit normally in time.
  int wait() {
    waitUntil([this] { return !running(); });
    return exitStatus_;
  }

  void stop(int signal) { kill(pid_, signal); }

  std::string errors() const {
    std::ifstream in(errorFile_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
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
  const std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A reader of the virtual joystick, ready once joy-play has announced.
std::unique_ptr<cnoid::Joystick> connect(const std::string& device) {
  EXPECT_TRUE(waitUntil([&] { return exists(device); })) << "no " << device;
  auto joystick = std::make_unique<cnoid::Joystick>(device.c_str());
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
  EXPECT_NEAR(joystick->getPosition(2), 0.5, 1e-4);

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
  EXPECT_TRUE(finalState(*joystick));
  EXPECT_NEAR(joystick->getPosition(2), 0.5, 1e-4);

  // It holds the last state until told to stop, then removes its FIFO and
  // the reader loses the device, which then reads neutral.
  EXPECT_TRUE(joyPlay.running());
  joyPlay.stop(SIGTERM);
  EXPECT_EQ(joyPlay.wait(), 0) << joyPlay.errors();
  EXPECT_FALSE(exists(device));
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
  auto sees = [&](bool pressed) {
    return waitUntil([&] {
      joystick->readCurrentState();
      return joystick->getButtonState(0) == pressed;
    });
  };
  EXPECT_TRUE(sees(true));
  EXPECT_TRUE(sees(false));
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

// joy-play --interactive on a pseudo-terminal.
class InteractiveJoyPlay {
 public:
  explicit InteractiveJoyPlay(const std::string& device) {
    std::string program = JOY_PLAY_PROGRAM;
    std::string deviceArg = device;
    char* argv[] = {program.data(),
                    const_cast<char*>("--device"),
                    deviceArg.data(),
                    const_cast<char*>("--interactive"),
                    const_cast<char*>("--axes"),
                    const_cast<char*>("2"),
                    nullptr};
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execv(argv[0], argv);
      _exit(127);
    }
    EXPECT_GT(pid_, 0);
    fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
  }
  InteractiveJoyPlay(const InteractiveJoyPlay&) = delete;
  InteractiveJoyPlay& operator=(const InteractiveJoyPlay&) = delete;
  ~InteractiveJoyPlay() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) close(terminal_);
  }

  // The terminal's line editing is off while joy-play reads keys.
  bool lineEditing() {
    drainOutput();
    termios settings;
    return tcgetattr(terminal_, &settings) == 0 && (settings.c_lflag & (ICANON | ECHO));
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void stop(int signal) { kill(pid_, signal); }

  // The exit status, or -1 if it did not exit normally in time; the
  // terminal's settings are checked right after.
  int wait() {
    int status = 0;
    waitUntil([&] {
      drainOutput();
      exited_ = waitpid(pid_, &status, WNOHANG) == pid_;
      return exited_;
    });
    return exited_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void drainOutput() {
    char buffer[4096];
    while (read(terminal_, buffer, sizeof(buffer)) > 0) {
    }
  }

 private:
  int terminal_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
};

TEST(JoyPlay, InteractiveKeysDriveAxesAndButtons) {
  for (int quitSignal : {0, SIGINT}) {
    SCOPED_TRACE(quitSignal ? "stopped by SIGINT" : "quit with q");
    TempDir dir;
    const std::string device = dir.file("js");
    InteractiveJoyPlay joyPlay(device);
    std::unique_ptr<cnoid::Joystick> joystick = connect(device);
    ASSERT_TRUE(joystick->isReady());
    EXPECT_EQ(joystick->numAxes(), 2);
    EXPECT_EQ(joystick->numButtons(), 10);
    ASSERT_TRUE(waitUntil([&] { return !joyPlay.lineEditing(); }));

    struct Step {
      const char* keys;
      double axis0;
      double axis1;
      const char* buttons;  // pressed buttons, as digits
    } steps[] = {
        {"\x1b[A", 0.0, -0.25, ""},                                // up is negative
        {"\x1b[C\x1b[C\x1b[B\x1b[B", 0.5, 0.25, ""},               // right twice, down twice
        {"\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D", -1.0, 0.25, ""},  // stops at the end
        {"39", -1.0, 0.25, "39"},
        {"3", -1.0, 0.25, "9"},  // a second press releases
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

TEST(JoyPlay, ExitStatusAndMessages) {
  TempDir dir;
  const std::string good = writeFile(dir, "good.joy", "axes 1\n0.05 axis 0 1\n");
  const std::string bad = writeFile(dir, "bad.joy", "axes 1\n\n0.05 axis 1 1\n");
  const std::string plain = writeFile(dir, "plain", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JoyPlay joyPlay(dir, c.args);
    EXPECT_EQ(joyPlay.wait(), c.status) << joyPlay.errors();
    EXPECT_NE(joyPlay.errors().find(c.says), std::string::npos) << joyPlay.errors();
    EXPECT_FALSE(exists(dir.file("js")));
  }
}

}  // namespace
