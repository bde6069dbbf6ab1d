// Processes for the cross-process tests: a naming service of the test's
// own, rtm-host processes holding the probe components, rtm-ctl calls.
// Everything listens on loopback only and lives in a fresh temporary
// directory, so tests run side by side.
#ifndef REMOTE_TEST_SUPPORT_H
#define REMOTE_TEST_SUPPORT_H

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScratchDir.h"

namespace remotetest {

// Generous: these bound waits on other processes, they do not measure them.
const double kDeadline = 60.0;

// The scratch directory and the child processes of tests/support.
using TempDir = testsupport::ScratchDir;
using Process = testsupport::ChildProcess;
using testsupport::freeLoopbackPort;

class NameServer {
 public:
  NameServer();
  ~NameServer();
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
  int port() const { return m_port; }
  // Kills the service and starts a new one on the same port, with no bindings.
  void restart();

 private:
  void launch(const std::string& name);

  TempDir m_dir;
  int m_port = 0;
  int m_restarts = 0;
  std::unique_ptr<Process> m_process;
};

struct CtlResult {
  int status;
  std::string out;
  std::string err;
};

// rtm-ctl -n `nameServer` ARGS..., waited for.
CtlResult rtmCtl(const std::string& nameServer, const std::vector<std::string>& args);

// `text` with each run of blanks as one: rtm-ctl aligns its columns.
std::string squeezed(const std::string& text);

// An rtm-host with an rtc.conf of `lines` (module path and rate filled in).
std::unique_ptr<Process> startHost(const TempDir& dir, const std::string& name,
                                   const std::vector<std::string>& lines);

// The usual host: one probe component of `type`, activated, registered in
// `nameServer`'s naming service.
std::unique_ptr<Process> startProbe(const TempDir& dir, const std::string& type,
                                    const NameServer& nameServer,
                                    const std::vector<std::string>& extra = {});

// Polls `rtm-ctl state NAME` until the component answers (in `state`, if given).
bool waitUntilReachable(const NameServer& nameServer, const std::string& name);
bool waitForState(const NameServer& nameServer, const std::string& name, const std::string& state);

struct ListeningSocket {
  std::string address;  // dotted quad, or an IPv6 address in hex
  int port;
};
std::vector<ListeningSocket> listeningSockets(pid_t pid);

std::string hostName();

}  // namespace remotetest

#endif
