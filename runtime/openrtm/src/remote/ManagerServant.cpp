/*
 * Serves one process's manager as a CORBA object and keeps its links to master and slave managers.
 * publish must come first: it makes the reference that the peer, naming and withdrawal code all
 * use. Calls on modules, configuration and component creation or deletion run one at a time under
 * m_mutex, while component listings and the peer lists do without it, because they wait on other
 * processes. Configuration writes and the ending of the process are posted to the runtime's
 * worker. withdraw sets a flag that later calls answer with OBJECT_NOT_EXIST, then takes down
 * names, registrations and the object in that order.
 */
#include "ManagerServant.h"

#include "StrictValue.h"

#include <coil/stringutil.h>
#include <dirent.h>
#include <rtm/Manager.h>
#include <rtm/RTObject.h>
#include <rtm/detail/Logger.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <shared_mutex>

#include "NameValues.h"
#include "ServantHost.h"

namespace RTC {

namespace {

// Calls to other managers: long enough for a loaded machine, short enough
// that a hung one does not hold a listing for long.
const CORBA::ULong kPeerCallTimeoutMs = 3000;
// A caller's string arguments beyond this are refused, not logged.
const std::size_t kMaxArgument = 4096;
// Applies to each list by itself, so 64 masters and 64 slaves can be held together.
const std::size_t kMaxPeers = 64;  // masters or slaves one manager keeps
// Counts files, not profiles: a file that several factories came from takes one place here but
// gives several entries in the reply.
const std::size_t kMaxLoadableModules = 1024;
// Nested listings in progress past which slaves are not asked: a loop of
// managers that list each other ends here.
const int kMaxNestedListings = 8;

// The manager checked the flags at start (checkSettings): what is there parses.
bool truthy(const coil::Properties& config, const char* key, bool byDefault) {
  // The value starts as the default, and parseFlag's result is ignored because the setting was
  // checked at start.
  bool value = byDefault;
  parseFlag(config.getProperty(key), value);
  return value;
}

// Device and inode together identify a file however its path is spelt, so two paths, or a link and
// its target, compare equal.
typedef std::pair<dev_t, ino_t> FileId;
// stat follows symbolic links, so a link to a regular file passes and `id` is that of the target.
// `id` is left untouched when the answer is false.
bool regularFile(const std::string& path, FileId* id = nullptr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (id) *id = FileId(st.st_dev, st.st_ino);
  return true;
}

// Gives the path with links and ".." resolved, or an empty string when it does not exist or cannot
// be resolved. Two unresolvable paths therefore compare equal, so a caller must rule out the empty
// result before comparing.
std::string realDirectory(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::string();
  return resolved;
}

// Refuses control characters, so a caller's text cannot break a log line in two. The cast matters
// where char is signed: bytes from 0x80 up, as in UTF-8 text, would otherwise be negative and
// count as below 0x20.
bool printable(const std::string& text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// One to 256 letters, digits or underscores, not starting with a digit. The casts are needed
// because the <cctype> functions are undefined for negative values other than EOF.
bool identifier(const std::string& name) {
  if (name.empty() || name.size() > 256 || std::isdigit(static_cast<unsigned char>(name[0])))
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// Keys a caller may not change: where modules come from, where the process
// listens and registers, what it logs to, which files components read, and
// the names (whose ${VAR} would show the environment).
bool protectedKey(const std::string& key) {
  // Each prefix ends in a dot, so it covers everything below that node: "corba.endpoints" is
  // protected, while a key such as "corbax.y" is not.
  for (const char* prefix : {"manager.modules.", "corba.", "naming.", "logger."})
    if (key.compare(0, std::strlen(prefix), prefix) == 0) return true;
  // Only the last part of the key is compared, so "a.b.config_file" is protected at any depth.
  // With no dot the whole key is compared.
  const std::size_t dot = key.rfind('.');
  return key.substr(dot == std::string::npos ? 0 : dot + 1) == "config_file";
}

// Bounds each later call through this reference. The same reference comes back with its ownership
// unchanged, so the function can wrap an expression that feeds a _var; nil passes through.
template <class Ref>
Ref withTimeout(Ref reference) {
  if (!CORBA::is_nil(reference)) omniORB::setClientCallTimeout(reference, kPeerCallTimeoutMs);
  return reference;
}

// A manager whose process is gone, as opposed to one that is slow.
bool gone(const CORBA::SystemException& e) {
  if (dynamic_cast<const CORBA::OBJECT_NOT_EXIST*>(&e)) return true;
  // A timed-out call is TRANSIENT as well, so the exception type alone would count a slow manager
  // as gone; the minor code tells the two apart.
  return dynamic_cast<const CORBA::TRANSIENT*>(&e) && e.minor() == omni::TRANSIENT_ConnectFailed;
}

// After a call to `peer` failed with `e`: gone for certain? A connection
// that broke is asked again, so that a peer that is only slow stays.
bool goneAfter(RTM::Manager_ptr peer, const CORBA::SystemException& e) {
  if (gone(e)) return true;
  // A timeout is settled here without asking again, which would only make the caller wait through
  // a second timeout.
  if (dynamic_cast<const CORBA::TRANSIENT*>(&e) && e.minor() == omni::TRANSIENT_CallTimedout)
    return false;
  // This is a second remote call, so callers must not hold m_peersMutex here. When it fails too,
  // only a refusal that gone recognises counts; any other failure keeps the peer.
  try {
    return peer->_non_existent();
  } catch (const CORBA::SystemException& again) {
    return gone(again);
  }
}

void append(RTM::ModuleProfileList& list, const coil::Properties& properties) {
  // The old length is the index of the new last element, and must be read before the list grows.
  const CORBA::ULong i = list.length();
  list.length(i + 1);
  list[i].properties = toNameValues(properties);
}

}  // namespace

bool servesManagerObject(const coil::Properties& config) {
  return truthy(config, "manager.corba_servant", true);
}

// Needs both settings: with manager.corba_servant off, manager.is_master has no effect. With
// neither set, the process serves a manager object as a slave.
bool isMasterManager(const coil::Properties& config) {
  return servesManagerObject(config) && truthy(config, "manager.is_master", false);
}

void addMasterEndpoints(const std::string& masterManager, std::vector<std::string>& endpoints) {
  const std::string address = coil::trim(masterManager);
  // Takes what follows the last colon. Without a colon, rfind gives npos, adding 1 wraps to 0, and
  // the whole text is taken as the port.
  const std::string port = address.substr(address.rfind(':') + 1);
  std::vector<std::string> hosts;
  for (const std::string& endpoint : endpoints) {
    if (endpoint.compare(0, 9, "giop:tcp:") != 0) continue;
    // Nine is the length of "giop:tcp:". The last colon is sought because an IPv6 host holds
    // colons itself: "giop:tcp:[::1]:0" gives the host "[::1]" and the port "0".
    const std::size_t colon = endpoint.rfind(':');
    const std::string host = endpoint.substr(9, colon - 9);
    if (endpoint.substr(colon + 1) == port) return;  // asked for already
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  for (const std::string& host : hosts) endpoints.push_back("giop:tcp:" + host + ":" + port);
}

ManagerServant::ManagerServant(RTC::Manager& manager, ServantHost& runtime)
    : m_manager(manager), m_runtime(runtime), m_config(manager.getConfig()) {}

bool ManagerServant::publish(std::string& error) {
  const std::string name = coil::trim(m_config["manager.name"]);
  // The name becomes the object key in a corbaloc address and the last part after its slash, so an
  // empty name or one with a slash is refused before anything is activated.
  if (name.empty() || !printable(name) || name.find('/') != std::string::npos) {
    error = "manager.name '" + name + "' cannot name an object";
    return false;
  }
  try {
    // The INS POA makes the object key the object id: corbaloc::host:port/<name>.
    CORBA::Object_var object = m_runtime.orb()->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::POAManager_var poaManager = poa->the_POAManager();
    // Until its POA manager is active, a POA holds requests back, and callers would wait without
    // an answer.
    poaManager->activate();
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(name.c_str());
    // The reference first: calls may come as soon as the object is active.
    CORBA::Object_var reference = poa->create_reference_with_id(id, RTM::Manager::_PD_repoId);
    // m_self has to be set before activation because addTo compares each caller's reference with
    // it.
    m_self = RTM::Manager::_narrow(reference);
    poa->activate_object_with_id(id, this);
  } catch (const CORBA::Exception& e) {
    error = std::string("cannot serve the manager object (") + e._name() + ")";
    return false;
  }
  if (isMasterManager(m_config)) {
    coil::Properties profile;
    profile.setProperty("instance_name", name);
    m_namePaths = expandNamingFormats(m_config["manager.naming_formats"], profile, m_config);
    // There may be no naming binder; the master then answers only at its corbaloc address, and
    // publish still succeeds.
    if (NamingBinder* naming = m_runtime.naming()) {
      std::lock_guard<std::mutex> lock(m_namesMutex);
      m_names = naming->bind(m_namePaths, m_self);
    }
    RTM_LOG(m_runtime.logger(), INFO,
            "master manager " << name << " at corbaloc::"
                              << coil::trim(m_config["corba.master_manager"]) << "/" << name);
  } else {
    _add_ref();  // for the task
    // Looking for the master can take several call timeouts, so the worker does it and publish
    // returns at once. A slave whose master is missing is therefore published all the same. The
    // extra reference keeps this servant alive until the task has run.
    m_runtime.post([this] {
      findMaster();
      _remove_ref();
    });
  }
  return true;
}

void ManagerServant::findMaster() {
  // The task may have waited in the worker's queue while withdraw ran; registering now would leave
  // the master with a dead slave.
  if (m_withdrawn) return;
  const std::string where = "corbaloc::" + coil::trim(m_config["corba.master_manager"]) + "/" +
                            coil::trim(m_config["manager.name"]);
  try {
    // The timeout is set before _narrow, which may itself call the remote object to ask its type,
    // and set again on the narrowed reference used for the calls that follow.
    CORBA::Object_var object = withTimeout(m_runtime.orb()->string_to_object(where.c_str()));
    RTM::Manager_var master = withTimeout(RTM::Manager::_narrow(object));
    if (CORBA::is_nil(master)) {
      RTM_LOG(m_runtime.logger(), WARN, "Master manager not found: " << where << " is no manager");
      return;
    }
    const ReturnCode_t code = master->add_slave_manager(m_self);
    if (code != RTC_OK) {
      RTM_LOG(m_runtime.logger(), WARN,
              "the master manager at " << where << " refused this one (" << toString(code) << ")");
      return;
    }
    // Taken only once the master has answered, so the peer lists stay usable during the remote
    // calls. The master is recorded only after it accepted this manager, so leaveMasters has no
    // refusal to undo.
    std::lock_guard<std::mutex> lock(m_peersMutex);
    m_masters.push_back(master);
    RTM_LOG(m_runtime.logger(), INFO, "slave of the master manager at " << where);
  } catch (const CORBA::SystemException& e) {
    // No master is the usual case of a slave left at the default address;
    // one asked for by name and not there is worth a warning.
    const coil::Properties* asked = m_config.findNode("corba.master_manager");
    if (asked && !asked->getValue().empty())
      RTM_LOG(m_runtime.logger(), WARN,
              "Master manager not found at " << where << " (" << e._name() << ")");
    else
      RTM_LOG(m_runtime.logger(), INFO,
              "Master manager not found at " << where << " (" << e._name() << ")");
  }
}

// Can be called more than once: the flag is tested and set under m_mutex, so only the first call
// does the work. It must not be called by a thread that already holds that mutex.
void ManagerServant::withdraw() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);  // waits out the call in progress
    if (m_withdrawn) return;
    m_withdrawn = true;
  }
  {
    // refreshNames tests m_withdrawn under this same mutex. As the flag is already set, a refresh
    // either finished before the unbinding or does nothing, and cannot bring the names back.
    std::lock_guard<std::mutex> lock(m_namesMutex);
    if (NamingBinder* naming = m_runtime.naming()) naming->unbind(m_names, m_self);
    m_names.clear();
  }
  leaveMasters();
  try {
    CORBA::Object_var object = m_runtime.orb()->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    // Recovers the object id from the reference, so the name need not be read from the
    // configuration again.
    PortableServer::ObjectId_var id = poa->reference_to_id(m_self);
    poa->deactivate_object(id);
  } catch (const CORBA::Exception&) {
    // Already inactive.
  }
}

void ManagerServant::leaveMasters() {
  // The list is emptied under the lock and the masters are called without it. A slow master then
  // blocks no other user of the lists, and a call coming back from it can still take the mutex.
  ManagerRefs masters;
  {
    std::lock_guard<std::mutex> lock(m_peersMutex);
    masters.swap(m_masters);
  }
  for (RTM::Manager_var& master : masters) {
    try {
      master->remove_slave_manager(m_self);
    } catch (const CORBA::SystemException&) {
      // Gone already: it drops this one when it next fails to reach it.
    }
  }
}

void ManagerServant::refreshNames() {
  std::lock_guard<std::mutex> lock(m_namesMutex);
  // m_namePaths is filled only for a master, so on a slave this does nothing.
  if (m_withdrawn || m_namePaths.empty()) return;
  if (NamingBinder* naming = m_runtime.naming()) naming->refresh(m_namePaths, m_self);
}

// The lock comes before the test: withdraw sets the flag under the same mutex, so a call that
// passes here finishes before withdraw goes on. The caller must keep the returned lock in a
// variable for its whole body. The mutex is not recursive, so an operation that holds it must not
// call another that takes it.
std::unique_lock<std::mutex> ManagerServant::use() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  return lock;
}

