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

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// rtm-host started in a scratch directory of its own, which is its working
// directory.
class HostRun {
 public:
  std::string file(const std::string& name, const std::string& text) const {
    return dir_.write(name, text);
  }
  const std::string& dir() const { return dir_.path(); }

  void start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {RTM_HOST};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::ChildOptions options;
    options.workingDirectory = dir_.path();
    options.unsetEnvironment = {"RTC_MANAGER_CONFIG"};
    process_ = std::make_unique<testsupport::ChildProcess>(all, options);
  }

  std::string out() const { return process_->output(); }
  std::string err() const { return process_->errors(); }

  // Waits until standard output holds `text` (one line, or the end of
  // one), or the deadline passes.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
    auto holds = [&](const std::string& line) {
      return (line + "\n").find(text) != std::string::npos;
    };
    return process_->waitForLine(holds, 0, static_cast<double>(limit.count())) >= 0;
  }

  // The exit status, or -1 if the process has not ended by the deadline.
  int waitForExit(std::chrono::seconds limit) {
    return process_->wait(static_cast<double>(limit.count()));
  }

  void signal(int sig) { process_->signal(sig); }

 private:
  testsupport::ScratchDir dir_{"rtm_host_test"};
  std::unique_ptr<testsupport::ChildProcess> process_;
};

const auto kLimit = std::chrono::seconds(30);

// The controller and the feeder, each on a periodic context of its own.
std::string baseConfig(const std::string& extraLoadPath = "") {
  return std::string("manager.modules.load_path: ") + FEEDER_DIR + ", " + PELORINE_DIR +
         extraLoadPath +
         "\n"
         "manager.modules.preload: Pelorine.so, Feeder.so\n"
         "manager.components.precreate: Pelorine?exec_cxt.periodic.rate=200, \\\n"
         "    Feeder\n"
         "exec_cxt.periodic.rate: 100\n";
}

TEST(RtmHost, RunsTheConfiguredSetupUntilSigint) {
  HostRun host;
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
  ASSERT_TRUE(host.waitForOutput(driven, kLimit)) << host.out().substr(0, 2000) << host.err();
  EXPECT_NE(host.out().find("Running Pelorine::onExecute(0)."), std::string::npos);

  host.signal(SIGINT);
  EXPECT_EQ(host.waitForExit(kLimit), 0) << host.err();
  const std::string out = host.out();
  // The feeder, created last, goes first; each leaves through its exit callbacks.
  const std::size_t deactivated = out.find("Feeder0 onDeactivated\n");
  const std::size_t shutdown = out.find("Feeder0 onShutdown\n");
  const std::size_t finalized = out.find("Feeder0 onFinalize\n");
  const std::size_t controller = out.find("Running Pelorine::onDeactivated(0).\n");
  ASSERT_NE(deactivated, std::string::npos)
      << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  ASSERT_NE(shutdown, std::string::npos);
  ASSERT_NE(finalized, std::string::npos);
  ASSERT_NE(controller, std::string::npos);
  EXPECT_LT(deactivated, shutdown);
  EXPECT_LT(shutdown, finalized);
  EXPECT_LT(finalized, controller);
  EXPECT_EQ(host.err(), "");
  // The runtime's own messages went to its log file, none to the console.
  std::string log;
  for (const auto& entry : fs::directory_iterator(host.dir()))
    if (entry.path().filename().string().rfind("host-", 0) == 0) log += slurp(entry.path());
  EXPECT_NE(log.find("loaded module"), std::string::npos) << log;
  EXPECT_EQ(out.find("rtm "), std::string::npos);
}

struct BadSetup {
  const char* name;
  std::string conf;  // appended to the base configuration
  std::string message;
};

void PrintTo(const BadSetup& s, std::ostream* os) { *os << s.name; }

class RtmHostRefuses : public testing::TestWithParam<BadSetup> {};

// The C library as the dynamic loader names it.
std::string libcPath() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&abort), &info) == 0 || info.dli_fname == nullptr) return "?";
  return info.dli_fname;
}

TEST_P(RtmHostRefuses, WithOneLineOnStandardError) {
  const BadSetup& bad = GetParam();
  HostRun host;
  // A module that lacks its entry: the feeder's file under another name.
  fs::copy_file(std::string(FEEDER_DIR) + "/Feeder.so", host.dir() + "/Other.so");
  std::string conf = baseConfig(", " + host.dir()) + bad.conf;
  for (std::size_t at; (at = conf.find("@LIBC@")) != std::string::npos;)
    conf.replace(at, 6, libcPath());
  host.start({"-f", host.file("rtc.conf", conf)});
  const int status = host.waitForExit(kLimit);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "still running";
  const std::string err = host.err();
  std::string message = bad.message;
  for (std::size_t at; (at = message.find("@DIR@")) != std::string::npos;)
    message.replace(at, 5, host.dir());
  for (std::size_t at; (at = message.find("@LIBC@")) != std::string::npos;)
    message.replace(at, 6, libcPath());
  EXPECT_EQ(err.rfind("rtm-host: ", 0), 0u) << err;
  EXPECT_NE(err.find(message), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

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
                 "exec_cxt.periodic.rate must be a number of Hz from 1e-06 to 1e+09, not '2e9'"},
        BadSetup{"RateThatOverflowsThePeriod", "exec_cxt.periodic.rate: 1e-300\n", "not '1e-300'"},
        BadSetup{"RateWithTrailingText", "exec_cxt.periodic.rate: 1000abc\n", "not '1000abc'"},
        BadSetup{"PreactivationUnknownInstance",
                 "manager.components.preactivation: Pelorine0, Ghost0\n",
                 "preactivation: no instance named Ghost0"}),
    [](const testing::TestParamInfo<BadSetup>& info) { return std::string(info.param.name); });

TEST(RtmHost, RefusesAMissingConfigurationFile) {
  HostRun host;
  host.start({"-f", host.dir() + "/absent.conf"});
  const int status = host.waitForExit(kLimit);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_EQ(host.err(),
            "rtm-host: cannot read configuration file " + host.dir() + "/absent.conf\n");
}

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
         const std::string path = h.dir() + "/fifo";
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
         std::string key = "Category.Pelorine";
         for (int i = 0; i < 100000; ++i) key += ".a";
         return h.file("deep.conf", key + ": 1\n");
       },
       ", line 1: key of more than 64 parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun host;
    const std::string path = c.make(host);
    host.start({"-f", path});
    EXPECT_EQ(host.waitForExit(kLimit), 2);
    EXPECT_EQ(host.err(), "rtm-host: configuration file " + path + c.message + "\n");
  }
}

}  // namespace
