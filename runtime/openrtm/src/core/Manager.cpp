#include "ConfigItems.h"
#include "PublisherSettings.h"
#include "RemoteSide.h"
#include "StrictValue.h"

#include <coil/stringutil.h>
#include <rtm/CorbaPort.h>
#include <rtm/Manager.h>
#include <rtm/detail/Logger.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <mutex>
#include <streambuf>

namespace RTC {

Manager* Manager::s_instance = nullptr;

namespace {

std::string& initErrorText() {
  static std::string text;
  return text;
}

// The keys the manager reads, with their defaults.
const char* const kDefaultConfig[] = {
    "manager.modules.load_path",
    "./",
    "manager.modules.preload",
    "",
    "manager.components.precreate",
    "",
    "manager.components.preconnect",
    "",
    "manager.components.preactivation",
    "",
    "exec_cxt.periodic.type",
    "PeriodicExecutionContext",
    "exec_cxt.periodic.rate",
    "1000",
    "logger.enable",
    "YES",
    "logger.log_level",
    "",
    "logger.file_name",
    "",
    // Nothing registers in a naming service (and no ORB starts) unless asked.
    "naming.enable",
    "NO",
    "naming.formats",
    "%h.host_cxt/%n.rtc",
    "corba.nameservers",
    "",
    "corba.endpoints",
    "",
    "naming.update.interval",
    "10",
    "manager.shutdown_on_nortcs",
    "YES",
    // The manager's own object: only a master is bound and listens on the
    // port of corba.master_manager; a slave looks for its master there.
    "manager.name",
    "manager",
    "manager.is_master",
    "NO",
    "manager.corba_servant",
    "YES",
    "manager.naming_formats",
    "%h.host_cxt/%n.mgr",
    "corba.master_manager",
    "localhost:2810",
    "",
};

// Keys the runtime reads that have no default.
const char* const kOtherKeys[] = {"manager.name",
                                  "corba.limits.max_sample_size",
                                  "corba.limits.max_properties",
                                  "corba.limits.max_property_value",
                                  "corba.limits.max_connectors",
                                  "corba.sweep_interval",
                                  "corba.deactivate_wait",
                                  nullptr};

// The roots of the keys the runtime owns: any key under them that it does
// not read is likely misspelt.
const char* const kRuntimeRoots[] = {"manager", "exec_cxt", "naming", "logger", "corba", nullptr};

std::vector<std::string> runtimeKeys() {
  std::vector<std::string> keys;
  for (const char* const* k = kDefaultConfig; **k; k += 2) keys.push_back(*k);
  for (const char* const* k = kOtherKeys; *k; ++k) keys.push_back(*k);
  return keys;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The closest of `known` to `key`, when it is close; else empty.
std::string closest(const std::string& key, const std::vector<std::string>& known) {
  std::string best;
  std::size_t bestDistance = 4;
  for (const std::string& k : known) {
    const std::size_t d = editDistance(key, k);
    if (d < bestDistance) bestDistance = d, best = k;
  }
  return best;
}

// " (did you mean K?)" for the closest of `known`, when it is close.
std::string suggestion(const std::string& key, const std::vector<std::string>& known) {
  const std::string best = closest(key, known);
  return best.empty() ? std::string() : " (did you mean " + best + "?)";
}

// A configuration file read from its descriptor, that ends early when
// SIGINT or SIGTERM is pending: a host that takes them synchronously (with
// the signals blocked) still stops a long read at once.
class SignalAwareFileBuf : public std::streambuf {
 public:
  explicit SignalAwareFileBuf(int fd) : m_fd(fd) {}
  int stoppedBy() const { return m_signal; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    sigset_t pending;
    if (sigpending(&pending) == 0) {
      for (int sig : {SIGINT, SIGTERM})
        if (sigismember(&pending, sig)) {
          m_signal = sig;
          return traits_type::eof();
        }
    }
    ssize_t n;
    do {
      n = ::read(m_fd, m_buffer, sizeof m_buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    setg(m_buffer, m_buffer, m_buffer + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int m_fd;
  int m_signal = 0;
  char m_buffer[64 * 1024];
};

const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Only a regular file (or /dev/null): a FIFO would block the read until a
// writer comes, a directory or another device is no configuration. Text only, within the reader's
// limits of size and key depth.
bool readFile(const std::string& path, coil::Properties& into, std::string& error,
              std::vector<std::string>& notes) {
  // Non-blocking, so that opening a FIFO does not wait for its writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read configuration file " + path;
    return false;
  }
  struct stat st, null;
  const bool isNull = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 &&
                      S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
  // /dev/null, the usual "no configuration", reads as empty and never blocks.
  if (!isNull && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    error = "configuration file " + path + " is " + fileKind(st.st_mode) + ", not a regular file";
    return false;
  }
  SignalAwareFileBuf buffer(fd);
  std::istream in(&buffer);
  std::string why;
  std::vector<std::string> lines;
  const bool read = into.load(in, why, lines);
  for (const std::string& line : lines) notes.push_back("configuration file " + path + ", " + line);
  ::close(fd);
  if (buffer.stoppedBy() != 0) {
    error = "reading configuration file " + path + " stopped by " + strsignal(buffer.stoppedBy());
    return false;
  }
  if (!read) {
    error = "configuration file " + path + ", " + why;
    return false;
  }
  return true;
}

// lib/rtc beside the directory this library was loaded from.
std::string bundledModuleDirectory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&bundledModuleDirectory), &info) == 0 || !info.dli_fname)
    return std::string();
  std::string path = info.dli_fname;
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash) + "/rtc/";
}

// A file by device and inode, whatever path names it.
typedef std::pair<dev_t, ino_t> FileId;
FileId fileId(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileId(0, 0);
  return FileId(st.st_dev, st.st_ino);
}

// Every file a manager of this process has loaded as a module; like the
// dynamic loader's own list, it lasts as long as the process.
std::mutex g_modulesMutex;
std::vector<FileId>& loadedModuleFiles() {
  static std::vector<FileId> files;
  return files;
}
bool loadedAsModule(const FileId& file) {
  std::lock_guard<std::mutex> lock(g_modulesMutex);
  const std::vector<FileId>& files = loadedModuleFiles();
  return std::find(files.begin(), files.end(), file) != files.end();
}
void rememberModule(const FileId& file) {
  std::lock_guard<std::mutex> lock(g_modulesMutex);
  std::vector<FileId>& files = loadedModuleFiles();
  if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
}

// The port of a connection's end when the end is a component of this
// process; null when it is not (it is looked for through naming). False
// when the component is here and has no such port.
bool findLocalPort(Manager& manager, const ConnectionEnd& end, PortBase*& port,
                   std::string& error) {
  port = nullptr;
  RTObject_impl* comp = end.named ? nullptr : manager.getComponent(end.instance.c_str());
  if (comp == nullptr) return true;
  port = comp->findPort(end.port);
  if (port != nullptr) return true;
  std::string known;
  for (PortBase* p : comp->ports())
    known += (known.empty() ? "" : ", ") + std::string(p->getName());
  error = end.instance + " has no port " + end.port +
          " (ports: " + (known.empty() ? "none" : known) + ")";
  return false;
}

// A connection's properties from its options. A service connection takes
// them as given; a data connection's become dataport.key, and each is read
// as the connection will read it, in process too, where the publisher's
// options have no use but a bad value is as wrong.
bool connectionProperties(Logger& logger, const std::string& connection,
                          const std::vector<std::pair<std::string, std::string> >& options,
                          bool service, coil::Properties& props, std::string& error) {
  for (const auto& option : options) {
    if (service) {
      props.setProperty(option.first, option.second);
      continue;
    }
    static const std::vector<std::string> known = dataConnectionOptions();
    if (std::find(known.begin(), known.end(), option.first) == known.end())
      RTM_LOG(logger, WARN,
              "preconnect '" << connection << "': unknown connection option " << option.first
                             << " (ignored)" << suggestion(option.first, known));
    props.setProperty("dataport." + option.first, option.second);
  }
  if (service) return true;
  BufferPolicy policy;
  for (const coil::Properties& side :
       {inportBufferProperties(props), outportBufferProperties(props)})
    if (!parseBufferPolicy(side, policy, error)) return false;
  // The buffer's length, read above, is the publisher's queue only across
  // processes, where the connection checks it against the queue's bound.
  coil::Properties publisher = props;
  publisher.setProperty("dataport.buffer.length", "");
  PublisherSettings settings;
  int code = 0;
  return parsePublisherSettings(publisher, settings, error, code);
}

// Two ports of this process: two service ports, or an out-port and an in-port.
bool connectLocalPorts(RemoteSide& corba, PortBase& a, PortBase& b, const coil::Properties& props,
                       std::string& error) {
  if ((a.direction() == PORT_SERVICE) != (b.direction() == PORT_SERVICE)) {
    error = "joins a service port and a data port";
    return false;
  }
  if (a.direction() == PORT_SERVICE) return corba.connectServicePorts(a, b, props, error);
  if (a.direction() == b.direction()) {
    error = std::string("joins two ") + (a.direction() == PORT_OUT ? "outputs" : "inputs");
    return false;
  }
  OutPortBase& out = static_cast<OutPortBase&>(a.direction() == PORT_OUT ? a : b);
  InPortBase& in = static_cast<InPortBase&>(a.direction() == PORT_IN ? a : b);
  return out.connect(in, props, error);
}

}  // namespace

