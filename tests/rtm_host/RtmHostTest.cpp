// rtm-host as a process: an rtc.conf that loads, creates, connects and
// activates the controller and a feeder module, data flowing between them,
// a clean exit on SIGINT, and a one-line message for each bad setting.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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

TEST_P(RtmHostRefuses, WithOneLineOnStandardError) {
  const BadSetup& bad = GetParam();
  HostRun host;
  // A module that lacks its entry: the feeder's file under another name.
  fs::copy_file(std::string(FEEDER_DIR) + "/Feeder.so", host.dir() + "/Other.so");
  std::string conf = baseConfig(", " + host.dir()) + bad.conf;
  host.start({"-f", host.file("rtc.conf", conf)});
  const int status = host.waitForExit(kLimit);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "still running";
  const std::string err = host.err();
  std::string message = bad.message;
  for (std::size_t at; (at = message.find("@DIR@")) != std::string::npos;)
    message.replace(at, 5, host.dir());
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

}  // namespace
