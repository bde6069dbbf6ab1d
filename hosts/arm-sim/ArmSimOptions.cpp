/*
 * Turns the command line into manager arguments, and the configuration read from them into checked
 * ArmSimOptions. parseArmSimOptions() comes first: it rewrites each simulator option as a "-o
 * key:value" pair by way of the kOptions table and passes the manager's own -f and -o through.
 * applyConfig() later reads the same keys from the loaded configuration, so a setting gets the
 * same checks whether it came from a file or an option. Both report a refusal by their result and
 * a text in `error`. The default model and configuration are looked up beside the program first,
 * then in the source tree.
 */
#include "ArmSimOptions.h"

#include <Suggestion.h>
#include <coil/stringutil.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

namespace armsim {

namespace {

// One option and the configuration key it stands for. With a flagValue the option stands alone and
// sets that text: --fast becomes arm_sim.pacing:fast.
struct OptionKey {
  const char* option;
  const char* key;
  const char* flagValue;  // null when the option takes a value
};

// The parser, its suggestions and armSimKeys() all read this table, so a new row reaches them at
// once. The usage text and applyConfig() do not, and need their own edits. Two options may share a
// key, as --realtime and --fast do.
const OptionKey kOptions[] = {
    {"--model", "arm_sim.model", nullptr},
    {"--body-io", "arm_sim.body_io", nullptr},
    {"--duration", "arm_sim.duration", nullptr},
    {"--command-timeout", "arm_sim.command_timeout", nullptr},
    {"--max-joint-speed", "arm_sim.max_joint_speed", nullptr},
    {"--realtime", "arm_sim.pacing", "realtime"},
    {"--fast", "arm_sim.pacing", "fast"},
    {"--record", "arm_sim.record", nullptr},
    {"--record-joystick", "arm_sim.record_joystick", nullptr},
    {"--picture", "arm_sim.picture", nullptr},
    {"--joystick-script", "arm_sim.joystick.script", nullptr},
    {"--joystick-device", "arm_sim.joystick.device", nullptr},
    {"--view", "arm_sim.view", "YES"},
    {"--view-snapshot", "arm_sim.view_snapshot", nullptr},
    {"--view-fps", "arm_sim.view_fps", nullptr},
    {"--quiet", "arm_sim.progress", "NO"},
    {"--no-summary", "arm_sim.summary", "NO"},
    {"--start-on-command", "arm_sim.start_on_command", "YES"},
};

// Longer runs are meant to go on until Ctrl-C (0); beyond this the step
// count and the simulated clock would stop being exact.
constexpr double kMaxDuration = 1e7;  // about 116 days
// One hour. applyConfig() passes the limit a second time as text for the error message, so the two
// must change together.
constexpr double kMaxCommandTimeout = 3600;
// Far above any motor's; a bound beyond it guards nothing.
constexpr double kMaxJointSpeed = 1000;

// A number of seconds from 0 to max; `out` keeps its default when the key
// is absent.
bool readSeconds(const coil::Properties& config, const char* key, double max, const char* maxText,
                 double& out, std::string& error) {
  const std::string& text = config[key];
  if (text.empty()) return true;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Three refusals: no number at all ("abc"), something after the number ("5s"), and a value out
  // of range. The range test is written as a negation so that NaN, which fails every comparison,
  // is refused too; infinity fails the upper bound.
  if (end == text.c_str() || *end != '\0' || !(value >= 0 && value <= max)) {
    error = std::string(key) + " must be a number of seconds from 0 to " + maxText + ", not '" +
            text + "'";
    return false;
  }
  // Assigned only after the checks, so a refused text leaves the default untouched.
  out = value;
  return true;
}

// Unlike readSeconds(), an absent key overwrites `out`, with the fallback given by the caller. The
// text is normalized before the comparison, which is how the table's YES and NO match the
// lower-case words here; the error quotes it as it was written.
bool readBool(const coil::Properties& config, const char* key, bool fallback, bool& out,
              std::string& error) {
  const std::string text = coil::normalize(config[key]);
  if (text.empty()) {
    out = fallback;
  } else if (text == "yes" || text == "true" || text == "1") {
    out = true;
  } else if (text == "no" || text == "false" || text == "0") {
    out = false;
  } else {
    error = std::string(key) + " must be YES or NO, not '" + config[key] + "'";
    return false;
  }
  return true;
}

}  // namespace

// One string made of adjacent literals. The limits and defaults in it are plain text, such as the
// 1e7 that mirrors kMaxDuration, and have to be kept in step by hand.
std::string armSimUsage() {
  return "usage: arm-sim [options] [-f FILE] [-o key:value]...\n"
         "Runs the arm's simulation with a manager inside (rtc.conf keys as for rtm-host).\n"
         "  --model PATH             MJCF model (arm_sim.model; default: the shipped arm)\n"
         "  --body-io ARGS           body I/O component to attach (arm_sim.body_io;\n"
         "                           default Tessavar)\n"
         "  --duration SECONDS       run length up to 1e7, 0 until Ctrl-C (arm_sim.duration;\n"
         "                           default 0)\n"
         "  --command-timeout SECONDS  with no joint command for this long (and before the\n"
         "                           first) the arm is held where its targets are\n"
         "                           (arm_sim.command_timeout; default 0.1, 0 = off)\n"
         "  --max-joint-speed RAD/S  a joint command asking more is refused\n"
         "                           (arm_sim.max_joint_speed; default: the model's\n"
         "                           rated_joint_speed)\n"
         "  --realtime | --fast      pace in real time, or run as fast as possible\n"
         "                           (arm_sim.pacing; default realtime)\n"
         "  --record CSV             every step's time, angles, torques, commands, buttons\n"
         "                           and axes (arm_sim.record)\n"
         "  --record-joystick FILE   what the joystick source published, as a joystick\n"
         "                           script at simulated time: played back with\n"
         "                           --joystick-script it reproduces the run step for step\n"
         "                           (arm_sim.record_joystick)\n"
         "  --picture PNG            render the final pose offscreen (arm_sim.picture)\n"
         "  --joystick-script FILE   play a joystick script at simulated time\n"
         "  --joystick-device PATH   into this FIFO (arm_sim.joystick.script/.device)\n"
         "  --view                   open a window showing the arm (arm_sim.view)\n"
         "  --view-snapshot PNG      with --view: save the window at the end\n"
         "  --view-fps HZ            with --view: frames per second at most\n"
         "                           (arm_sim.view_fps; default 60, or the display's rate)\n"
         "  --quiet                  no progress line (arm_sim.progress: NO)\n"
         "  --no-summary             no joint table at the end (arm_sim.summary: NO)\n"
         "  --start-on-command       hold the simulation (time 0, no step) until the\n"
         "                           first command arrives on the body I/O's u, so the\n"
         "                           duration counts from there: for a controller in\n"
         "                           another process (arm_sim.start_on_command)\n"
         "  -f FILE, -o key:value    the manager's configuration, as for rtm-host;\n"
         "                           without -f and $RTC_MANAGER_CONFIG, the shipped\n"
         "                           arm-sim.conf (all three components, a joystick\n"
         "                           at /dev/input/js0)\n"
         "exit status:\n"
         "  0  the run ended (its duration, Ctrl-C or the window closed)\n"
         "  1  the run could not start or finish (model, component, file, window)\n"
         "  2  a wrong option or configuration value\n"
         "  3  the simulation diverged\n"
         "  4  a fast run's component entered its error state (it says which)\n";
}

// With no configuration in the environment, "arm-sim --fast -o a:b" yields "arm-sim", "-f", the
// default configuration, "-o", "a:b", "-o", "arm_sim.pacing:fast". Values are not checked here:
// "--duration -1" passes and is refused by applyConfig().
ParseResult parseArmSimOptions(int argc, char** argv, ArmSimOptions& options,
                               std::vector<std::string>& managerArgs, std::string& error) {
  (void)options;
  // The program name always fills element 0, even with argc 0, so the insertion at begin() + 1
  // further down is valid.
  managerArgs.assign(1, argc > 0 ? argv[0] : "arm-sim");
  // Collected apart so that they can follow every -f and -o of the user, wherever they stood on
  // the command line.
  std::vector<std::string> ours;
  bool configGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Arguments are read left to right, so an error before --help is reported instead of the help,
    // and whatever follows it is not looked at.
    if (arg == "-h" || arg == "--help") return ParseResult::Help;
    if (arg == "-f" || arg == "-o") {
      if (i + 1 >= argc) {
        error = "option " + arg + " needs an argument";
        return ParseResult::Error;
      }
      // Only -f replaces the shipped configuration; a lone -o is applied along with it.
      if (arg == "-f") configGiven = true;
      managerArgs.push_back(arg);
      managerArgs.push_back(argv[++i]);
      continue;
    }
    // The whole argument must equal an option name, so "--duration=5" is unknown and only
    // "--duration 5" works.
    const OptionKey* match = nullptr;
    for (const OptionKey& o : kOptions)
      if (arg == o.option) match = &o;
    if (match == nullptr) {
      // The three options handled outside the table are added by hand so that they can be
      // suggested too.
      std::vector<std::string> known = {"--help", "-f", "-o"};
      for (const OptionKey& o : kOptions) known.push_back(o.option);
      error = "unknown option " + arg + armsuggest::didYouMean(arg, known);
      return ParseResult::Error;
    }
    std::string value;
    if (match->flagValue) {
      value = match->flagValue;
    } else if (i + 1 < argc) {
      // The next argument is taken as it stands, even when it begins with a dash.
      value = argv[++i];
    } else {
      error = "option " + arg + " needs a value";
      return ParseResult::Error;
    }
    ours.push_back("-o");
    ours.push_back(std::string(match->key) + ":" + value);
  }
  const char* envConfig = std::getenv("RTC_MANAGER_CONFIG");
  // A variable that is set but empty counts as not set.
  if (!configGiven && (envConfig == nullptr || *envConfig == '\0')) {
    // Placed right after the program name, ahead of the user's own -o settings.
    managerArgs.insert(managerArgs.begin() + 1, {"-f", defaultConfigPath()});
  }
  managerArgs.insert(managerArgs.end(), ours.begin(), ours.end());
  return ParseResult::Run;
}