Manager::Manager()
    : m_logger(new Logger),
      m_initProc(nullptr),
      m_simulationContext(new SimulationExecutionContext),
      m_shutdownRequested(false),
      m_runners(0),
      m_corba(makeRemoteSide(m_config, *m_logger)) {
  m_config.setDefaults(kDefaultConfig);
}

Manager::~Manager() {}

const std::string& Manager::initError() { return initErrorText(); }

Manager* Manager::init(int argc, char** argv) {
  if (s_instance != nullptr) return s_instance;
  Manager* manager = new Manager;
  initErrorText().clear();
  if (!manager->configure(argc, argv)) {
    initErrorText() = manager->m_lastError;
    delete manager;
    return nullptr;
  }
  s_instance = manager;
  return s_instance;
}

Manager& Manager::instance() {
  if (s_instance == nullptr) {
    char name[] = "manager";
    char* argv[] = {name, nullptr};
    init(1, argv);
  }
  return *s_instance;
}

bool Manager::fail(const std::string& message) {
  m_lastError = message;
  return false;
}

bool Manager::configure(int argc, char** argv) {
  std::string file;
  std::vector<std::pair<std::string, std::string> > overrides;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    if (arg == "-f" || arg == "-o") {
      if (i + 1 >= argc) return fail("option " + arg + " needs an argument");
      std::string value = argv[++i];
      if (arg == "-f") {
        file = value;
      } else {
        std::size_t colon = value.find(':');
        const std::string key =
            colon == std::string::npos ? std::string() : coil::trim(value.substr(0, colon));
        if (key.empty()) return fail("option -o needs key:value, not '" + value + "'");
        if (coil::Properties::splitKey(key).size() > coil::Properties::kMaxKeyDepth)
          return fail("option -o: key of more than " +
                      std::to_string(coil::Properties::kMaxKeyDepth) + " parts");
        overrides.emplace_back(key, coil::trim(value.substr(colon + 1)));
      }
    } else {
      return fail("unknown argument '" + arg + "' (usage: [-f FILE] [-o key:value]...)");
    }
  }
  std::string error;
  std::vector<std::string> notes;
  if (!file.empty()) {
    if (!readFile(file, m_config, error, notes)) return fail(error);
  } else if (const char* env = std::getenv("RTC_MANAGER_CONFIG"); env && *env) {
    if (!readFile(env, m_config, error, notes)) return fail(error + " (from RTC_MANAGER_CONFIG)");
  } else if (access("rtc.conf", R_OK) == 0) {
    if (!readFile("rtc.conf", m_config, error, notes)) return fail(error);
  }
  for (const auto& [key, value] : overrides) m_config.setProperty(key, value);

  if (!checkSettings(error)) return fail(error);
  bool logEnabled = true;
  readFlag(m_config, "logger.enable", logEnabled, error);
  if (!m_logger->configure(logEnabled, m_config["logger.log_level"], m_config["logger.file_name"],
                           error))
    return fail(error);
  for (const std::string& note : notes) RTM_LOG(*m_logger, WARN, note);
  warnUnknownKeys();
  double rate = 0;
  if (!ExecutionContextBase::parseRate(m_config["exec_cxt.periodic.rate"], rate, error))
    return fail(error);
  m_simulationContext->setRate(rate);
  m_simulationContext->start();
  return true;
}

