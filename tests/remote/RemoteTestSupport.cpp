/*
 * Runs an omniNames server and RTM hosts as child processes for tests, and polls them from outside
 * until they are ready. The server gets a loopback port, and its address goes into each probe's
 * configuration and into the control tool's arguments. Readiness is judged by running that tool to
 * completion and looking at its exit status and output, so a start or a state change is waited for
 * up to a deadline. Listening sockets are found separately, by joining a process's descriptors
 * with the kernel's TCP tables.
 */
#include "RemoteTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace remotetest {

namespace {

using Clock = std::chrono::steady_clock;

// The cast is needed because a duration in double seconds does not convert implicitly to the
// clock's integer ticks.
Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool acceptsConnections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

// --- the naming service and the hosts ------------------------------------------

NameServer::NameServer() {
  // Another process may take the port between its choice and the bind, so each attempt picks a new
  // one. A failed launch leaves m_process null, which keeps the loop going.
  for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
    m_port = freeLoopbackPort();
    launch("ns" + std::to_string(attempt));
  }
  if (!m_process) throw std::runtime_error("omniNames did not start");
}

void NameServer::restart() {
  m_process->signal(SIGKILL);
  // Reaping the old server first means it no longer holds the port that the new one must bind.
  m_process->wait();
  m_process.reset();
  // Same port, fresh data: everything bound before is forgotten.
  const auto deadline = after(kDeadline);
  for (int attempt = 0; !m_process && Clock::now() < deadline; ++attempt)
    launch("restart" + std::to_string(m_restarts++) + "-" + std::to_string(attempt));
  if (!m_process) throw std::runtime_error("omniNames did not start again");
}

void NameServer::launch(const std::string& name) {
  {
    const std::string port = std::to_string(m_port);
    const std::string logs = m_dir.file(name);
    mkdir(logs.c_str(), 0700);
    // Held locally until it answers; on failure it is destroyed here and m_process stays null,
    // which both callers test.
    std::unique_ptr<Process> process(
        new Process({OMNINAMES_PATH, "-start", port, "-always", "-logdir", logs, "-errlog",
                     logs + "/err", "-ORBendPoint", "giop:tcp:127.0.0.1:" + port}));
    // One deadline covers both waits, so a slow bind leaves less time for the lookup.
    const auto deadline = after(kDeadline);
    while (process->running() && !acceptsConnections(m_port) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Accepting connections is not yet serving: until omniNames has made its
    // root context, a lookup fails with OBJECT_NOT_EXIST and a host started
    // then goes on without the naming service.
    const std::string address = "127.0.0.1:" + port;
    while (process->running() && rtmCtl(address, {"ls"}).status != 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loops also end on timeout or exit, so success is checked once more.
    if (process->running() && rtmCtl(address, {"ls"}).status == 0) m_process = std::move(process);
  }
}

NameServer::~NameServer() {
  m_process->signal(SIGKILL);
  m_process->wait();
}

// Collapses each run of spaces to one: "a   b" becomes "a b". A leading run also leaves one space,
// and tabs and newlines are kept.
std::string squeezed(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

CtlResult rtmCtl(const std::string& nameServer, const std::vector<std::string>& args) {
  std::vector<std::string> argv{RTM_CTL_PATH, "-n", nameServer};
  argv.insert(argv.end(), args.begin(), args.end());
  Process process(argv);
  CtlResult result;
  result.status = process.wait();
  // Every line gets a newline back, the last one included, which is why waitForState compares with
  // state + "\n".
  for (const std::string& line : process.lines()) result.out += line + "\n";
  result.err = process.errors();
  return result;
}

std::unique_ptr<Process> startHost(const TempDir& dir, const std::string& name,
                                   const std::vector<std::string>& lines) {
  const std::string conf = dir.file(name + ".conf");
  std::ofstream out(conf);
  out << "manager.modules.load_path: " << PROBE_MODULE_DIR << "\n"
      << "exec_cxt.periodic.rate: 100\n";
  for (const std::string& line : lines) out << line << "\n";
  // Closing flushes the file before the host is started to read it.
  out.close();
  return std::unique_ptr<Process>(new Process({RTM_HOST_PATH, "-f", conf}));
}

std::unique_ptr<Process> startProbe(const TempDir& dir, const std::string& type,
                                    const NameServer& nameServer,
                                    const std::vector<std::string>& extra) {
  // For type "Foo" this loads Foo.so, creates Foo and activates the instance Foo0. The
  // configuration is Foo.conf, so a second probe of that type in the same directory overwrites it.
  std::vector<std::string> lines{
      "manager.modules.preload: " + type + ".so", "manager.components.precreate: " + type,
      "manager.components.preactivation: " + type + "0", "naming.enable: YES",
      "corba.nameservers: " + nameServer.address()};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return startHost(dir, type, lines);
}

bool waitForState(const NameServer& nameServer, const std::string& name, const std::string& state) {
  const auto deadline = after(kDeadline);
  while (Clock::now() < deadline) {
    const CtlResult r = rtmCtl(nameServer.address(), {"state", name});
    // A failing lookup counts as not ready yet and is retried. An empty state accepts whatever is
    // reported, which makes this a reachability test.
    if (r.status == 0 && (state.empty() || r.out == state + "\n")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool waitUntilReachable(const NameServer& nameServer, const std::string& name) {
  return waitForState(nameServer, name, "");
}

// Collects the socket inodes behind the process's descriptors, then keeps the listening table rows
// with those inodes. If the descriptor directory cannot be opened, the result is empty.
std::vector<ListeningSocket> listeningSockets(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(fdDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      char target[PATH_MAX];
      const ssize_t n = readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      // The "." and ".." entries are not links, so readlink fails on them and they are skipped. It
      // adds no terminator either, hence the explicit length below.
      if (n <= 0) continue;
      const std::string link(target, static_cast<std::size_t>(n));
      // "socket:[12345]" has 14 characters; dropping the 8-character prefix and the bracket leaves
      // 5, "12345".
      if (link.compare(0, 8, "socket:[") == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    closedir(dir);
  }
  std::vector<ListeningSocket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The queue and timer pairs are joined by colons, so each reads as one field and the inode
      // is the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || inodes.count(inode) == 0) continue;  // 0A: listening
      const std::size_t colon = local.find(':');
      ListeningSocket socket;
      // With "0100007F:1F90" the port is hex 1F90, or 8080.
      socket.port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
      const std::string hex = local.substr(0, colon);
      if (hex.size() == 8) {
        in_addr addr;
        // The kernel prints the address as a native-order word, so the parsed value already has
        // network byte order in memory and needs no htonl: 0100007F on a little-endian machine
        // gives 127.0.0.1.
        addr.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
        socket.address = inet_ntoa(addr);
      } else {
        // IPv6 addresses stay as the table's raw 32 hex digits.
        socket.address = hex;
      }
      sockets.push_back(socket);
    }
  }
  return sockets;
}

std::string hostName() {
  // Zero filling and the reserved last byte keep the name terminated even if it is truncated.
  char name[256] = {0};
  gethostname(name, sizeof name - 1);
  return name;
}

}  // namespace remotetest