// Checks run in order and stop at the first failure, so `error` describes one problem. Fields set
// before that point keep their new values, so after false the options are only partly filled.
bool applyConfig(const coil::Properties& config, ArmSimOptions& options, std::string& error) {
  options.model = config["arm_sim.model"].empty() ? defaultModelPath() : config["arm_sim.model"];
  options.bodyIo = config["arm_sim.body_io"].empty() ? "Tessavar" : config["arm_sim.body_io"];
  if (!readSeconds(config, "arm_sim.duration", kMaxDuration, "1e7 (0: until Ctrl-C)",
                   options.duration, error) ||
      !readSeconds(config, "arm_sim.command_timeout", kMaxCommandTimeout, "3600 (0: off)",
                   options.commandTimeout, error))
    return false;
  const std::string& speed = config["arm_sim.max_joint_speed"];
  // An absent key leaves the value that `options` came with.
  if (!speed.empty()) {
    char* end = nullptr;
    options.maxJointSpeed = std::strtod(speed.c_str(), &end);
    // Zero is refused here, unlike for the two times above, where it switches the limit off. The
    // negated comparisons also catch NaN.
    if (end == speed.c_str() || *end != '\0' || !(options.maxJointSpeed > 0) ||
        !(options.maxJointSpeed <= kMaxJointSpeed)) {
      error = "arm_sim.max_joint_speed must be a number of radians per second above 0, up to " +
              std::to_string(static_cast<int>(kMaxJointSpeed)) + ", not '" + speed + "'";
      return false;
    }
  }
  const std::string& fps = config["arm_sim.view_fps"];
  if (!fps.empty()) {
    char* end = nullptr;
    options.viewFrameRate = std::strtod(fps.c_str(), &end);
    // Same pattern as the joint speed; the limit of 1000 stands both in this test and in the
    // message.
    if (end == fps.c_str() || *end != '\0' || !(options.viewFrameRate > 0) ||
        !(options.viewFrameRate <= 1000)) {
      error =
          "arm_sim.view_fps must be a number of frames per second (up to 1000), not '" + fps + "'";
      return false;
    }
  }
  const std::string pacing = coil::normalize(config["arm_sim.pacing"]);
  // An absent key sets real time explicitly, whatever `options` held before.
  if (pacing.empty() || pacing == "realtime") {
    options.realtime = true;
  } else if (pacing == "fast") {
    options.realtime = false;
  } else {
    error = "arm_sim.pacing must be realtime or fast, not '" + config["arm_sim.pacing"] + "'";
    return false;
  }
  // These are copied as text and no file is opened here, so a wrong path is not noticed at this
  // point.
  options.record = config["arm_sim.record"];
  options.recordJoystick = config["arm_sim.record_joystick"];
  options.picture = config["arm_sim.picture"];
  options.viewSnapshot = config["arm_sim.view_snapshot"];
  options.joystickScript = config["arm_sim.joystick.script"];
  options.joystickDevice = config["arm_sim.joystick.device"];
  // The script is played into the device, so it needs one; a device without a script is accepted.
  if (!options.joystickScript.empty() && options.joystickDevice.empty()) {
    error = "a joystick script (arm_sim.joystick.script) needs arm_sim.joystick.device";
    return false;
  }
  // Progress and summary are on by default, which is why their options only switch them off. The
  // view has to be read before the snapshot check that follows.
  if (!readBool(config, "arm_sim.view", false, options.view, error) ||
      !readBool(config, "arm_sim.progress", true, options.progress, error) ||
      !readBool(config, "arm_sim.summary", true, options.summary, error) ||
      !readBool(config, "arm_sim.start_on_command", false, options.startOnCommand, error))
    return false;
  // Without a window there is nothing to take a snapshot of.
  if (!options.viewSnapshot.empty() && !options.view) {
    error = "arm_sim.view_snapshot (--view-snapshot) needs the live view (--view)";
    return false;
  }
  return true;
}