// Every value of the runtime's own keys, read as it will be used: a value
// that would be read as something else, or fall back to a default, is
// refused here, before anything starts.
bool Manager::checkSettings(std::string& error) {
  bool flag = false;
  for (const char* key : {"logger.enable", "naming.enable", "manager.shutdown_on_nortcs",
                          "manager.is_master", "manager.corba_servant"})
    if (!readFlag(m_config, key, flag, error)) return false;
  const std::string& level = m_config["logger.log_level"];
  // An unknown name falls back to whatever it is given: two fallbacks tell.
  if (!coil::trim(level).empty() &&
      Logger::parseLevel(level, Logger::SILENT) != Logger::parseLevel(level, Logger::FATAL)) {
    error =
        "logger.log_level must be one of SILENT, FATAL, ERROR, WARN, INFO, DEBUG, TRACE, "
        "VERBOSE, PARANOID, not '" +
        level + "'";
    return false;
  }
  double seconds = 10;
  if (!readNumber(m_config, "naming.update.interval", 0.01, 86400, "a number of seconds", seconds,
                  error))
    return false;
  if (!m_corba->checkSettings(error)) return false;
  const std::string type = coil::trim(m_config["exec_cxt.periodic.type"]);
  if (!type.empty() && type != "PeriodicExecutionContext" && type != "ExtTrigExecutionContext" &&
      type != "SimulationExecutionContext") {
    error =
        "exec_cxt.periodic.type must be PeriodicExecutionContext, ExtTrigExecutionContext or "
        "SimulationExecutionContext, not '" +
        type + "'";
    return false;
  }
  return true;
}

void Manager::warnUnknownKeys() {
  const std::vector<std::string> known = runtimeKeys();
  for (const char* const* root = kRuntimeRoots; *root; ++root) {
    const coil::Properties* node = m_config.findNode(*root);
    if (node == nullptr) continue;
    for (const std::string& rest : node->propertyNames()) {
      const std::string key = std::string(*root) + "." + rest;
      if (std::find(known.begin(), known.end(), key) == known.end())
        RTM_LOG(*m_logger, WARN,
                "unknown configuration key " << key << " (ignored)" << suggestion(key, known));
    }
  }
}