// --- modules ------------------------------------------------------------------

bool ManagerServant::moduleFile(const std::string& pathname, std::string& path, std::string& why) {
  if (pathname.empty() || pathname.size() > kMaxArgument || !printable(pathname)) {
    why = "no module file named";
    return false;
  }
  const std::vector<std::string> dirs = m_manager.moduleDirectories();
  std::string searched;
  for (const std::string& dir : dirs) searched += (searched.empty() ? "" : ", ") + dir;
  const std::size_t slash = pathname.rfind('/');
  // A bare name is looked up in the order of the module directories, and the first regular file
  // wins. Directory and name are joined without a separator, so the directories are expected to
  // end in a slash.
  if (slash == std::string::npos) {
    for (const std::string& dir : dirs)
      if (regularFile(dir + pathname)) {
        path = dir + pathname;
        return true;
      }
    why = "module " + pathname + " not found (searched: " + searched + ")";
    return false;
  }
  // A path is taken only when it names a file directly in one of those
  // directories, however it is spelt.
  const std::string base = pathname.substr(slash + 1);
  // For "/x.so" the text before the slash is empty and would not resolve, hence the special case
  // for the root. A path such as "/opt/m/../m/x.so" resolves to the directory "/opt/m" and matches
  // that entry.
  const std::string dir = realDirectory(slash == 0 ? "/" : pathname.substr(0, slash));
  // An empty base means the path ended in a slash. The test for an empty `dir` is essential: a
  // configured directory that does not exist also resolves to an empty string, and the two would
  // match.
  const bool inside = !base.empty() && base != "." && base != ".." && !dir.empty() &&
                      std::any_of(dirs.begin(), dirs.end(),
                                  [&](const std::string& d) { return realDirectory(d) == dir; });
  if (!inside) {
    why = pathname + " is not in a module directory (manager.modules.load_path: " + searched + ")";
    return false;
  }
  if (!regularFile(pathname)) {
    why = "module " + pathname + " is not a regular file";
    return false;
  }
  path = pathname;
  return true;
}

