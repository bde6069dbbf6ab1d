// rtm-host as a process: an rtc.conf that loads, creates, connects and
// activates the controller and a feeder module, data flowing between them,
// a clean exit on SIGINT, and a one-line message for each bad setting.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Reads a whole file into a string. A file that cannot be opened gives an empty string and no
// error, so a caller notices it only when a later search of the text fails.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Upper bound for one wait, not for a whole test: a test that waits three times gets this much
// each time. It is a plain int because waitForError needs it as a double and kLimit as chrono
// seconds.
constexpr int kLimitSeconds = 30;

// rtm-host started in a scratch directory of its own, which is its working
// directory.
class HostRun {
 public:
  // Writes into the scratch directory and hands back the path for use after -f. It is const
  // because only the disk changes, not the object. What the host reads while starting must be
  // written before start().
  std::string file(const std::string& name, const std::string& text) const {
    return dir_.write(name, text);
  }
  const std::string& dir() const { return dir_.path(); }

  // Creates process_, which is null until then. The output, signal and wait methods dereference it
  // without a check, so start() has to come first. The arguments given here follow the program's
  // own path in argv.
  void start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {RTM_HOST};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::ChildOptions options;
    options.workingDirectory = dir_.path();
    // The child would otherwise inherit this variable from the shell that runs the tests, and the
    // outcome could then depend on the machine rather than on the arguments and files each test
    // supplies.
    options.unsetEnvironment = {"RTC_MANAGER_CONFIG"};
    process_ = std::make_unique<testsupport::ChildProcess>(all, options);
  }

  std::string out() const { return process_->output(); }
  std::string err() const { return process_->errors(); }

  // Waits until standard output holds `text` (one line, or the end of
  // one), or the deadline passes.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
    // The predicate sees one line at a time, without its line end, so the newline is put back
    // before the search. A text ending in a newline must then match up to the end of the line,
    // while one without it may match anywhere in the line. A text that spans two lines can never
    // match.
    auto holds = [&](const std::string& line) {
      return (line + "\n").find(text) != std::string::npos;
    };
    // The result is the index of the matching line, counted from 0, so a match on the very first
    // line is 0 and only a negative value means that the deadline passed.
    return process_->waitForLine(holds, 0, static_cast<double>(limit.count())) >= 0;
  }

  // The exit status, or -1 if the process has not ended by the deadline.
  int waitForExit(std::chrono::seconds limit) {
    return process_->wait(static_cast<double>(limit.count()));
  }

  void signal(int sig) { process_->signal(sig); }
  bool waitForError(const std::string& text) {
    return process_->waitForError(text, static_cast<double>(kLimitSeconds));
  }

 private:
  // Declared before process_ on purpose: members are destroyed in reverse order, so the process
  // object goes first and the directory it works in goes after it.
  testsupport::ScratchDir dir_{"rtm_host_test"};
  std::unique_ptr<testsupport::ChildProcess> process_;
};

const auto kLimit = std::chrono::seconds(kLimitSeconds);

// The controller and the feeder, each on a periodic context of its own.
std::string baseConfig(const std::string& extraLoadPath = "") {
  // extraLoadPath is appended to the load path as it stands, so it must bring its own ", ". The
  // backslash before the line end is written into the file and continues the precreate list, which
  // makes Feeder its second entry. Pelorine asks for 200 Hz in its own option; Feeder has none and
  // is left with the general 100 Hz. The text ends in a newline so that callers can append further
  // settings.
  return std::string("manager.modules.load_path: ") + FEEDER_DIR + ", " + PELORINE_DIR +
         extraLoadPath +
         "\n"
         "manager.modules.preload: Pelorine.so, Feeder.so\n"
         "manager.components.precreate: Pelorine?exec_cxt.periodic.rate=200, \\\n"
         "    Feeder\n"
         "exec_cxt.periodic.rate: 100\n";
}