void Manager::acceptConfigRoot(const std::string& root, const std::vector<std::string>& keys) {
  if (std::find(m_hostRoots.begin(), m_hostRoots.end(), root) == m_hostRoots.end())
    m_hostRoots.push_back(root);
  m_hostKeys.insert(m_hostKeys.end(), keys.begin(), keys.end());
}

// Keys at the top that belong to nobody: a misspelt root (manger.,
// exec_ctx.) or a component category that no loaded module has. Known once
// the modules are loaded, whose profiles name the categories.
void Manager::warnUnknownRoots() {
  std::vector<std::string> roots;
  for (const char* const* root = kRuntimeRoots; *root; ++root) roots.push_back(*root);
  roots.insert(roots.end(), m_hostRoots.begin(), m_hostRoots.end());
  for (const auto& f : m_factories) {
    const std::string& category = f->profile["category"];
    if (!category.empty() && std::find(roots.begin(), roots.end(), category) == roots.end())
      roots.push_back(category);
  }
  for (const std::string& root : m_hostRoots) {
    const coil::Properties* node = m_config.findNode(root);
    if (node == nullptr) continue;
    for (const std::string& rest : node->propertyNames()) {
      const std::string key = root + "." + rest;
      if (std::find(m_hostKeys.begin(), m_hostKeys.end(), key) == m_hostKeys.end())
        RTM_LOG(*m_logger, WARN,
                "unknown configuration key " << key << " (ignored)" << suggestion(key, m_hostKeys));
    }
  }
  for (const coil::Properties* node : m_config.getLeaf()) {
    const std::string root = node->getName();
    if (std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
    const std::string near = closest(root, roots);
    std::vector<std::string> rests;
    if (node->getLeaf().empty()) {
      rests.push_back("");
    } else {
      for (const std::string& rest : node->propertyNames()) rests.push_back("." + rest);
    }
    for (const std::string& rest : rests)
      RTM_LOG(*m_logger, WARN,
              "unknown configuration key "
                  << root << rest << " (ignored)"
                  << (near.empty() ? std::string() : " (did you mean " + near + rest + "?)"));
  }
}

bool Manager::activateManager() {
  // A process that is meant to be reachable and cannot listen is of no use.
  if (m_corba->wanted()) {
    std::string error;
    if (!m_corba->start(error)) return fail(error);
  }
  for (const std::string& entry : coil::split(m_config["manager.modules.preload"], ",", true)) {
    ModuleItem module;
    std::string error;
    if (!parseModuleItem(entry, module, error)) return fail("manager.modules.preload: " + error);
    if (!loadModule(module.file, module.entry)) return false;
  }
  warnUnknownRoots();
  if (m_initProc) m_initProc(this);
  for (const std::string& args : coil::split(m_config["manager.components.precreate"], ",", true))
    if (createComponent(args.c_str()) == nullptr) return false;
  // Each pair of ports once, whichever way round it is written: a second
  // connector would deliver every sample twice.
  std::vector<std::pair<std::string, std::string> > connected;
  for (const std::string& c : coil::split(m_config["manager.components.preconnect"], ",", true)) {
    ConnectionItem item;
    std::string error;
    // An item that does not parse is refused by connect(), with the reason.
    // Ends written as naming paths are not compared.
    if (parseConnectionItem(c, item, error) && !item.ends[0].named && !item.ends[1].named) {
      const std::string& a = item.ends[0].text;
      const std::string& b = item.ends[1].text;
      std::pair<std::string, std::string> pair = std::minmax(a, b);
      if (std::find(connected.begin(), connected.end(), pair) != connected.end()) {
        RTM_LOG(*m_logger, WARN,
                "preconnect '" << c << "': " << a << " and " << b
                               << " are connected already; not connected twice");
        continue;
      }
      connected.push_back(pair);
    }
    if (!connect(c)) return false;
  }
  for (const std::string& name :
       coil::split(m_config["manager.components.preactivation"], ",", true))
    if (!activate(name)) return false;
  m_corba->serveManager(*this);
  return true;
}

void Manager::runManager(bool no_block) {
  if (no_block) return;
  std::unique_lock<std::mutex> lock(m_runMutex);
  ++m_runners;
  m_runCond.wait(lock, [this] { return m_shutdownRequested; });
  --m_runners;
  m_runCond.notify_all();
}

void Manager::load(const char* fname, const char* initfunc) {
  if (!loadModule(fname ? fname : "", initfunc ? initfunc : ""))
    RTM_LOG(*m_logger, ERROR, m_lastError);
}

namespace {

// The file `fname` names: itself when it holds a '/', else the first of
// `dirs` that has it; "" if none. `searched` gets where it looked.
std::string findModuleFile(const std::string& fname, const std::vector<std::string>& dirs,
                           std::vector<std::string>& searched) {
  if (fname.find('/') != std::string::npos) {
    searched.push_back(fname);
    return access(fname.c_str(), R_OK) == 0 ? fname : std::string();
  }
  for (const std::string& dir : dirs) {
    searched.push_back(dir);
    if (access((dir + fname).c_str(), R_OK) == 0) return dir + fname;
  }
  return std::string();
}

// False with the reason for a file the loader must not open as a module.
bool loadableModule(const std::string& path, const FileId& file, std::string& error) {
  // The loader opens and maps the file: a FIFO would block it until a
  // writer comes, and a device or a directory is no module.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "cannot load module " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error =
        "cannot load module " + path + ": it is " + fileKind(st.st_mode) + ", not a regular file";
    return false;
  }
  // A library the process already uses (the C library, the runtime) is no
  // module, whatever it exports: its functions were not written to be
  // called with a manager.
  if (void* present = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(present);
    if (!loadedAsModule(file)) {
      error = "cannot load module " + path +
              ": a library this process already uses, not a component module";
      return false;
    }
  }
  return true;
}

}  // namespace

