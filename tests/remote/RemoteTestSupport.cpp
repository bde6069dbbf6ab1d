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

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void removeTree(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat info;
      if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        removeTree(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  rmdir(path.c_str());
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

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/remote-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = buffer.data();
}

TempDir::~TempDir() { removeTree(m_path); }

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

// --- Process -----------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  m_pid = fork();
  if (m_pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  m_outReader = std::thread([this, fd = out[0]] { collect(fd, true); });
  m_errReader = std::thread([this, fd = err[0]] { collect(fd, false); });
}

Process::~Process() {
  if (running()) {
    signal(SIGCONT);  // a stopped process cannot take SIGTERM
    signal(SIGTERM);
    if (wait(20.0) < 0) {
      signal(SIGKILL);
      wait();
    }
  }
  if (m_outReader.joinable()) m_outReader.join();
  if (m_errReader.joinable()) m_errReader.join();
}

void Process::collect(int fd, bool isStdout) {
  std::string partial;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!isStdout) {
      m_errors.append(buffer, static_cast<std::size_t>(n));
      m_changed.notify_all();
      continue;
    }
    partial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      m_lines.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
    m_changed.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (isStdout && !partial.empty()) m_lines.push_back(partial);
  m_changed.notify_all();
}

bool Process::waitForError(const std::string& text, double seconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return m_errors.find(text) != std::string::npos; });
}

void Process::signal(int sig) {
  if (m_status < 0 && m_pid > 0) kill(m_pid, sig);
}

int Process::wait(double seconds) {
  const auto deadline = after(seconds);
  while (m_status < 0) {
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (m_outReader.joinable()) m_outReader.join();
  if (m_errReader.joinable()) m_errReader.join();
  return m_status;
}

bool Process::running() {
  if (m_status >= 0) return false;
  return wait(0.0) < 0;
}

long Process::waitForLine(const std::function<bool(const std::string&)>& match, std::size_t from,
                          double seconds) {
  const auto deadline = after(seconds);
  std::unique_lock<std::mutex> lock(m_mutex);
  for (std::size_t i = from;;) {
    for (; i < m_lines.size(); ++i)
      if (match(m_lines[i])) return static_cast<long>(i);
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; i < m_lines.size(); ++i)
        if (match(m_lines[i])) return static_cast<long>(i);
      return -1;
    }
  }
}

std::vector<std::string> Process::lines() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

std::string Process::errors() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_errors;
}

// --- the naming service and the hosts ------------------------------------------

NameServer::NameServer() {
  for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
    m_port = freeLoopbackPort();
    launch("ns" + std::to_string(attempt));
  }
  if (!m_process) throw std::runtime_error("omniNames did not start");
}

void NameServer::restart() {
  m_process->signal(SIGKILL);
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
    std::unique_ptr<Process> process(
        new Process({OMNINAMES_PATH, "-start", port, "-always", "-logdir", logs, "-errlog",
                     logs + "/err", "-ORBendPoint", "giop:tcp:127.0.0.1:" + port}));
    const auto deadline = after(kDeadline);
    while (process->running() && !acceptsConnections(m_port) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Accepting connections is not yet serving: until omniNames has made its
    // root context, a lookup fails with OBJECT_NOT_EXIST and a host started
    // then goes on without the naming service.
    const std::string address = "127.0.0.1:" + port;
    while (process->running() && rtmCtl(address, {"ls"}).status != 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (process->running() && rtmCtl(address, {"ls"}).status == 0) m_process = std::move(process);
  }
}

NameServer::~NameServer() {
  m_process->signal(SIGKILL);
  m_process->wait();
}

CtlResult rtmCtl(const std::string& nameServer, const std::vector<std::string>& args) {
  std::vector<std::string> argv{RTM_CTL_PATH, "-n", nameServer};
  argv.insert(argv.end(), args.begin(), args.end());
  Process process(argv);
  CtlResult result;
  result.status = process.wait();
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
  out.close();
  return std::unique_ptr<Process>(new Process({RTM_HOST_PATH, "-f", conf}));
}

std::unique_ptr<Process> startProbe(const TempDir& dir, const std::string& type,
                                    const NameServer& nameServer,
                                    const std::vector<std::string>& extra) {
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
    if (r.status == 0 && (state.empty() || r.out == state + "\n")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool waitUntilReachable(const NameServer& nameServer, const std::string& name) {
  return waitForState(nameServer, name, "");
}

std::vector<ListeningSocket> listeningSockets(pid_t pid) {
  std::set<std::string> inodes;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(fdDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      char target[PATH_MAX];
      const ssize_t n = readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string link(target, static_cast<std::size_t>(n));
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
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      if (state != "0A" || inodes.count(inode) == 0) continue;  // 0A: listening
      const std::size_t colon = local.find(':');
      ListeningSocket socket;
      socket.port = static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
      const std::string hex = local.substr(0, colon);
      if (hex.size() == 8) {
        in_addr addr;
        addr.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
        socket.address = inet_ntoa(addr);
      } else {
        socket.address = hex;
      }
      sockets.push_back(socket);
    }
  }
  return sockets;
}

std::string hostName() {
  char name[256] = {0};
  gethostname(name, sizeof name - 1);
  return name;
}

}  // namespace remotetest