ReturnCode_t ManagerServant::load_module(const char* pathname, const char* initfunc) {
  auto lock = use();
  std::string path, why;
  if (!moduleFile(pathname, path, why)) {
    RTM_LOG(m_runtime.logger(), WARN, "load_module refused: " << why);
    return BAD_PARAMETER;
  }
  const std::string entry = initfunc;
  // An empty entry name is allowed and handed to the manager as it is; only a name that was given
  // has to look like a C identifier.
  if (!entry.empty() && !identifier(entry)) {
    RTM_LOG(m_runtime.logger(), WARN,
            "load_module refused: the entry function of " << path << " must be a C name");
    return BAD_PARAMETER;
  }
  if (!m_manager.loadModule(path, entry)) {
    RTM_LOG(m_runtime.logger(), WARN, "load_module failed: " << m_manager.lastError());
    return RTC_ERROR;
  }
  return RTC_OK;
}

ReturnCode_t ManagerServant::unload_module(const char* pathname) {
  auto lock = use();
  const std::string name = pathname;
  if (name.size() > kMaxArgument) return BAD_PARAMETER;
  // The path it was loaded from, or any name of the same file.
  std::vector<FileId> targets;
  FileId id;
  // A path gives at most one target. A bare name gives one for each module directory that holds
  // such a file, and loaded modules matching any of them are unloaded.
  if (name.find('/') != std::string::npos) {
    if (regularFile(name, &id)) targets.push_back(id);
  } else {
    for (const std::string& dir : m_manager.moduleDirectories())
      if (regularFile(dir + name, &id)) targets.push_back(id);
  }
  bool found = false;
  for (const std::string& loaded : m_manager.loadedModules()) {
    // The plain comparison comes first so that a module whose file has since been deleted can
    // still be unloaded by its loaded path; the file comparison needs the file to exist.
    const bool same =
        loaded == name || (regularFile(loaded, &id) &&
                           std::find(targets.begin(), targets.end(), id) != targets.end());
    if (same && m_manager.forgetModule(loaded)) {
      found = true;
      // Its code stays: the factories and components it made may still run it.
      RTM_LOG(m_runtime.logger(), INFO, "unloaded module " << loaded);
    }
  }
  if (!found) {
    RTM_LOG(m_runtime.logger(), WARN, "unload_module: " << name << " is not loaded");
    return BAD_PARAMETER;
  }
  return RTC_OK;
}

