// joy-play: a virtual joystick for machines without one. It makes a FIFO
// that a joystick reader opens as its device, and plays a script into it or
// turns key presses into joystick events.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <ExitCodes.h>
#include <Suggestion.h>

#include "JoyEventWriter.h"
#include "JoyScript.h"
#include "JoyScriptRecorder.h"

namespace {

using joyplay::Control;
using joyplay::JoyEventWriter;
using joyplay::JoyScript;
using joyplay::JoyScriptRecorder;

const char kUsage[] =
    "Usage:\n"
    "  joy-play --device PATH [--loop] [--hold SECONDS | --exit] [--quiet]\n"
    "           [--wait-for-reader] SCRIPT\n"
    "  joy-play --device PATH --interactive [--axes N] [--buttons N]\n"
    "           [--record FILE.joy]\n"
    "  joy-play --check SCRIPT\n"
    "  joy-play --help\n"
    "\n"
    "A virtual joystick. Creates a FIFO at PATH (or uses the FIFO or character\n"
    "device already there) and writes Linux joystick events into it. Each time a\n"
    "reader opens the FIFO it first gets the counts and the current state as\n"
    "initial-state events. A FIFO that joy-play created is removed when it exits.\n"
    "\n"
    "Playing a script: the events are played at their times, counted from the\n"
    "start of joy-play, whether or not a reader is connected; a reader that\n"
    "connects late gets the state reached so far. When the script ends joy-play\n"
    "holds the last state until SIGINT or SIGTERM.\n"
    "  --hold SECONDS  exit that long after the end of the script instead\n"
    "  --exit          exit at the end of the script (--hold 0)\n"
    "  --loop          start the script again at its end, from its initial state\n"
    "                  (needs a script that lasts longer than 0 s)\n"
    "  --quiet         no messages about readers connecting and leaving\n"
    "  --wait-for-reader\n"
    "                  start the script's clock when the first reader opens the\n"
    "                  device, not at the start of joy-play\n"
    "\n"
    "Script format, one statement a line, '#' comments:\n"
    "  axes 6                 number of axes, before any event (0 to 256)\n"
    "  buttons 12             number of buttons, before any event (0 to 256)\n"
    "  initial axis 2 -1.0    initial state (everything else starts at 0)\n"
    "  0.50 axis 1 -0.8       at 0.5 s axis 1 moves to -0.8 (range -1 to 1)\n"
    "  1.25 button 2 1        at 1.25 s button 2 is pressed (1) or released (0)\n"
    "  end 3.0                optional length of the script\n"
    "Times are seconds, in non-decreasing order.\n"
    "\n"
    "Interactive (on a terminal): left/right arrows move axis 0 and up/down\n"
    "arrows move axis 1 (up is negative) by a quarter of the range per press;\n"
    "a digit key 0-9 holds its button alone (the one held before is released:\n"
    "a terminal reports no key releases), the same digit again releases it;\n"
    "space centres every axis and releases every button; q quits.\n"
    "  --axes N        number of axes (default 2)\n"
    "  --buttons N     number of buttons (default 10)\n"
    "  --record FILE.joy\n"
    "                  write the session as a script: the state when the first\n"
    "                  reader opened the device as its initial state, then each\n"
    "                  change at the time it happened (ms, counted from that\n"
    "                  open), and an end line when joy-play quits\n"
    "\n"
    "  --check SCRIPT  check a script and print what it contains\n"
    "\n"
    "Exit status:\n"
    "  0  the script or the session ended (its end, --hold, q, SIGINT or SIGTERM),\n"
    "     or --check found the script good\n"
    "  1  the script, the device, the terminal or the --record file could not be used\n"
    "  2  a wrong option\n";

volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

void installSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep or a read is interrupted and the loop sees the
  // request at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // A reader that goes away shows up as EPIPE on the write instead.
  signal(SIGPIPE, SIG_IGN);
}

