// rtm-ctl print and hz against writers in other processes: what they show,
// and that the temporary connection they make is gone however they end.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <sstream>

#include "RemoteTestSupport.h"

using namespace remotetest;

namespace {

const char* const kWriter = "ProbeWriter0";

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string field; in >> field;) out.push_back(field);
  return out;
}

// The connections=N of `port` in `rtm-ctl ports COMPONENT`, or -1.
int connections(const NameServer& ns, const std::string& component, const std::string& port) {
  const CtlResult r = rtmCtl(ns.address(), {"ports", component});
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, port.size() + 1, port + " ") != 0) continue;
    const std::size_t at = line.find("connections=");
    if (at != std::string::npos) return std::atoi(line.c_str() + at + 12);
  }
  return -1;
}

std::unique_ptr<Process> watch(const std::string& address, const std::vector<std::string>& args) {
  std::vector<std::string> argv{RTM_CTL_PATH, "-n", address};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::unique_ptr<Process>(new Process(argv));
}

// "rate R Hz ..." -> R, or -1.
double rateOf(const std::string& line) {
  const std::vector<std::string> f = fields(line);
  return f.size() > 2 && f[0] == "rate" && f[2] == "Hz" ? std::atof(f[1].c_str()) : -1;
}

struct OneWriter : ::testing::Test {
  void SetUp() override {
    // INFO: the writer logs how each connection ended.
    writer = startProbe(dir, "ProbeWriter", ns, {"logger.log_level: INFO"});
    ASSERT_TRUE(waitForState(ns, kWriter, "ACTIVE")) << writer->errors();
  }
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> writer;
};

}  // namespace