RTM::ModuleProfileList* ManagerServant::get_loadable_modules() {
  auto lock = use();
  // The files are only listed: nothing is loaded or run to describe them.
  std::vector<std::pair<FileId, std::string> > loaded;
  FileId id;
  for (const std::string& path : m_manager.loadedModules())
    if (regularFile(path, &id)) loaded.emplace_back(id, path);
  const std::vector<RTC::Manager::FactoryProfile> factories = m_manager.factoryProfiles();

  RTM::ModuleProfileList_var list = new RTM::ModuleProfileList;
  // Kept across all directories, so a file reached through two of them, or through a link, is
  // listed once, under the first path found.
  std::vector<FileId> listed;
  for (const std::string& dir : m_manager.moduleDirectories()) {
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) continue;
    std::vector<std::string> names;
    while (dirent* entry = readdir(handle)) {
      const std::string name = entry->d_name;
      // The length test leaves out a file named just ".so". Versioned names such as "libx.so.1" do
      // not end in ".so" and are not listed.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(name);
    }
    closedir(handle);
    // readdir gives no particular order; sorting makes the reply repeatable, and also which name
    // of a twice-linked file is kept.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string path = dir + name;
      if (!regularFile(path, &id) || std::find(listed.begin(), listed.end(), id) != listed.end())
        continue;
      // This leaves only the current directory's loop, but `listed` never shrinks, so each later
      // directory stops here too at its first new file.
      if (listed.size() >= kMaxLoadableModules) break;
      listed.push_back(id);
      coil::Properties module;
      module.setProperty("module_file_name", name);
      module.setProperty("module_file_path", path);
      bool described = false;
      // One entry for each factory that came from this file, matched by file identity rather than
      // by path. A factory with no file on disk matches nothing.
      for (const auto& factory : factories) {
        FileId factoryFile;
        if (!regularFile(factory.file, &factoryFile) || factoryFile != id) continue;
        // A copy, because the file's name and path are merged into it and the factory's own
        // profile must stay as it is.
        coil::Properties withProfile = factory.profile;
        withProfile << module;
        append(list, withProfile);
        described = true;
      }
      // A file that no factory came from is described by its name and path alone.
      if (!described) append(list, module);
    }
  }
  return list._retn();
}