bool Manager::loadModule(const std::string& fname, const std::string& initfuncArg) {
  if (fname.empty()) return fail("no module file named");
  std::string base = fname.substr(fname.find_last_of('/') + 1);
  std::string initfunc =
      initfuncArg.empty() ? base.substr(0, base.find('.')) + "Init" : initfuncArg;

  // Modules installed beside the runtime are found wherever the process runs.
  std::vector<std::string> searched;
  const std::string path = findModuleFile(fname, moduleDirectories(), searched);
  if (path.empty()) {
    std::string where;
    for (const std::string& s : searched) where += (where.empty() ? "" : ", ") + s;
    return fail("module " + fname + " not found (searched: " + where + ")");
  }
  const FileId file = fileId(path);
  std::string error;
  if (!loadableModule(path, file, error)) return fail(error);
  // Modules stay loaded for the life of the process: unloading one whose
  // factory may still be referenced would leave dangling code pointers.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail("cannot load module " + path + ": " + dlerror());
  rememberModule(file);
  const std::string key = path + "(" + initfunc + ")";
  if (std::find(m_loadedModules.begin(), m_loadedModules.end(), key) != m_loadedModules.end())
    return true;
  void* symbol = dlsym(handle, initfunc.c_str());
  if (symbol == nullptr) return fail("module " + path + " has no entry function " + initfunc);
  // dlsym also finds what the module's dependencies export (abort, say):
  // the entry must be defined in the module's own file.
  Dl_info info;
  if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr || fileId(info.dli_fname) != file ||
      info.dli_saddr != symbol)
    return fail("module " + path + " has no entry function " + initfunc + " of its own (" +
                initfunc + " is in " +
                (info.dli_fname && *info.dli_fname ? info.dli_fname : std::string("the program")) +
                ")");
  m_loadedModules.push_back(key);
  RTM_LOG(*m_logger, INFO, "loaded module " << path);
  reinterpret_cast<ModuleInitProc>(symbol)(this);
  return true;
}

bool Manager::registerFactory(coil::Properties& profile, RtcNewFunc new_func,
                              RtcDeleteFunc delete_func) {
  const std::string type = profile["implementation_id"];
  if (type.empty() || new_func == nullptr || delete_func == nullptr) return false;
  if (findFactory(type) != nullptr) return false;
  std::unique_ptr<Factory> factory(new Factory{profile, new_func, delete_func});
  m_factories.push_back(std::move(factory));
  RTM_LOG(*m_logger, INFO, "registered component type " << type);
  return true;
}

Manager::Factory* Manager::findFactory(const std::string& type) {
  for (auto& f : m_factories)
    if (f->profile["implementation_id"] == type || f->profile["type_name"] == type) return f.get();
  return nullptr;
}

std::vector<std::string> Manager::factoryNames() const {
  std::vector<std::string> names;
  for (const auto& f : m_factories) names.push_back(f->profile["implementation_id"]);
  return names;
}

std::string Manager::nextInstanceName(const std::string& type) {
  for (int i = 0;; ++i) {
    std::string name = type + std::to_string(i);
    if (getComponent(name.c_str()) == nullptr) return name;
  }
}