// The probe writes its cycle count c as tm.sec and as data[i] = c + i.
TEST_F(OneWriter, PrintShowsTheTimeAndValuesOfTheNewestSamplesThenLeavesNoConnection) {
  CtlResult r = rtmCtl(ns.address(), {"print", "ProbeWriter0.out", "--count", "3", "--rate", "50"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  long previous = 0;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::vector<std::string> f = fields(line);
    ASSERT_EQ(f.size(), 12u) << line;
    ASSERT_EQ(f[0].compare(0, 3, "tm="), 0) << line;
    const long cycle = std::atol(f[0].c_str() + 3);
    EXPECT_EQ(f[0], "tm=" + std::to_string(cycle) + ".000000000") << line;
    for (int i = 0; i < 11; ++i)
      EXPECT_EQ(f[1 + i], "data[" + std::to_string(i) + "]=" + std::to_string(cycle + i)) << line;
    EXPECT_GT(cycle, previous) << "each line a newer sample: " << r.out;
    previous = cycle;
  }
  EXPECT_EQ(count, 3) << r.out;

  r = rtmCtl(ns.address(), {"print", "ProbeWriter0.count", "--count", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> f = fields(r.out);
  ASSERT_EQ(f.size(), 4u) << r.out;
  EXPECT_EQ(f[0], "tm=0.000000000");
  ASSERT_EQ(f[1].compare(0, 5, "data="), 0) << r.out;
  EXPECT_GT(std::atol(f[3].c_str() + 5), std::atol(f[1].c_str() + 5)) << r.out;

  EXPECT_EQ(connections(ns, kWriter, "out"), 0);
  EXPECT_EQ(connections(ns, kWriter, "count"), 0);
}

TEST_F(OneWriter, HzMeasuresTheRateTheWriterSendsAt) {
  const CtlResult r = rtmCtl(ns.address(), {"hz", "ProbeWriter0.out", "--count", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // The probe's context runs at 100 Hz; the bounds only leave room for a loaded machine.
    EXPECT_GT(rateOf(line), 50) << line;
    EXPECT_LT(rateOf(line), 150) << line;
    EXPECT_NE(line.find("interval min "), std::string::npos) << line;
    EXPECT_NE(line.find(" std "), std::string::npos) << line;
  }
  EXPECT_EQ(count, 2) << r.out;

  // A writer that stops writing is still there: hz says so and goes on.
  ASSERT_EQ(rtmCtl(ns.address(), {"deactivate", kWriter}).status, 0);
  const CtlResult idle = rtmCtl(ns.address(), {"hz", "ProbeWriter0.out", "--count", "2"});
  EXPECT_EQ(idle.status, 0) << idle.err;
  EXPECT_EQ(idle.out, "no new samples (0 in all)\nno new samples (0 in all)\n");
  EXPECT_EQ(connections(ns, kWriter, "out"), 0);
}

// While it runs, the watch is a connection of the writer's port like any
// other; a signal ends it and takes the connection down.
TEST_F(OneWriter, SignalsEndTheWatchAndRemoveItsConnection) {
  for (const char* command : {"print", "hz"}) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(command) + " " + strsignal(sig));
      std::unique_ptr<Process> w = watch(ns.address(), {command, "ProbeWriter0.out"});
      ASSERT_GE(w->waitForLine([](const std::string&) { return true; }), 0) << w->errors();
      const CtlResult ports = rtmCtl(ns.address(), {"ports", kWriter});
      EXPECT_NE(ports.out.find("-> rtm-ctl-" + std::to_string(w->pid()) + "." + command),
                std::string::npos)
          << ports.out;
      w->signal(sig);
      EXPECT_EQ(w->wait(), 0) << w->errors();
      EXPECT_EQ(w->errors(), "");
      EXPECT_EQ(connections(ns, kWriter, "out"), 0);
    }
  }
  // A reader of its output that goes (| head) ends it as a signal does.
  Process piped({"/bin/bash", "-c",
                 "set -o pipefail; '" + std::string(RTM_CTL_PATH) + "' -n " + ns.address() +
                     " print ProbeWriter0.out --rate 100 | head -n 2"});
  EXPECT_EQ(piped.wait(), 0) << piped.errors();
  EXPECT_EQ(piped.lines().size(), 2u);
  EXPECT_EQ(connections(ns, kWriter, "out"), 0);
  // Taken down by the watch, not found dead by the writer afterwards, nor
  // reported lost by a sample that was on its way as the watch went.
  EXPECT_EQ(writer->errors().find("its peer is gone"), std::string::npos) << writer->errors();
  EXPECT_EQ(writer->errors().find("connection lost"), std::string::npos) << writer->errors();
}

// A writer whose process dies, or whose component ends, stops the watch
// with one line and status 1.
TEST(WatchLost, AWriterThatGoesAwayEndsTheWatchWithOneLine) {
  struct Case {
    const char* command;
    bool kill;  // else the component exits
    const char* says;
  } cases[] = {
      {"print", true, "ProbeWriter0.out is gone"},
      {"hz", true, "ProbeWriter0.out is gone"},
      {"print", false, "ProbeWriter0.out ended the connection"},
      {"hz", false, "ProbeWriter0.out ended the connection"},
  };
  NameServer ns;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.kill ? " killed" : " exit"));
    TempDir dir;
    std::unique_ptr<Process> writer = startProbe(dir, "ProbeWriter", ns);
    ASSERT_TRUE(waitForState(ns, kWriter, "ACTIVE")) << writer->errors();
    std::unique_ptr<Process> w = watch(ns.address(), {c.command, "ProbeWriter0.out"});
    ASSERT_GE(w->waitForLine([](const std::string&) { return true; }), 0) << w->errors();
    if (c.kill)
      writer->signal(SIGKILL);
    else
      ASSERT_EQ(rtmCtl(ns.address(), {"exit", kWriter}).status, 0);
    EXPECT_EQ(w->wait(), 1) << w->errors();
    const std::string errors = w->errors();
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    writer->wait();
  }
}