RTM::ModuleProfileList* ManagerServant::get_loaded_modules() {
  auto lock = use();
  RTM::ModuleProfileList_var list = new RTM::ModuleProfileList;
  for (const std::string& path : m_manager.loadedModules()) {
    coil::Properties module;
    // The key here is "file_path", whereas get_loadable_modules uses "module_file_path"; callers
    // read them by name.
    module.setProperty("file_path", path);
    append(list, module);
  }
  return list._retn();
}

RTM::ModuleProfileList* ManagerServant::get_factory_profiles() {
  auto lock = use();
  RTM::ModuleProfileList_var list = new RTM::ModuleProfileList;
  for (const auto& factory : m_manager.factoryProfiles()) append(list, factory.profile);
  return list._retn();
}

// --- components -----------------------------------------------------------------

RTObject_ptr ManagerServant::create_component(const char* module_name) {
  // Failures below return a nil reference, as the operation has no return code; the reason is
  // found only in the log.
  auto lock = use();
  const std::string args = module_name;
  Logger& logger = m_runtime.logger();
  if (args.size() > kMaxArgument || !printable(args)) {
    RTM_LOG(logger, WARN,
            "create_component refused: an argument of " << args.size() << " characters");
    return RTObject::_nil();
  }
  // For "ConsoleIn?instance_name=in0" the question mark is at 9, and the one pair splits at its
  // "=" into the key "instance_name" and the value "in0". A pair without "=" is a key with an
  // empty value. The loop only vets the arguments: the manager gets the unsplit string.
  const std::size_t query = args.find('?');
  if (query != std::string::npos) {
    for (const std::string& pair : coil::split(args.substr(query + 1), "&", true)) {
      const std::size_t eq = pair.find('=');
      const std::string key = coil::trim(pair.substr(0, eq));
      const std::string value = eq == std::string::npos ? "" : coil::trim(pair.substr(eq + 1));
      if (key == "manager") {
        RTM_LOG(logger, WARN,
                "create_component '" << args << "': making it in another manager (" << value
                                     << ") is not supported; nothing was started");
        return RTObject::_nil();
      }
      // The instance name becomes part of a naming path: one part only.
      if (key == "instance_name" && (value.empty() || value.find('/') != std::string::npos)) {
        RTM_LOG(logger, WARN,
                "create_component '" << args << "': instance_name '" << value
                                     << "' must be one non-empty name part");
        return RTObject::_nil();
      }
    }
  }
  RTObject_impl* comp = m_manager.createComponent(args.c_str());
  if (comp == nullptr) {
    RTM_LOG(logger, WARN, "create_component '" << args << "' failed: " << m_manager.lastError());
    return RTObject::_nil();
  }
  std::shared_ptr<RemoteComponent> entry = m_runtime.entryOf(*comp);
  if (!entry) return RTObject::_nil();
  // The ORB releases a returned reference once the reply is made, so the caller gets a duplicate
  // and the entry keeps its own.
  return RTObject::_duplicate(entry->reference);
}