void fail(const std::string& message) { std::fprintf(stderr, "joy-play: %s\n", message.c_str()); }

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntilNs(int64_t deadline) {
  timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
  // An interruption by a signal returns early; the caller checks for a stop.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

// The FIFO at the device path: made if missing, removed at exit if made.
class DevicePath {
 public:
  explicit DevicePath(std::string path) : path_(std::move(path)) {}
  DevicePath(const DevicePath&) = delete;
  DevicePath& operator=(const DevicePath&) = delete;

  ~DevicePath() {
    if (!created_) return;
    struct stat st;
    // Only the FIFO this program made, not one that replaced it.
    if (stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
      unlink(path_.c_str());
    }
  }

  bool prepare(std::string& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      struct stat st;
      if (stat(path_.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return true;
        error = path_ + " exists and is neither a FIFO nor a character device";
        return false;
      }
      if (errno != ENOENT) {
        error = "cannot use " + path_ + ": " + std::strerror(errno);
        return false;
      }
      if (mkfifo(path_.c_str(), 0666) == 0) {
        if (stat(path_.c_str(), &st) == 0) {
          created_ = true;
          device_ = st.st_dev;
          inode_ = st.st_ino;
        }
        return true;
      }
      if (errno != EEXIST) {
        error = "cannot create the FIFO " + path_ + ": " + std::strerror(errno);
        return false;
      }
      // Made by someone else in between: look at it again.
    }
    error = "cannot create the FIFO " + path_ + ": it keeps changing";
    return false;
  }

 private:
  std::string path_;
  bool created_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

struct Options {
  std::string device;
  std::string script;
  std::string record;
  bool interactive = false;
  bool check = false;
  bool loop = false;
  bool quiet = false;
  bool waitForReader = false;
  double holdSeconds = -1.0;  // negative: hold until stopped
  int axes = 2;
  int buttons = 10;
};

bool parseCount(const char* text, int maximum, int& value) {
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < 0 || parsed > maximum) return false;
  value = static_cast<int>(parsed);
  return true;
}

// Returns 0 to go on, or the exit status.
int parseOptions(int argc, char** argv, Options& options) {
  auto usageError = [](const std::string& message) {
    fail(message + " (see joy-play --help)");
    return armexit::kExitUsage;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (arg == "--device") {
      if (!value(options.device)) return usageError("--device needs a path");
    } else if (arg == "--record") {
      if (!value(options.record)) return usageError("--record needs a file");
    } else if (arg == "--interactive") {
      options.interactive = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--loop") {
      options.loop = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--wait-for-reader") {
      options.waitForReader = true;
    } else if (arg == "--exit") {
      options.holdSeconds = 0.0;
    } else if (arg == "--hold") {
      if (!value(text)) return usageError("--hold needs a number of seconds");
      char* end = nullptr;
      options.holdSeconds = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !(options.holdSeconds >= 0.0)) {
        return usageError("--hold needs a number of seconds, not '" + text + "'");
      }
    } else if (arg == "--axes" || arg == "--buttons") {
      const bool axes = arg == "--axes";
      if (!value(text) || !parseCount(text.c_str(), axes ? joyplay::kMaxAxes : joyplay::kMaxButtons,
                                      axes ? options.axes : options.buttons)) {
        return usageError(arg + " needs a count from 0 to 256");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError(
          "unknown option " + arg +
          armsuggest::didYouMean(
              arg, {"--help", "--device", "--record", "--interactive", "--check", "--loop",
                    "--quiet", "--wait-for-reader", "--exit", "--hold", "--axes", "--buttons"}));
    } else if (options.script.empty()) {
      options.script = arg;
    } else {
      return usageError("more than one script given");
    }
  }
  if (options.check) {
    if (options.script.empty()) return usageError("--check needs a script");
    return 0;
  }
  if (options.device.empty()) return usageError("no --device given");
  if (options.interactive && !options.script.empty()) {
    return usageError("--interactive takes no script");
  }
  if (!options.record.empty() && !options.interactive) {
    return usageError("--record works with --interactive only");
  }
  if (!options.interactive && options.script.empty()) {
    return usageError("no script given (or --interactive)");
  }
  return 0;
}

class ConnectionReporter {
 public:
  ConnectionReporter(const std::string& device, bool quiet) : device_(device), quiet_(quiet) {}

  // Returns whether it printed something.
  bool report(JoyEventWriter::Change change, const JoyEventWriter& writer) {
    bool printed = false;
    if (writer.lastError() != lastError_) {
      lastError_ = writer.lastError();
      if (!lastError_.empty()) {
        fail(lastError_);
        printed = true;
      }
    }
    if (quiet_ || change == JoyEventWriter::Change::None) return printed;
    if (change == JoyEventWriter::Change::Connected) {
      std::fprintf(stderr, "joy-play: a reader opened %s\n", device_.c_str());
    } else {
      std::fprintf(stderr, "joy-play: the reader of %s left; waiting for the next one\n",
                   device_.c_str());
    }
    return true;
  }

 private:
  std::string device_;
  bool quiet_;
  std::string lastError_;
};

// Wakes at least this often to look for a reader, so a reader that waits
// a short while for the announcement gets it.
constexpr int64_t kServiceIntervalNs = 10 * 1000000;

// Every control back at the script's initial value, as of `timeMs`.
void resetToInitial(JoyEventWriter& writer, const JoyScript& script, uint32_t timeMs) {
  for (int i = 0; i < script.numAxes; ++i) {
    if (writer.value(Control::Axis, i) != script.initialAxes[i]) {
      writer.set(Control::Axis, i, script.initialAxes[i], timeMs);
    }
  }
  for (int i = 0; i < script.numButtons; ++i) {
    if (writer.value(Control::Button, i) != script.initialButtons[i]) {
      writer.set(Control::Button, i, script.initialButtons[i], timeMs);
    }
  }
}

// Until a reader opens the device, or a stop is asked for.
void waitForReader(JoyEventWriter& writer, ConnectionReporter& reporter) {
  const int64_t waitStart = monotonicNs();
  while (!stopRequested && !writer.connected()) {
    reporter.report(writer.service(static_cast<uint32_t>((monotonicNs() - waitStart) / 1000000)),
                    writer);
    if (!writer.connected()) sleepUntilNs(monotonicNs() + kServiceIntervalNs);
  }
}

// The script's events at their times from now, looped or held after its
// end as the options say, until it is over or a stop is asked for.
void playEvents(const Options& options, const JoyScript& script, JoyEventWriter& writer,
                ConnectionReporter& reporter) {
  const int64_t start = monotonicNs();
  size_t next = 0;
  double iterationStart = 0.0;
  while (!stopRequested) {
    const int64_t nowNs = monotonicNs() - start;
    const double now = nowNs * 1e-9;
    const uint32_t nowMs = static_cast<uint32_t>(nowNs / 1000000);
    reporter.report(writer.service(nowMs), writer);

    while (next < script.events.size() && iterationStart + script.events[next].time <= now) {
      const joyplay::ScriptEvent& event = script.events[next++];
      writer.set(event.control, event.index, event.value, nowMs);
    }
    reporter.report(JoyEventWriter::Change::None, writer);

    // The next moment something happens: an event, the end of the script,
    // or the end of the hold after it.
    double nextMoment = 0.0;
    if (next < script.events.size()) {
      nextMoment = iterationStart + script.events[next].time;
    } else {
      const double end = iterationStart + script.duration;
      if (now < end) {
        nextMoment = end;
      } else if (options.loop) {
        iterationStart = end;
        next = 0;
        resetToInitial(writer, script, nowMs);
        continue;
      } else if (options.holdSeconds >= 0.0) {
        if (now >= end + options.holdSeconds) break;
        nextMoment = end + options.holdSeconds;
      } else {
        nextMoment = now + 1.0;  // holding until stopped
      }
    }
    const int64_t wakeNs =
        std::min(nowNs + kServiceIntervalNs, static_cast<int64_t>(nextMoment * 1e9));
    sleepUntilNs(start + std::max(wakeNs, nowNs));
  }
}

int playScript(const Options& options, const JoyScript& script) {
  if (options.loop && !(script.duration > 0.0)) {
    fail(options.script + ": --loop needs a script that lasts longer than 0 s (add an end line)");
    return armexit::kExitFailure;
  }
  DevicePath devicePath(options.device);
  std::string error;
  if (!devicePath.prepare(error)) {
    fail(error);
    return armexit::kExitFailure;
  }
  if (!options.quiet) {
    std::fprintf(stderr, "joy-play: playing %s on %s (%d axes, %d buttons)\n",
                 options.script.c_str(), options.device.c_str(), script.numAxes, script.numButtons);
  }
  JoyEventWriter writer(options.device, script.numAxes, script.numButtons);
  resetToInitial(writer, script, 0);
  ConnectionReporter reporter(options.device, options.quiet);
  // The script's clock starts when the first reader opens the device, so
  // a reader that comes up late still sees every event.
  if (options.waitForReader) waitForReader(writer, reporter);
  playEvents(options, script, writer, reporter);
  return armexit::kExitOk;
}

// The terminal in raw mode for as long as this object lives.
class RawTerminal {
 public:
  RawTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~(ICANON | ECHO);
    // Ctrl-C still interrupts (and restores the terminal through the stop
    // request); suspending with a raw terminal would leave the shell raw.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  bool active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
};

// Turns keys into joystick changes for the writer and, when there is one,
// the session recorder. Times are nanoseconds since joy-play started.
class KeyboardJoystick {
 public:
  KeyboardJoystick(JoyEventWriter& writer, JoyScriptRecorder* recorder)
      : writer_(writer), recorder_(recorder) {}

  // Handles one byte from the terminal; returns false on quit.
  bool key(unsigned char c, int64_t timeNs) {
    if (escape_ == 1) {
      escape_ = (c == '[' || c == 'O') ? 2 : 0;
      return true;
    }
    if (escape_ == 2) {
      escape_ = 0;
      switch (c) {
        case 'A':
          moveAxis(1, -1, timeNs);
          break;
        case 'B':
          moveAxis(1, +1, timeNs);
          break;
        case 'C':
          moveAxis(0, +1, timeNs);
          break;
        case 'D':
          moveAxis(0, -1, timeNs);
          break;
        default:
          break;
      }
      return true;
    }
    if (c == 0x1b) {
      escape_ = 1;
    } else if (c >= '0' && c <= '9') {
      // A terminal reports no key releases, and two buttons held at once
      // select nothing: a digit holds its button alone, as a thumb moves
      // from one button to the next; the same digit again releases it.
      const int button = c - '0';
      if (button < writer_.numButtons()) {
        const bool held = writer_.value(Control::Button, button) != 0;
        for (int i = 0; i < writer_.numButtons(); ++i)
          if (i != button && writer_.value(Control::Button, i) != 0)
            set(Control::Button, i, 0, timeNs);
        set(Control::Button, button, held ? 0 : 1, timeNs);
      }
    } else if (c == ' ') {
      for (int i = 0; i < writer_.numAxes(); ++i) {
        if (writer_.value(Control::Axis, i) != 0) set(Control::Axis, i, 0, timeNs);
      }
      for (int i = 0; i < writer_.numButtons(); ++i) {
        if (writer_.value(Control::Button, i) != 0) set(Control::Button, i, 0, timeNs);
      }
    } else if (c == 'q' || c == 'Q') {
      return false;
    }
    return true;
  }

  void printStatus() const {
    std::string line = "\r\x1b[K";
    line += writer_.connected() ? "[reader]  " : "[waiting] ";
    char text[32];
    for (int i = 0; i < writer_.numAxes() && i < 8; ++i) {
      std::snprintf(text, sizeof(text), "a%d %+.2f  ", i,
                    writer_.value(Control::Axis, i) / 32767.0);
      line += text;
    }
    line += "buttons ";
    for (int i = 0; i < writer_.numButtons() && i < 10; ++i) {
      line += writer_.value(Control::Button, i) ? char('0' + i) : '.';
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  void moveAxis(int axis, int direction, int64_t timeNs) {
    if (axis >= writer_.numAxes()) return;
    const double position = writer_.value(Control::Axis, axis) / 32767.0 + 0.25 * direction;
    set(Control::Axis, axis, joyplay::axisRawValue(position), timeNs);
  }

  void set(Control control, int index, int16_t value, int64_t timeNs) {
    writer_.set(control, index, value, static_cast<uint32_t>(timeNs / 1000000));
    if (recorder_) recorder_->record(control, index, value, timeNs);
  }

  JoyEventWriter& writer_;
  JoyScriptRecorder* recorder_;
  int escape_ = 0;  // 1 after ESC, 2 after ESC [ or ESC O
};

// Keys from the terminal into the device until q, the terminal's end or a
// stop; `start` is the session's clock.
void playKeys(JoyEventWriter& writer, JoyScriptRecorder& recorder, KeyboardJoystick& keyboard,
              ConnectionReporter& reporter, int64_t start) {
  bool running = true;
  while (running && !stopRequested) {
    const int64_t nowNs = monotonicNs() - start;
    const JoyEventWriter::Change change = writer.service(static_cast<uint32_t>(nowNs / 1000000));
    // The session's clock starts when the first reader opens the device:
    // a simulator that starts with its reader then sees the events at the
    // same times, counted from its own start.
    if (change == JoyEventWriter::Change::Connected) recorder.start(nowNs);
    if (reporter.report(JoyEventWriter::Change::None, writer) ||
        change != JoyEventWriter::Change::None) {
      keyboard.printStatus();
    }
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, 10) <= 0) continue;
    unsigned char keys[64];
    const ssize_t n = read(STDIN_FILENO, keys, sizeof(keys));
    if (n <= 0) {
      if (n == 0) running = false;  // the terminal went away
      continue;
    }
    // Stamped when read, not when the wait began.
    const int64_t keyNs = monotonicNs() - start;
    for (ssize_t i = 0; i < n && running; ++i) running = keyboard.key(keys[i], keyNs);
    keyboard.printStatus();
  }
}

int playInteractive(const Options& options) {
  if (!isatty(STDIN_FILENO)) {
    fail("--interactive needs a terminal on standard input");
    return armexit::kExitFailure;
  }
  DevicePath devicePath(options.device);
  std::string error;
  if (!devicePath.prepare(error)) {
    fail(error);
    return armexit::kExitFailure;
  }
  JoyEventWriter writer(options.device, options.axes, options.buttons);
  JoyScriptRecorder recorder;
  if (!options.record.empty() &&
      !recorder.open(options.record, writer.numAxes(), writer.numButtons(),
                     "A joystick session played on joy-play's keyboard. Times count from\n"
                     "the moment the first reader opened the device.",
                     error)) {
    fail(error);
    return armexit::kExitFailure;
  }
  std::fprintf(stderr,
               "joy-play: %s, %d axes, %d buttons. Arrows move axes 0 and 1, 0-9 hold one "
               "button (again: release), space releases all, q quits.\n",
               options.device.c_str(), writer.numAxes(), writer.numButtons());
  RawTerminal terminal;
  if (!terminal.active()) {
    fail(std::string("cannot set the terminal to raw mode: ") + std::strerror(errno));
    return armexit::kExitFailure;
  }
  KeyboardJoystick keyboard(writer, recorder.isOpen() ? &recorder : nullptr);
  ConnectionReporter reporter(options.device, true);
  keyboard.printStatus();
  const int64_t start = monotonicNs();
  playKeys(writer, recorder, keyboard, reporter, start);
  std::fputs("\n", stdout);
  if (recorder.isOpen() && !recorder.close(monotonicNs() - start, error)) {
    fail(error);
    return armexit::kExitFailure;
  }
  return armexit::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int status = parseOptions(argc, argv, options);
  if (status != 0) return status < 0 ? armexit::kExitOk : status;
  installSignalHandlers();

  if (options.interactive) return playInteractive(options);

  JoyScript script;
  std::string error;
  if (!joyplay::loadJoyScript(options.script, script, error)) {
    fail(error);
    return armexit::kExitFailure;
  }
  if (options.check) {
    std::printf("%s: %d axes, %d buttons, %zu events, lasts %g s\n", options.script.c_str(),
                script.numAxes, script.numButtons, script.events.size(), script.duration);
    return armexit::kExitOk;
  }
  return playScript(options, script);
}