// Covers one full life of the host. The connections form a loop: the feeder's Button and Analog go
// to the controller, and the controller's u comes back to the feeder, which prints it. One line of
// the feeder's output therefore shows that loading, creation, connection and activation all
// worked.
TEST(RtmHost, RunsTheConfiguredSetupUntilSigint) {
  HostRun host;
  // The log file name is relative, so the file lands in the scratch directory, the host's working
  // directory, where the end of the test looks for it. Settings are addressed both by type
  // (Category.Pelorine) and by instance (Category.Feeder0).
  const std::string conf = host.file(
      "rtc.conf",
      baseConfig() +
          "manager.components.preconnect: Feeder0.Button:Pelorine0.Button,"
          " Feeder0.Analog:Pelorine0.Analog(buffer.length=4&buffer.write.full_policy=overwrite),"
          " Pelorine0.u:Feeder0.u\n"
          "manager.components.preactivation: Pelorine0, Feeder0\n"
          "Category.Pelorine.conf.default.debugMode: 1\n"
          "Category.Feeder0.conf.default.button: 8\n"
          "logger.log_level: INFO\n"
          "logger.file_name: host-%p.log\n");
  host.start({"-f", conf});
  // Button 8 selects element 0, which follows minus axis 1 (0.5).
  const std::string driven = "Feeder0 received u: -0.5 0 0 0 0 0 0 0 0 0 0\n";
  // The expected text holds all eleven values and the newline, so an extra or different value
  // anywhere in the line fails. Only the first 2000 characters of output are shown on failure, as
  // running components can print a great deal.
  ASSERT_TRUE(host.waitForOutput(driven, kLimit)) << host.out().substr(0, 2000) << host.err();
  EXPECT_NE(host.out().find("Running Pelorine::onExecute(0)."), std::string::npos);

  host.signal(SIGINT);
  EXPECT_EQ(host.waitForExit(kLimit), 0) << host.err();
  // Copied only after the exit, because the lines looked for below are written in response to the
  // signal.
  const std::string out = host.out();
  // The feeder, created last, goes first; each leaves through its exit callbacks.
  const std::size_t deactivated = out.find("Feeder0 onDeactivated\n");
  const std::size_t shutdown = out.find("Feeder0 onShutdown\n");
  const std::size_t finalized = out.find("Feeder0 onFinalize\n");
  const std::size_t controller = out.find("Running Pelorine::onDeactivated(0).\n");
  // All four positions must be known to exist before they are compared. npos is the largest
  // size_t, so a missing controller line would otherwise satisfy the last EXPECT_LT.
  ASSERT_NE(deactivated, std::string::npos)
      << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  ASSERT_NE(shutdown, std::string::npos);
  ASSERT_NE(finalized, std::string::npos);
  ASSERT_NE(controller, std::string::npos);
  // Together these three comparisons require the feeder to be deactivated, shut down and finalized
  // before the controller is even deactivated.
  EXPECT_LT(deactivated, shutdown);
  EXPECT_LT(shutdown, finalized);
  EXPECT_LT(finalized, controller);
  EXPECT_EQ(host.err(), "");
  // The runtime's own messages went to its log file, none to the console.
  std::string log;
  // Files are picked by the "host-" prefix alone, so the test does not depend on what %p is
  // replaced with. If there are several, their texts are joined.
  for (const auto& entry : fs::directory_iterator(host.dir()))
    if (entry.path().filename().string().rfind("host-", 0) == 0) log += slurp(entry.path());
  EXPECT_NE(log.find("loaded module"), std::string::npos) << log;
  EXPECT_EQ(out.find("rtm "), std::string::npos);
}