ReturnCode_t ManagerServant::delete_component(const char* instance_name) {
  {
    // The lock lives in this inner block only: endIfEmpty takes the same mutex, and would deadlock
    // if it were still held.
    auto lock = use();
    if (m_manager.getComponent(instance_name) == nullptr ||
        !m_manager.deleteComponent(instance_name)) {
      RTM_LOG(m_runtime.logger(), WARN,
              "delete_component: no instance named " << std::string(instance_name).substr(0, 256));
      return BAD_PARAMETER;
    }
    RTM_LOG(m_runtime.logger(), INFO, "deleted " << instance_name << " at a caller's request");
  }
  endIfEmpty();
  return RTC_OK;
}

void ManagerServant::endIfEmpty() {
  {
    // Locks directly instead of through use(), which throws once withdrawn: the component has been
    // deleted by now, and the caller should still get RTC_OK.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_withdrawn) return;  // shutting down already
    if (!m_manager.getComponents().empty() || isMasterManager(m_config) ||
        !truthy(m_config, "manager.shutdown_on_nortcs", true))
      return;
  }
  Logger& logger = m_runtime.logger();
  // Captures the logger and not this servant, so the task needs no reference to keep the servant
  // alive.
  m_runtime.post([&logger] {
    RTM_LOG(logger, INFO, "no components left: the process ends");
    kill(getpid(), SIGTERM);  // the host ends as on any other request to stop
  });
}

// Adds what each slave's `ask` returns to `list`, unless listings are
// nested past the bound (a loop of managers listing each other); a slave
// found gone is dropped.
template <class List, class Ask>
void ManagerServant::appendFromSlaves(List& list, Ask ask) {
  // Gives the count back on every way out, including the early return and an exception. It is
  // built before the increment, so the two stay paired. With the bound at 8, a ninth listing in
  // progress returns just this manager's own entries.
  struct Nesting {
    std::atomic<int>& count;
    ~Nesting() { --count; }
  } nesting{m_listing};
  if (++m_listing > kMaxNestedListings) return;
  // The slaves are called on a copy, without the lock: each call may last until its timeout, and a
  // slave may call back here.
  ManagerRefs slaves;
  {
    std::lock_guard<std::mutex> lock(m_peersMutex);
    slaves = m_slaves;
  }
  for (RTM::Manager_var& slave : slaves) {
    try {
      // The returned sequence belongs to the caller, and the unique_ptr frees it even if copying
      // its elements throws.
      const std::unique_ptr<List> more(ask(slave.in()));
      for (CORBA::ULong k = 0; k < more->length(); ++k) {
        const CORBA::ULong i = list.length();
        list.length(i + 1);
        list[i] = (*more)[k];
      }
    } catch (const CORBA::SystemException& e) {
      // A slave that is only slow stays registered; its components are just absent from this one
      // reply.
      if (goneAfter(slave, e)) dropSlave(slave);
    }
  }
}

RTCList* ManagerServant::get_components() {
  // Does not take m_mutex: in a loop of managers the nested call arrives while the outer one still
  // waits for its slave, and would block on the lock until a timeout.
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  RTCList_var list = new RTCList;
  for (const auto& entry : m_runtime.components()) {
    // Only tries the lock, so a component being removed is skipped and does not hold up the
    // listing. `alive` is read under the guard.
    std::shared_lock<std::shared_mutex> use(entry->guard, std::try_to_lock);
    if (!use.owns_lock() || !entry->alive) continue;  // being removed
    const CORBA::ULong i = list->length();
    list->length(i + 1);
    list[i] = RTObject::_duplicate(entry->reference);
  }
  appendFromSlaves(list.inout(), [](RTM::Manager_ptr slave) { return slave->get_components(); });
  return list._retn();
}

ComponentProfileList* ManagerServant::get_component_profiles() {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  ComponentProfileList_var list = new ComponentProfileList;
  for (const auto& entry : m_runtime.components()) {
    try {
      // The profile is fetched before the list grows, so a component that fails to answer leaves
      // no blank entry behind.
      ComponentProfile_var profile = entry->reference->get_component_profile();
      const CORBA::ULong i = list->length();
      list->length(i + 1);
      list[i] = profile.in();
    } catch (const CORBA::SystemException&) {
      // Being removed.
    }
  }
  appendFromSlaves(list.inout(),
                   [](RTM::Manager_ptr slave) { return slave->get_component_profiles(); });
  return list._retn();
}

// --- profile and configuration ----------------------------------------------------

