// The chain from the joystick to the joint commands, as separate programs
// run it: joy-play serves a scripted joystick on a FIFO, and one rtm-host
// process runs Quandrel (reading that FIFO), Pelorine and a monitor that
// prints each distinct command sample.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "JoyScript.h"
#include "ScratchDir.h"
#include "WaitUntil.h"

namespace {

// Generous, for a loaded machine; a passing wait ends as soon as it can.
constexpr std::chrono::seconds kPatience{30};

bool waitUntil(const std::function<bool()>& condition) {
  return testsupport::waitUntil(condition, kPatience);
}

// The command samples the monitor printed ("u" lines), in order.
std::vector<std::vector<double>> commandSamples(const std::string& out) {
  std::vector<std::vector<double>> samples;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("u ", 0) != 0) continue;
    std::vector<double> sample;
    const char* p = line.c_str() + 1;
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
      sample.push_back(v);
      p = end;
    }
    samples.push_back(sample);
  }
  return samples;
}

class Chain : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string write(const std::string& name, const std::string& text) const {
    return dir_.write(name, text);
  }

  testsupport::ScratchDir dir_{"chain-test"};
};

TEST_F(Chain, Button2AndAxis1DriveTheFirstArmJoint) {
  // A four-axis joystick: button 2 is held, then the stick is pushed up.
  const double push = -0.8;
  std::ostringstream scriptText;
  scriptText << "axes 4\n"
             << "buttons 4\n"
             << "0.2 button 2 1\n"
             << "0.4 axis 1 " << push << "\n";
  const std::string script = write("press.joy", scriptText.str());
  const std::string device = path("js");
  testsupport::ChildProcess joyPlay({JOY_PLAY_PROGRAM, "--device", device, "--quiet", script});
  struct stat st;
  ASSERT_TRUE(waitUntil([&] { return stat(device.c_str(), &st) == 0 && S_ISFIFO(st.st_mode); }))
      << "joy-play made no FIFO:\n"
      << joyPlay.errors();

  std::ostringstream confText;
  confText << "manager.modules.load_path: " << COMPONENT_MODULE_DIR << ", " << MONITOR_MODULE_DIR
           << "\n"
           << "manager.modules.preload: Quandrel.so, Pelorine.so, CommandMonitor.so\n"
           << "manager.components.precreate: Quandrel, Pelorine, CommandMonitor\n"
           << "manager.components.preconnect: Quandrel0.Analog:Pelorine0.Analog, "
           << "Quandrel0.Button:Pelorine0.Button, Pelorine0.u:CommandMonitor0.u\n"
           << "manager.components.preactivation: Quandrel0, Pelorine0, CommandMonitor0\n"
           << "exec_cxt.periodic.type: PeriodicExecutionContext\n"
           << "exec_cxt.periodic.rate: 200\n"
           << "Category.Quandrel.conf.default.device: " << device << "\n";
  const std::string conf = write("rtc.conf", confText.str());
  testsupport::ChildProcess host({RTM_HOST_PROGRAM, "-f", conf});

  // The controller passes minus axis 1, in single precision, to joint 0.
  const double axis1 = joyplay::axisRawValue(push) / 32767.0;
  const double expected = static_cast<double>(-static_cast<float>(axis1));
  auto reached = [&] {
    for (const std::vector<double>& u : commandSamples(host.output()))
      if (!u.empty() && u[0] == expected) return true;
    return false;
  };
  const bool arrived = waitUntil([&] { return reached() || !host.running(); }) && reached();
  EXPECT_TRUE(arrived) << "host output:\n"
                       << host.output() << "host errors:\n"
                       << host.errors() << "joy-play errors:\n"
                       << joyPlay.errors();

  EXPECT_EQ(host.stop(SIGINT, kPatience.count()), 0) << "rtm-host ends cleanly on SIGINT:\n"
                                                     << host.errors();
  const std::vector<std::vector<double>> samples = commandSamples(host.output());
  ASSERT_FALSE(samples.empty());
  for (const std::vector<double>& u : samples) {
    ASSERT_EQ(u.size(), 11u);
    EXPECT_TRUE(u[0] == 0.0 || u[0] == expected) << "u[0] = " << u[0];
    for (std::size_t i = 1; i < u.size(); ++i) EXPECT_EQ(u[i], 0.0) << "u[" << i << "]";
  }
  EXPECT_EQ(host.errors(), "");

  EXPECT_EQ(joyPlay.stop(SIGINT, kPatience.count()), 0);
}

}  // namespace