bool Manager::configureComponent(RTObject_impl* comp, const Factory& factory,
                                 const coil::Properties& args, std::string& instanceName,
                                 std::vector<std::pair<std::string, std::string> >& sources) {
  coil::Properties props;
  props.setProperty("exec_cxt.periodic.type", m_config["exec_cxt.periodic.type"]);
  props.setProperty("exec_cxt.periodic.rate", m_config["exec_cxt.periodic.rate"]);
  props << factory.profile;
  const std::string category = props["category"];
  const std::string type = props["type_name"];
  instanceName = args["instance_name"].empty() ? nextInstanceName(type) : args["instance_name"];

  std::string error;
  // Where each configuration parameter came from, to name it in a warning.
  auto noteParameters = [&sources](const coil::Properties& from, const std::string& where) {
    const coil::Properties* conf = from.findNode("conf");
    if (conf == nullptr) return;
    for (const std::string& key : conf->propertyNames())
      sources.emplace_back("conf." + key, where.empty() ? "conf." + key : where);
  };
  for (const std::string& name : {type, instanceName}) {
    const std::string prefix = category + "." + name;
    if (const coil::Properties* node = m_config.findNode(prefix)) {
      coil::Properties inline_ = *node;
      // The detached node is the caller's to free.
      std::unique_ptr<coil::Properties> configFileKey(inline_.removeNode("config_file"));
      props << inline_;
      if (const coil::Properties* conf = inline_.findNode("conf"))
        for (const std::string& key : conf->propertyNames())
          sources.emplace_back("conf." + key, prefix + ".conf." + key);
    }
    const std::string& file = m_config.getProperty(prefix + ".config_file");
    if (!file.empty()) {
      coil::Properties fromFile;
      std::vector<std::string> notes;
      if (!readFile(file, fromFile, error, notes))
        return fail(error + " (" + prefix + ".config_file)");
      for (const std::string& note : notes) RTM_LOG(*m_logger, WARN, note);
      props << fromFile;
      if (const coil::Properties* conf = fromFile.findNode("conf"))
        for (const std::string& key : conf->propertyNames())
          sources.emplace_back("conf." + key, "conf." + key + " in " + file);
    }
  }
  noteParameters(args, "");
  props << args;
  props.setProperty("instance_name", instanceName);
  comp->setInstanceName(instanceName.c_str());
  comp->setProperties(props);
  return true;
}

void Manager::warnUnknownParameters(
    RTObject_impl& comp, const std::vector<std::pair<std::string, std::string> >& sources) {
  const std::vector<std::string> bound = comp.configuration().parameterNames();
  std::vector<std::string> warned;
  for (const auto& [key, where] : sources) {
    // conf.<set>.<param>; sets named __...__ hold hints for tools, not values.
    const std::vector<std::string> parts = coil::Properties::splitKey(key);
    if (parts.size() != 3 || parts[1].compare(0, 2, "__") == 0) continue;
    const std::string& param = parts[2];
    if (std::find(bound.begin(), bound.end(), param) != bound.end()) continue;
    if (std::find(warned.begin(), warned.end(), where) != warned.end()) continue;
    warned.push_back(where);
    std::string known;
    for (const std::string& b : bound) known += (known.empty() ? "" : ", ") + b;
    const std::string near = closest(param, bound);
    RTM_LOG(*m_logger, WARN,
            comp.getInstanceName()
                << ": unknown configuration parameter " << param << " (" << where << ", ignored)"
                << (near.empty() ? " (parameters: " + (known.empty() ? "none" : known) + ")"
                                 : " (did you mean " + near + "?)"));
  }
}

Manager::Factory* Manager::factoryForNew(const std::string& type, const coil::Properties& args) {
  Factory* factory = findFactory(type);
  if (factory == nullptr) {
    std::string known;
    for (const std::string& name : factoryNames()) known += (known.empty() ? "" : ", ") + name;
    fail("unknown component type '" + type + "' (registered: " + (known.empty() ? "none" : known) +
         ")");
    return nullptr;
  }
  if (!args["instance_name"].empty() && getComponent(args["instance_name"].c_str()) != nullptr) {
    fail("an instance named " + args["instance_name"] + " already exists");
    return nullptr;
  }

  const std::string& maxText = factory->profile["max_instance"];
  if (!maxText.empty()) {
    long max = 0;
    char* end = nullptr;
    max = std::strtol(maxText.c_str(), &end, 10);
    if (end != maxText.c_str() && *end == '\0' && max > 0) {
      long existing = 0;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Component& c : m_components) existing += c.factory == factory;
      }
      if (existing >= max) {
        fail("cannot create another " + type + ": its max_instance is " + maxText);
        return nullptr;
      }
    }
  }
  return factory;
}

namespace {

// The context a component's exec_cxt.periodic.type and .rate ask for.
struct ContextChoice {
  std::unique_ptr<ExecutionContextBase> own;  // null on the shared simulation context
  ExecutionContextBase* context = nullptr;
  double rate = 0;
};

// False with the message when the type or the rate does not read, or the
// host refuses the simulation context (`simulationRefusal` says why).
bool chooseContext(const std::string& instanceName, const coil::Properties& props,
                   SimulationExecutionContext& simulation, const std::string& simulationRefusal,
                   ContextChoice& choice, std::string& error) {
  const std::string ecType = props["exec_cxt.periodic.type"];
  std::string rateError;
  if (!ExecutionContextBase::parseRate(props["exec_cxt.periodic.rate"], choice.rate, rateError)) {
    error = instanceName + ": " + rateError;
    return false;
  }
  if (ecType == "PeriodicExecutionContext") {
    choice.own.reset(new PeriodicExecutionContext(choice.rate));
  } else if (ecType == "ExtTrigExecutionContext") {
    choice.own.reset(new ExtTrigExecutionContext(choice.rate));
  } else if (ecType == "SimulationExecutionContext") {
    if (!simulationRefusal.empty()) {
      error = instanceName + " is on a SimulationExecutionContext, " + simulationRefusal;
      return false;
    }
    choice.context = &simulation;
    return true;
  } else {
    error = instanceName + ": unknown execution context type '" + ecType +
            "' (PeriodicExecutionContext, ExtTrigExecutionContext or SimulationExecutionContext)";
    return false;
  }
  choice.context = choice.own.get();
  return true;
}

}  // namespace