RTM::ManagerProfile* ManagerServant::get_profile() {
  auto lock = use();
  coil::Properties profile;
  // Copies the settings below "manager" with that prefix dropped, so "manager.name" is reported as
  // "name".
  if (const coil::Properties* node = m_config.findNode("manager"))
    for (const std::string& key : node->propertyNames())
      profile.setProperty(key, node->getProperty(key));
  profile.setProperty("pid", std::to_string(getpid()));
  // What tools print of a manager, for the keys this runtime has no setting of.
  const std::pair<const char*, const char*> fixed[] = {
      {"instance_name", m_config["manager.name"].c_str()},
      {"supported_languages", "C++"},
      {"refstring_path", ""},
      {"modules.config_path", ""},
      {"modules.init_func_prefix", ""},
      {"modules.init_func_suffix", "Init"},
      {"modules.download_allowed", "NO"},
      // A path is taken, but only inside the module directories.
      {"modules.abs_path_allowed", "YES"}};
  // A configured value wins; these entries only fill the gaps. The pid above is set whatever the
  // configuration says.
  for (const auto& key : fixed)
    if (profile.findNode(key.first) == nullptr) profile.setProperty(key.first, key.second);
  struct utsname host;
  if (uname(&host) == 0) {
    profile.setProperty("os.name", host.sysname);
    profile.setProperty("os.release", host.release);
    profile.setProperty("os.version", host.version);
    profile.setProperty("os.arch", host.machine);
    profile.setProperty("os.hostname", host.nodename);
  }
  RTM::ManagerProfile_var result = new RTM::ManagerProfile;
  result->properties = toNameValues(profile);
  return result._retn();
}

RTM::NVList* ManagerServant::get_configuration() {
  // set_configuration keeps this lock while it waits for the worker's write, so the copy is made
  // between writes.
  auto lock = use();
  return new SDOPackage::NVList(toNameValues(m_config));
}