namespace {

// `relative` under the installed data directory beside the program, else
// under the source tree it was built from.
std::string shippedFile(const std::string& relative) {
  char exe[PATH_MAX];
  // readlink() adds no terminator, so one byte of the buffer is held back for it. On failure it
  // returns -1 and the source tree is used.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    std::string dir(exe);
    // For /opt/arm/bin/arm-sim this leaves /opt/arm/bin, and the model is sought at
    // /opt/arm/bin/../share/arm-teleop/models/arm.xml.
    dir = dir.substr(0, dir.find_last_of('/'));
    std::string installed = dir + "/../share/arm-teleop/" + relative;
    if (access(installed.c_str(), R_OK) == 0) return installed;
  }
  // This last choice is returned without a test, so a missing file shows only when it is opened.
  return std::string(ARMSIM_SOURCE_DIR) + "/" + relative;
}

}  // namespace

// Each key once, in table order: the 18 options give 17 keys, as --realtime and --fast share
// arm_sim.pacing.
std::vector<std::string> armSimKeys() {
  std::vector<std::string> keys;
  for (const OptionKey& option : kOptions)
    if (std::find(keys.begin(), keys.end(), option.key) == keys.end()) keys.push_back(option.key);
  return keys;
}

std::string defaultModelPath() { return shippedFile("models/arm.xml"); }
std::string defaultConfigPath() { return shippedFile("conf/arm-sim.conf"); }

}  // namespace armsim