RTObject_impl* Manager::createComponent(const char* comp_args) {
  ComponentItem item;
  std::string argsError;
  if (!parseComponentItem(comp_args ? comp_args : "", item, argsError)) {
    fail("cannot create a component from " + argsError);
    return nullptr;
  }
  Factory* factory = factoryForNew(item.type, item.arguments);
  if (factory == nullptr) return nullptr;
  RTObject_impl* comp = factory->create(this);
  if (comp == nullptr) {
    fail("the factory of " + item.type + " created no component");
    return nullptr;
  }
  std::string instanceName;
  std::vector<std::pair<std::string, std::string> > parameterSources;
  if (!configureComponent(comp, *factory, item.arguments, instanceName, parameterSources)) {
    factory->destroy(comp);
    return nullptr;
  }
  ContextChoice choice;
  std::string error;
  if (!chooseContext(instanceName, comp->getProperties(), *m_simulationContext, m_simulationRefusal,
                     choice, error)) {
    fail(error);
    factory->destroy(comp);
    return nullptr;
  }

  // Bound before onInitialize, which may ask its context for the rate; it
  // takes part (and leaves CREATED) only after.
  comp->attachExecutionContext(choice.context);
  if (comp->on_initialize() != RTC_OK) {
    fail(instanceName + ": onInitialize failed");
    comp->on_finalize();
    factory->destroy(comp);
    return nullptr;
  }
  warnUnknownParameters(*comp, parameterSources);
  choice.context->addComponent(comp);
  if (choice.own) choice.own->start();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_components.push_back(Component{comp, factory, std::move(choice.own)});
  }
  m_corba->componentCreated(*comp);
  RTM_LOG(*m_logger, INFO,
          "created " << instanceName << " on " << choice.context->kind() << " at " << choice.rate
                     << " Hz");
  return comp;
}

RTObject_impl* Manager::getComponent(const char* instance_name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Component& c : m_components)
    if (instance_name && std::string(c.object->getInstanceName()) == instance_name) return c.object;
  return nullptr;
}

std::vector<RTObject_impl*> Manager::getComponents() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<RTObject_impl*> list;
  for (const Component& c : m_components) list.push_back(c.object);
  return list;
}

// How a component's own periodic context kept up: periods that overran
// are skipped rather than made up, and counted.
void Manager::logPeriods(const RTObject_impl& comp, const ExecutionContextBase& context) {
  const auto* periodic = dynamic_cast<const PeriodicExecutionContext*>(&context);
  if (periodic == nullptr) return;
  RTM_LOG(*m_logger, INFO,
          comp.getInstanceName() << ": " << periodic->periodsRun() << " periods run at "
                                 << periodic->getRate() << " Hz, " << periodic->periodsSkipped()
                                 << " skipped after an overrun");
}

void Manager::destroyComponent(Component& c) {
  m_corba->componentDestroyed(*c.object);  // no remote caller reaches it from here on
  ExecutionContextBase* context = c.object->executionContext(0);
  if (context) {
    if (!context->deactivateAndWait(c.object, 2.0))
      RTM_LOG(*m_logger, WARN, c.object->getInstanceName() << " did not deactivate in time");
    if (c.ownContext) {
      c.ownContext->stop();
      logPeriods(*c.object, *c.ownContext);
    } else
      context->removeComponent(c.object);
  }
  c.object->on_finalize();
  // Connections go before the object, so no writer is left pointing into it,
  // and so do the objects its service ports offer.
  for (PortBase* port : c.object->ports()) {
    if (port->direction() == PORT_OUT) static_cast<OutPortBase*>(port)->disconnectAll();
    if (port->direction() == PORT_SERVICE) static_cast<CorbaPort*>(port)->finalizeInterfaces();
  }
  if (c.ownContext) c.ownContext->removeComponent(c.object);
  c.factory->destroy(c.object);
  c.ownContext.reset();
}

bool Manager::deleteComponent(const char* instance_name) {
  Component found{nullptr, nullptr, nullptr};
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_components.begin(), m_components.end(), [&](const Component& c) {
      return instance_name && std::string(c.object->getInstanceName()) == instance_name;
    });
    if (it == m_components.end()) return fail(std::string("no instance named ") + instance_name);
    found = std::move(*it);
    m_components.erase(it);
  }
  destroyComponent(found);
  return true;
}