ReturnCode_t ManagerServant::set_configuration(const char* name, const char* value) {
  auto lock = use();
  const std::string key = coil::trim(name);
  const std::string text = value;
  const WireLimits& limits = m_runtime.limits();
  Logger& logger = m_runtime.logger();
  // Checked before anything is logged or posted, so the log lines below print only text that is
  // bounded and free of control characters.
  if (key.empty() || key.size() > limits.maxPropertyName || !printable(key) ||
      coil::Properties::splitKey(key).size() > limits.maxPropertyDepth ||
      text.size() > limits.maxPropertyValue || !printable(text)) {
    RTM_LOG(logger, WARN, "set_configuration refused: a key or value out of bounds");
    return BAD_PARAMETER;
  }
  if (protectedKey(key)) {
    RTM_LOG(logger, WARN, "set_configuration refused: " << key << " is not a caller's to change");
    return BAD_PARAMETER;
  }
  // The worker reads the configuration as it runs: it writes it too, so
  // the two never overlap. Remote readers hold this call's lock.
  auto done = std::make_shared<std::promise<void> >();
  std::future<void> written = done->get_future();
  coil::Properties& config = m_manager.getConfig();
  m_runtime.post([&config, key, text, done] {
    config.setProperty(key, text);
    done->set_value();
  });
  // RTC_ERROR here means the write was not confirmed in ten seconds; the task stays queued and may
  // still be carried out. This must not be called on the worker itself, which would be waiting for
  // its own next task.
  if (written.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return RTC_ERROR;
  RTM_LOG(logger, INFO, "configuration " << key << " set to '" << text << "' by a caller");
  return RTC_OK;
}

// --- masters and slaves -------------------------------------------------------------

CORBA::Boolean ManagerServant::is_master() {
  auto lock = use();
  return isMasterManager(m_config);
}

// Takes no lock: the caller either holds m_peersMutex or passes a copy of its own. Each reference
// is duplicated because the result owns its elements.
RTM::ManagerList* ManagerServant::copyOf(const ManagerRefs& list) {
  RTM::ManagerList_var result = new RTM::ManagerList;
  result->length(static_cast<CORBA::ULong>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i)
    result[static_cast<CORBA::ULong>(i)] = RTM::Manager::_duplicate(list[i]);
  return result._retn();
}

ReturnCode_t ManagerServant::addTo(ManagerRefs& list, const ManagerRefs& other,
                                   RTM::Manager_ptr mgr) {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  // Refuses this manager itself, which would otherwise ask itself for its components in each
  // listing.
  if (CORBA::is_nil(mgr) || mgr->_is_equivalent(m_self)) return BAD_PARAMETER;
  std::lock_guard<std::mutex> lock(m_peersMutex);
  auto same = [mgr](const RTM::Manager_var& m) { return m->_is_equivalent(mgr); };
  // A master of this one as its slave too would make every listing a loop.
  if (std::any_of(other.begin(), other.end(), same)) return PRECONDITION_NOT_MET;
  // Adding a known manager again succeeds without a second entry, so a peer may repeat its
  // registration. It is tested before the size limit, so this holds for a full list too.
  if (std::any_of(list.begin(), list.end(), same)) return RTC_OK;
  if (list.size() >= kMaxPeers) return OUT_OF_RESOURCES;
  list.push_back(withTimeout(RTM::Manager::_duplicate(mgr)));
  return RTC_OK;
}

// Serves both lists. Managers are matched by equivalence, since a caller's reference is a
// different object from the stored one; one that is not listed gives BAD_PARAMETER.
ReturnCode_t ManagerServant::removeFrom(ManagerRefs& list, RTM::Manager_ptr mgr) {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  if (CORBA::is_nil(mgr)) return BAD_PARAMETER;
  std::lock_guard<std::mutex> lock(m_peersMutex);
  const auto it = std::find_if(list.begin(), list.end(),
                               [mgr](const RTM::Manager_var& m) { return m->_is_equivalent(mgr); });
  if (it == list.end()) return BAD_PARAMETER;
  list.erase(it);
  return RTC_OK;
}

void ManagerServant::dropSlave(RTM::Manager_ptr slave) {
  std::lock_guard<std::mutex> lock(m_peersMutex);
  // Compared by pointer, which the copies taken by the callers share with the list. An entry
  // removed and registered anew in the meantime has another pointer and stays. If another thread
  // dropped it first, there is nothing to do.
  const auto it = std::find_if(m_slaves.begin(), m_slaves.end(),
                               [slave](const RTM::Manager_var& m) { return m.in() == slave; });
  if (it == m_slaves.end()) return;
  m_slaves.erase(it);
  RTM_LOG(m_runtime.logger(), INFO, "a slave manager is gone: dropped");
}

ManagerServant::ManagerRefs ManagerServant::liveSlaves() {
  ManagerRefs slaves;
  {
    std::lock_guard<std::mutex> lock(m_peersMutex);
    slaves = m_slaves;
  }
  ManagerRefs live;
  // Slaves are asked one after another without the lock, so the time adds up when several are
  // slow. Those that answer or are merely slow reach `live`; the rest fall through to dropSlave.
  for (RTM::Manager_var& slave : slaves) {
    try {
      if (!slave->_non_existent()) {
        live.push_back(slave);
        continue;
      }
    } catch (const CORBA::SystemException& e) {
      if (!goneAfter(slave, e)) {
        live.push_back(slave);  // slow, not gone
        continue;
      }
    }
    dropSlave(slave);
  }
  return live;
}

RTM::ManagerList* ManagerServant::get_master_managers() {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  // Needed around copyOf, which reads the shared list itself here. Masters are returned as
  // recorded, without asking whether they still run.
  std::lock_guard<std::mutex> lock(m_peersMutex);
  return copyOf(m_masters);
}

ReturnCode_t ManagerServant::add_master_manager(RTM::Manager_ptr mgr) {
  return addTo(m_masters, m_slaves, mgr);
}

ReturnCode_t ManagerServant::remove_master_manager(RTM::Manager_ptr mgr) {
  return removeFrom(m_masters, mgr);
}

RTM::ManagerList* ManagerServant::get_slave_managers() {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  // Works on the private copy from liveSlaves, so no lock is needed; unlike the list of masters,
  // this one may wait on remote calls.
  return copyOf(liveSlaves());
}

ReturnCode_t ManagerServant::add_slave_manager(RTM::Manager_ptr mgr) {
  // This is what a slave's findMaster calls on its master. The lists are passed the other way
  // round from add_master_manager, so a manager already known as a master is refused here.
  return addTo(m_slaves, m_masters, mgr);
}

ReturnCode_t ManagerServant::remove_slave_manager(RTM::Manager_ptr mgr) {
  return removeFrom(m_slaves, mgr);
}

// --- the process ------------------------------------------------------------------

// A copy of this process, or this process started again, is not a caller's to make.
ReturnCode_t ManagerServant::fork() {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  return UNSUPPORTED;
}

ReturnCode_t ManagerServant::restart() {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  return UNSUPPORTED;
}

ReturnCode_t ManagerServant::shutdown() {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  Logger& logger = m_runtime.logger();
  // Not on this ORB thread: the reply goes out first, then the host stops
  // as on SIGTERM, every component shut down in order.
  m_runtime.post([&logger] {
    RTM_LOG(logger, INFO, "shutdown requested by a caller: the process ends");
    kill(getpid(), SIGTERM);
  });
  // Says only that the request was queued; the process is still running when the caller reads
  // this.
  return RTC_OK;
}

CORBA::Object_ptr ManagerServant::get_service(const char*) {
  if (m_withdrawn) throw CORBA::OBJECT_NOT_EXIST();
  // Nil whatever name is asked for: this manager offers no services through this call.
  return CORBA::Object::_nil();
}

}  // namespace RTC