// One refused configuration. The defaults let a row give just name, conf and message, which then
// means exit status 1 and no further options. The name becomes part of the test's name, so it must
// be unique and made of letters and digits.
struct BadSetup {
  BadSetup(const char* name, std::string conf, std::string message, int status = 1,
           std::vector<std::string> options = {})
      : name(name),
        conf(std::move(conf)),
        message(std::move(message)),
        status(status),
        options(std::move(options)) {}
  const char* name;
  std::string conf;  // appended to the base configuration
  // Needs to be only a part of the error line. It may contain @DIR@ and @LIBC@, which the test
  // body fills in, since the scratch directory does not exist yet when the table of cases is
  // built.
  std::string message;
  int status;                        // 1: the start failed; 2: a wrong setting
  std::vector<std::string> options;  // after -f
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of BadSetup. Without it the struct would be shown as raw bytes.
void PrintTo(const BadSetup& s, std::ostream* os) { *os << s.name; }

class RtmHostRefuses : public testing::TestWithParam<BadSetup> {};

// The C library as the dynamic loader names it.
std::string libcPath() {
  // Asks the loader which object contains abort, a function that lives in the C library, and so
  // gets the path exactly as the loader spells it on this machine.
  Dl_info info;
  // dladdr returns 0 on failure, unlike most C calls. The null check matters too, because building
  // a std::string from a null pointer is undefined.
  if (dladdr(reinterpret_cast<void*>(&abort), &info) == 0 || info.dli_fname == nullptr) return "?";
  return info.dli_fname;
}

// Runs one row of the table in a fresh directory: the base configuration plus the row's lines must
// end the host with the expected status and exactly one line of error. Other.so and Fifo.so are
// made for every row, though only a few rows name them.
TEST_P(RtmHostRefuses, WithOneLineOnStandardError) {
  const BadSetup& bad = GetParam();
  HostRun host;
  // A module that lacks its entry: the feeder's file under another name.
  fs::copy_file(std::string(FEEDER_DIR) + "/Feeder.so", host.dir() + "/Other.so");
  // A FIFO by a module's name: the loader would wait for a writer for ever.
  ASSERT_EQ(mkfifo((host.dir() + "/Fifo.so").c_str(), 0600), 0);
  // The scratch directory is searched last, after the two module directories, and the
  // ModuleNotFound message relies on that order. The row's lines come after the base, so where
  // both set a key, the row's value is the one under test.
  std::string conf = baseConfig(", " + host.dir()) + bad.conf;
  for (std::size_t at; (at = conf.find("@LIBC@")) != std::string::npos;)
    conf.replace(at, 6, libcPath());
  std::vector<std::string> args = {"-f", host.file("rtc.conf", conf)};
  // Further options follow the file, for example -f PATH -o :value.
  args.insert(args.end(), bad.options.begin(), bad.options.end());
  host.start(args);
  const int status = host.waitForExit(kLimit);
  EXPECT_EQ(status, bad.status);
  // No row expects -1, so a host that hangs already fails the check above; this one adds the
  // reason to the report.
  EXPECT_NE(status, -1) << "still running";
  const std::string err = host.err();
  // A copy, because the parameter is const and the markers have to be replaced. Each loop ends
  // when its marker is no longer found, which requires that the inserted path does not contain the
  // marker itself.
  std::string message = bad.message;
  for (std::size_t at; (at = message.find("@DIR@")) != std::string::npos;)
    message.replace(at, 5, host.dir());
  for (std::size_t at; (at = message.find("@LIBC@")) != std::string::npos;)
    message.replace(at, 6, libcPath());
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(err.rfind("rtm-host: ", 0), 0u) << err;
  EXPECT_NE(err.find(message), std::string::npos) << err;
  // Exactly one newline means one complete line: a second message, a usage text or an unterminated
  // line would all fail.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// Status 2 marks a wrong setting or option, and the default 1 a start that failed. Some values
// probe the limits of arithmetic: 2e9 Hz is a period of half a nanosecond, and 1e-300 Hz one of
// 1e300 seconds. NothingToRun uses -o to empty the precreate list that the base configuration
// fills. The lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Setups, RtmHostRefuses,
    testing::Values(
        BadSetup{"ModuleNotFound", "manager.modules.preload: Missing.so\n",
                 std::string("module Missing.so not found (searched: ") + FEEDER_DIR + "/, " +
                     PELORINE_DIR + "/, @DIR@/)"},
        BadSetup{"ModuleWithoutEntry", "manager.modules.preload: Other.so\n",
                 "module @DIR@/Other.so has no entry function OtherInit"},
        BadSetup{"EntryFromAnotherLibrary", "manager.modules.preload: Feeder.so(abort)\n",
                 std::string("module ") + FEEDER_DIR +
                     "/Feeder.so has no entry function abort of its own (abort is in @LIBC@)"},
        BadSetup{"LibraryOfTheProcess", "manager.modules.preload: @LIBC@(abort)\n",
                 "cannot load module @LIBC@: a library this process already uses, not a "
                 "component module"},
        BadSetup{"UnknownComponentType", "manager.components.precreate: Pelorine, Nobody\n",
                 "unknown component type 'Nobody'"},
        BadSetup{"PreconnectUnknownInstance", "manager.components.preconnect: Ghost0.u:Feeder0.u\n",
                 "no instance named Ghost0"},
        BadSetup{"PreconnectUnknownPort",
                 "manager.components.preconnect: Feeder0.Buttons:Pelorine0.Button\n",
                 "Feeder0 has no port Buttons"},
        BadSetup{"PreconnectTwoOutputs",
                 "manager.components.preconnect: Feeder0.Button:Pelorine0.u\n",
                 "joins two outputs"},
        BadSetup{"PreconnectTwoInputs",
                 "manager.components.preconnect: Feeder0.u:Pelorine0.Analog\n", "joins two inputs"},
        BadSetup{"PreconnectDifferentTypes",
                 "manager.components.preconnect: Feeder0.Button:Pelorine0.ControllerType\n",
                 "data types differ"},
        BadSetup{"RateThatRoundsThePeriodToZero", "exec_cxt.periodic.rate: 2e9\n",
                 "exec_cxt.periodic.rate must be a number of Hz from 1e-06 to 1e+09, not '2e9'", 2},
        BadSetup{"RateThatOverflowsThePeriod", "exec_cxt.periodic.rate: 1e-300\n", "not '1e-300'",
                 2},
        BadSetup{"RateWithTrailingText", "exec_cxt.periodic.rate: 1000abc\n", "not '1000abc'", 2},
        BadSetup{"PreactivationUnknownInstance",
                 "manager.components.preactivation: Pelorine0, Ghost0\n",
                 "preactivation: no instance named Ghost0"},
        // Issue 19's cases, by point.
        BadSetup{"ModuleThatIsAFifo", "manager.modules.preload: Fifo.so\n",
                 "cannot load module @DIR@/Fifo.so: it is a FIFO, not a regular file"},
        BadSetup{"WholeNumberWithAnExponent", "corba.limits.max_connectors: 1e20\n",
                 "corba.limits.max_connectors must be a whole number from 1 to 4096, not '1e20'",
                 2},
        BadSetup{"NegativeInterval", "naming.update.interval: -1\n",
                 "naming.update.interval must be a number of seconds from 0.01 to 86400, not '-1'",
                 2},
        BadSetup{"ZeroInterval", "naming.update.interval: 0\n", "not '0'", 2},
        BadSetup{"NaNInterval", "naming.update.interval: NaN\n", "not 'NaN'", 2},
        BadSetup{"WordForInterval", "naming.update.interval: abc\n", "not 'abc'", 2},
        BadSetup{
            "SimulationContextNobodyTicks", "exec_cxt.periodic.type: SimulationExecutionContext\n",
            "exec_cxt.periodic.type SimulationExecutionContext: nothing ticks it in rtm-host", 2},
        BadSetup{"SimulationContextOfOneComponent",
                 "manager.components.precreate: "
                 "Pelorine?exec_cxt.periodic.type=SimulationExecutionContext\n",
                 "Pelorine0 is on a SimulationExecutionContext, which nothing ticks in rtm-host",
                 1},
        BadSetup{"UnknownContextType", "exec_cxt.periodic.type: Periodic\n",
                 "exec_cxt.periodic.type must be PeriodicExecutionContext, "
                 "ExtTrigExecutionContext or SimulationExecutionContext, not 'Periodic'",
                 2},
        BadSetup{"UnknownLogLevel", "logger.log_level: BOGUS\n",
                 "logger.log_level must be one of SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE, "
                 "VERBOSE, PARANOID, not 'BOGUS'",
                 2},
        BadSetup{"LoggerEnableMaybe", "logger.enable: maybe\n",
                 "logger.enable must be YES or NO, not 'maybe'", 2},
        BadSetup{"NamingEnableMaybe", "naming.enable: maybe\n",
                 "naming.enable must be YES or NO, not 'maybe'", 2},
        BadSetup{"ShutdownOnNoComponentsMaybe", "manager.shutdown_on_nortcs: maybe\n",
                 "manager.shutdown_on_nortcs must be YES or NO, not 'maybe'", 2},
        // Unknown options, and a host that could never run anything.
        BadSetup{"UnknownOption",
                 "",
                 "rtm-host: unknown option --hepl (did you mean --help?)",
                 2,
                 {"--hepl"}},
        BadSetup{
            "UnknownShortOption", "", "rtm-host: unknown option -x (rtm-host --help", 2, {"-x"}},
        BadSetup{"NothingToRun",
                 "",
                 "rtm-host: nothing to run: no component created",
                 2,
                 {"-o", "manager.components.precreate:"}},
        BadSetup{"OverrideWithAnEmptyKey",
                 "",
                 "option -o needs key:value, not ':value'",
                 2,
                 {"-o", ":value"}},
        BadSetup{"PreloadWithTrailingText",
                 "manager.modules.preload: Pelorine.so(PelorineInit)junk\n",
                 "manager.modules.preload: text after ')' in 'Pelorine.so(PelorineInit)junk': "
                 "'junk'"},
        BadSetup{"PrecreateOptionWithoutValue",
                 "manager.components.precreate: Pelorine?instance_name\n",
                 "cannot create a component from 'Pelorine?instance_name': option 'instance_name' "
                 "is not key=value"},
        BadSetup{"InProcessUnknownSubscription",
                 "manager.components.preconnect: "
                 "Feeder0.Button:Pelorine0.Button(subscription_type=bogus)\n",
                 "subscription_type 'bogus' is not flush, new or periodic"},
        BadSetup{
            "InProcessNaNCallTimeout",
            "manager.components.preconnect: Feeder0.Button:Pelorine0.Button(call_timeout=NaN)\n",
            "call_timeout must be a number of seconds, not 'NaN'"}),
    [](const testing::TestParamInfo<BadSetup>& info) { return std::string(info.param.name); });

// Nothing is created at the path, so the message must name the file exactly as it was given. The
// particular failure status is left open here.
TEST(RtmHost, RefusesAMissingConfigurationFile) {
  HostRun host;
  host.start({"-f", host.dir() + "/absent.conf"});
  const int status = host.waitForExit(kLimit);
  EXPECT_NE(status, 0);
  // Checked apart from 0, since -1 is what waitForExit gives for a host still running, and that
  // would pass as non-zero.
  EXPECT_NE(status, -1);
  // Compares the whole of standard error, so any additional line fails as well.
  EXPECT_EQ(host.err(),
            "rtm-host: cannot read configuration file " + host.dir() + "/absent.conf\n");
}

// Each case prepares something at a path that a reader could block on, read without end or
// misinterpret, and expects the host to end with status 2 and one exact line. A host that got
// stuck would return -1 from waitForExit and fail.
TEST(RtmHost, RefusesAConfigurationFileThatIsNotText) {
  struct Case {
    const char* name;
    // Makes the file in the host's directory; returns its path.
    std::function<std::string(HostRun&)> make;
    std::string message;  // after "rtm-host: configuration file PATH"
  } cases[] = {
      {"a directory",
       [](HostRun& h) {
         fs::create_directory(h.dir() + "/conf.d");
         return h.dir() + "/conf.d";
       },
       " is a directory, not a regular file"},
      {"a FIFO nobody writes",
       [](HostRun& h) {
         // Opening a FIFO for reading normally blocks until someone opens it for writing, and
         // nobody does here.
         std::string path = h.dir() + "/fifo";
         EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       " is a FIFO, not a regular file"},
      {"a device", [](HostRun&) { return std::string("/dev/zero"); },
       " is a device, not a regular file"},
      {"binary garbage",
       [](HostRun& h) {
         return h.file("garbage.conf", std::string("a: 1\n\x7f"
                                                   "ELF\x02\x01\x01\0\0",
                                                   14));
       },
       ", line 2: binary data (byte 0x7f), not a configuration file"},
      {"a key too deep",
       [](HostRun& h) {
         // Two parts to begin with and 100000 added make 100002, far above the 64 that the message
         // allows.
         std::string key = "Category.Pelorine";
         for (int i = 0; i < 100000; ++i) key += ".a";
         return h.file("deep.conf", key + ": 1\n");
       },
       ", line 1: key of more than 64 parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    // The file is made before the host starts, so make may use only file() and dir() of the
    // HostRun, not its process.
    const std::string path = c.make(host);
    host.start({"-f", path});
    EXPECT_EQ(host.waitForExit(kLimit), 2);
    EXPECT_EQ(host.err(), "rtm-host: configuration file " + path + c.message + "\n");
  }
}

// Settings that are valid but likely not what was meant: the host runs, and
// says so in one line. (Issue 19, point 11; the byte-order mark of point 9
// is read as nothing at all.)
TEST(RtmHost, RunsAndWarnsOfLikelyMistakes) {
  // Each row alters a configuration that works. The host must still move data and exit with 0, and
  // standard error must hold the warning or, for an empty one, nothing.
  struct Case {
    const char* name;
    std::string conf;     // around the running set-up: "@BASE@" stands for it
    std::string warning;  // "" for none: standard error stays empty
    // Signed, like the result of std::count it is compared with. It has no effect when the warning
    // is empty. The full-device row needs 2: the error about the log file and the message about
    // manger.x that the device could not take.
    long lines = 1;       // of standard error, with a warning
  } cases[] = {
      {"ByteOrderMark", "\xEF\xBB\xBF@BASE@", ""},
      {"CorbaNameserver", "@BASE@corba.nameserver: 127.0.0.1:2809\n",
       "rtm WARN: unknown configuration key corba.nameserver (ignored) (did you mean "
       "corba.nameservers?)"},
      {"CorbaEndpoint", "@BASE@corba.endpoint: 127.0.0.1:2810\n",
       "(did you mean corba.endpoints?)"},
      {"CorbaLimit", "@BASE@corba.limits.max_conectors: 8\n",
       "(did you mean corba.limits.max_connectors?)"},
      {"MisspeltManagerRoot", "@BASE@manger.modules.preload: Feeder.so\n",
       "rtm WARN: unknown configuration key manger.modules.preload (ignored) (did you mean "
       "manager.modules.preload?)"},
      {"MisspeltContextRoot", "@BASE@exec_ctx.periodic.rate: 10\n",
       "(did you mean exec_cxt.periodic.rate?)"},
      {"HostKeysOfAnotherHost", "@BASE@arm_sim.duration: 5\n",
       "rtm WARN: unknown configuration key arm_sim.duration (ignored)"},
      {"MisspeltParameterInline", "@BASE@Category.Pelorine.conf.default.debugMod: 1\n",
       "rtm WARN: Pelorine0: unknown configuration parameter debugMod "
       "(Category.Pelorine.conf.default.debugMod, ignored) (did you mean debugMode?)"},
      {"MisspeltParameterInAFile", "@BASE@Category.Pelorine.config_file: @DIR@/pelorine.conf\n",
       "rtm WARN: Pelorine0: unknown configuration parameter debugmode (conf.default.debugmode in "
       "@DIR@/pelorine.conf, ignored) (did you mean debugMode?)"},
      {"LineWithoutSeparator", "@BASE@manager.components.precreate\n",
       "'manager.components.precreate' has no ':' or '=' and no value"},
      // The first line the full device refuses is said so, and goes on to
      // standard error with the rest.
      {"LogFileOnAFullDevice",
       "@BASE@logger.file_name: /dev/full\nlogger.log_level: WARN\nmanger.x: 1\n",
       "rtm ERROR: log file /dev/full is incomplete: No space left on device; the runtime's "
       "messages go to standard error from here on",
       2},
  };
  // The same loop of connections as in the first test, so that the value -0.5 arriving at the
  // feeder proves the rest of the configuration still took effect.
  const std::string running = baseConfig() +
                              "manager.components.preconnect: Feeder0.Button:Pelorine0.Button,"
                              " Feeder0.Analog:Pelorine0.Analog, Pelorine0.u:Feeder0.u\n"
                              "manager.components.preactivation: Pelorine0, Feeder0\n"
                              "Category.Feeder0.conf.default.button: 8\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    // Written for every row, but only the row whose config_file names it refers to it. The key has
    // a small m where the parameter is debugMode, and that is the mistake to be reported.
    host.file("pelorine.conf", "conf.default.debugmode: 1\n");
    std::string conf = c.conf, warning = c.warning;
    for (std::size_t at; (at = conf.find("@BASE@")) != std::string::npos;)
      conf.replace(at, 6, running);
    for (std::string* text : {&conf, &warning})
      for (std::size_t at; (at = text->find("@DIR@")) != std::string::npos;)
        text->replace(at, 5, host.dir());
    // Wrapping one side in std::string compares the characters rather than two pointers. The text
    // built here takes the place of the row's conf, with the bare key inserted directly before the
    // real precreate line.
    if (c.name == std::string("LineWithoutSeparator")) {
      // The line must not take the list away: it comes before the one that counts.
      conf = running.substr(0, running.find("manager.components.precreate")) +
             "manager.components.precreate\n" +
             running.substr(running.find("manager.components.precreate"));
    }
    host.start({"-f", host.file("rtc.conf", conf)});
    // The text has no newline, so the start of the feeder's line is enough. As an ASSERT it leaves
    // the test at once, and the remaining rows are not run.
    ASSERT_TRUE(host.waitForOutput("Feeder0 received u: -0.5", kLimit)) << host.err();
    // The warning is awaited while the host is still running, before the signal, so it cannot be
    // something said only during shutdown.
    if (!warning.empty()) {
      EXPECT_TRUE(host.waitForError(warning)) << host.err();
    }
    host.signal(SIGTERM);
    EXPECT_EQ(host.waitForExit(kLimit), 0) << host.err();
    const std::string err = host.err();
    if (warning.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.lines) << err;
    }
  }
}

// A module whose loading never finishes (its initialiser blocks): a stop
// signal still ends the host, in one line, a moment later. (Issue 19,
// point 2.)
TEST(RtmHost, AStopSignalEndsAStartThatDoesNotFinish) {
  // Both signals must behave alike; the message differs only in the signal's name.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    HostRun host;
    // No configuration file is needed here: both settings are passed as key:value through -o.
    host.start({"-o", std::string("manager.modules.load_path:") + STALL_DIR, "-o",
                "manager.modules.preload:Stall.so"});
    // The signal must arrive while the module is loading. Sent earlier, it could reach the host
    // before the start it is meant to interrupt.
    ASSERT_TRUE(host.waitForError("Stall: loading")) << host.err();
    host.signal(sig);
    // Here a stop signal gives 1, not the 0 of a host that was already running, because the start
    // never completed.
    EXPECT_EQ(host.waitForExit(kLimit), 1);
    // The test forms the signal's name with strsignal as well, so the expected line follows the C
    // library's wording instead of a fixed text. The module's own line comes first, and nothing
    // may follow the host's.
    EXPECT_EQ(host.err(), std::string("Stall: loading\nrtm-host: ") + strsignal(sig) +
                              " while starting, which has not finished; stopped\n");
  }
}

}  // namespace