bool Manager::connect(const std::string& connection) {
  const std::string where = "preconnect '" + connection + "': ";
  ConnectionItem item;
  std::string error;
  if (!parseConnectionItem(connection, item, error)) return fail(where + error);
  PortBase* ports[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i)
    if (!findLocalPort(*this, item.ends[i], ports[i], error)) return fail(where + error);
  if (!ports[0] && !ports[1]) return fail(where + "neither end is a component of this process");
  const bool service = (ports[0] ? ports[0] : ports[1])->direction() == PORT_SERVICE;
  coil::Properties props;
  if (!connectionProperties(*m_logger, connection, item.options, service, props, error))
    return fail(where + error);
  if (!ports[0] || !ports[1]) {
    const ConnectionEnd& remote = item.ends[ports[0] ? 1 : 0];
    if (!m_corba->wanted())
      return fail(where + "no instance named " + remote.instance +
                  " here, and no naming service to look for it (naming.enable)");
    if (!m_corba->connectAcross(*(ports[0] ? ports[0] : ports[1]), remote.instance, remote.port,
                                props, error))
      return fail(where + error);
    return true;
  }
  if (!connectLocalPorts(*m_corba, *ports[0], *ports[1], props, error)) return fail(where + error);
  RTM_LOG(*m_logger, INFO, "connected " << item.endsText);
  return true;
}

CORBA::ORB_ptr Manager::getORB() {
  std::string error;
  if (!m_corba->start(error)) {
    RTM_LOG(*m_logger, ERROR, "the ORB cannot start: " << error);
    return CORBA::ORB::_nil();
  }
  return CORBA::ORB::_duplicate(m_corba->orb());
}

PortableServer::POA_ptr Manager::getPOA() {
  std::string error;
  if (!m_corba->start(error)) {
    RTM_LOG(*m_logger, ERROR, "the ORB cannot start: " << error);
    return PortableServer::POA::_nil();
  }
  return PortableServer::POA::_duplicate(m_corba->poa());
}

PortableServer::POAManager_ptr Manager::getPOAManager() {
  PortableServer::POA_var poa = getPOA();
  if (CORBA::is_nil(poa)) return PortableServer::POAManager::_nil();
  return poa->the_POAManager();
}

bool Manager::activate(const std::string& name) {
  RTObject_impl* comp = getComponent(name.c_str());
  if (comp == nullptr) return fail("preactivation: no instance named " + name);
  ExecutionContextBase* context = comp->executionContext(0);
  if (context == nullptr || context->activateComponent(comp) != RTC_OK)
    return fail("preactivation: " + name + " cannot be activated from state " +
                toString(comp->getState()));
  return true;
}

void Manager::shutdown() {
  m_corba->withdrawManager();  // no remote caller creates or deletes from here on
  std::vector<Component> components;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    components.swap(m_components);
  }
  // Newest first, so a component goes before the ones it was wired to later.
  for (auto it = components.rbegin(); it != components.rend(); ++it) destroyComponent(*it);
  m_corba->shutdown();
  m_simulationContext->stop();
  {
    std::unique_lock<std::mutex> lock(m_runMutex);
    m_shutdownRequested = true;
    m_runCond.notify_all();
    m_runCond.wait(lock, [this] { return m_runners == 0; });
  }
  if (s_instance == this) {
    s_instance = nullptr;
    delete this;
  }
}

std::vector<std::string> Manager::moduleDirectories() const {
  std::vector<std::string> dirs = coil::split(m_config["manager.modules.load_path"], ",", true);
  for (std::string& dir : dirs)
    if (dir.back() != '/') dir += '/';
  const std::string bundled = bundledModuleDirectory();
  if (!bundled.empty() && std::find(dirs.begin(), dirs.end(), bundled) == dirs.end())
    dirs.push_back(bundled);
  return dirs;
}

std::vector<std::string> Manager::loadedModules() const {
  std::vector<std::string> paths;
  for (const std::string& key : m_loadedModules) {
    // "path(initfunc)"; an entry function's name holds no '('.
    const std::string path = key.substr(0, key.rfind('('));
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return paths;
}

bool Manager::forgetModule(const std::string& path) {
  const std::size_t before = m_loadedModules.size();
  m_loadedModules.erase(
      std::remove_if(m_loadedModules.begin(), m_loadedModules.end(),
                     [&](const std::string& key) { return key.substr(0, key.rfind('(')) == path; }),
      m_loadedModules.end());
  return m_loadedModules.size() != before;
}

std::vector<Manager::FactoryProfile> Manager::factoryProfiles() const {
  std::vector<FactoryProfile> profiles;
  for (const auto& f : m_factories) {
    Dl_info info;
    const bool found = dladdr(reinterpret_cast<void*>(f->create), &info) != 0 && info.dli_fname;
    profiles.push_back(FactoryProfile{f->profile, found ? info.dli_fname : std::string()});
  }
  return profiles;
}

}  // namespace RTC