TEST(WatchErrors, EachGetsOneLineAndLeavesNoConnection) {
  NameServer ns;
  TempDir dir;
  std::unique_ptr<Process> writer = startProbe(dir, "ProbeWriter", ns);
  std::unique_ptr<Process> reader = startProbe(dir, "ProbeReader", ns);
  ASSERT_TRUE(waitForState(ns, kWriter, "ACTIVE")) << writer->errors();
  ASSERT_TRUE(waitUntilReachable(ns, "ProbeReader0")) << reader->errors();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"print", "Nobody0.out"}, 1, "no component named Nobody0"},
      {{"hz", "Nobody0.out"}, 1, "no component named Nobody0"},
      {{"print", "ProbeWriter0.nothing"}, 1, "has no port nothing (ports: out, count)"},
      {{"print", "ProbeReader0.in"}, 1, "print reads out-ports; ProbeReader0.in is an in-port"},
      {{"hz", "ProbeReader0.in"}, 1, "hz reads out-ports"},
      {{"print", "ProbeWriter0"}, 2, "'ProbeWriter0' is not NAME.PORT"},
      {{"print", "ProbeWriter0.out", "--rate", "0"}, 2, "--rate needs a positive number"},
      {{"print", "ProbeWriter0.out", "--rate", "5000"}, 2, "--rate is at most 1000"},
      {{"print", "ProbeWriter0.out", "--count", "-1"}, 2, "--count needs a positive whole number"},
      {{"print", "ProbeWriter0.out", "--count"}, 2, "--count needs a value"},
      {{"hz", "ProbeWriter0.out", "--rate", "5"}, 2, "hz does not take '--rate'"},
      {{"hz", "ProbeWriter0.out", "--window", "1"}, 2, "--window needs at least 2"},
  };
  for (const Case& c : cases) {
    const CtlResult r = rtmCtl(ns.address(), c.args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.compare(0, 9, "rtm-ctl: "), 0) << r.err;
    EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.says), std::string::npos) << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(connections(ns, kWriter, "out"), 0);
  EXPECT_EQ(connections(ns, kWriter, "count"), 0);
  EXPECT_EQ(connections(ns, "ProbeReader0", "in"), 0);
}

#ifdef TWO_PROCESS_DEMO
// The arm across two processes, as scripts/two-process-demo sets it up:
// print and hz on both directions while it runs, and its own connections
// untouched afterwards.
TEST(WatchTwoProcess, PrintAndHzWhileTheArmRuns) {
  if (std::system("command -v omniNames >/dev/null") != 0) GTEST_SKIP() << "omniNames is missing";
  TempDir dir;
  Process demo({"/usr/bin/env", "DEMO_DURATION=6", std::string("BUILD_DIR=") + BUILD_DIR,
                TWO_PROCESS_DEMO, dir.file("out")});
  const std::string prefix = "naming service on ";
  const long at = demo.waitForLine(
      [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
  ASSERT_GE(at, 0) << demo.errors();
  const std::string address = demo.lines()[static_cast<std::size_t>(at)].substr(prefix.size());
  ASSERT_GE(demo.waitForLine([](const std::string& line) {
    return line.find("connected and active") != std::string::npos;
  }),
            0)
      << demo.errors();

  for (const char* port : {"Pelorine0.u", "Tessavar0.q"}) {
    CtlResult r = rtmCtl(address, {"print", port, "--count", "3"});
    ASSERT_EQ(r.status, 0) << port << ": " << r.err;
    std::istringstream lines(r.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      const std::vector<std::string> f = fields(line);
      ASSERT_EQ(f.size(), 12u) << port << ": " << line;  // time and eleven joints
      EXPECT_EQ(f[1].compare(0, 10, "data[1M1]="), 0) << port << ": " << line;
      EXPECT_EQ(f[11].compare(0, 18, "data[Pivot_Arm_R]="), 0) << port << ": " << line;
    }
    EXPECT_EQ(count, 3) << r.out;

    r = rtmCtl(address, {"hz", port, "--count", "1"});
    ASSERT_EQ(r.status, 0) << port << ": " << r.err;
    // Both run at 1000 Hz; wide bounds for a loaded machine.
    EXPECT_GT(rateOf(r.out), 500) << port << ": " << r.out;
    EXPECT_LT(rateOf(r.out), 1500) << port << ": " << r.out;
  }
  std::unique_ptr<Process> w = watch(address, {"print", "Tessavar0.q"});
  ASSERT_GE(w->waitForLine([](const std::string&) { return true; }), 0) << w->errors();
  w->signal(SIGINT);
  EXPECT_EQ(w->wait(), 0) << w->errors();
  // Only the arm's own connection is left.
  const CtlResult ports = rtmCtl(address, {"ports", "Tessavar0"});
  EXPECT_NE(squeezed(ports.out).find("q out IDL:RTC/TimedDoubleSeq:1.0 connections=1"),
            std::string::npos)
      << ports.out;
  EXPECT_NE(ports.out.find("-> Pelorine0.q"), std::string::npos) << ports.out;
  EXPECT_EQ(demo.wait(), 0) << demo.errors();
}
#endif
