/*
 * Runs the CORBA side of a manager: the ORB with its POA, the remote objects of each component,
 * their names in the naming service, and one worker thread for sweeps, name refreshes and posted
 * tasks. start() brings this up on first need; activate() then makes a component's objects and
 * ports() adds port servants as ports appear. m_mutex guards the ORB and the component list,
 * m_workMutex the worker's queue and flags. Walks over components copy the list and let go of
 * m_mutex first, because ports() locks it again. shutdown() stops the worker before it takes the
 * ORB down.
 */
#include "CorbaRuntime.h"

#include <coil/stringutil.h>
#include <rtm/Manager.h>
#include <rtm/RTObject.h>
#include <rtm/detail/Logger.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>

#include "ConfigurationServant.h"
#include "ExecutionContextServant.h"
#include "ManagerServant.h"
#include "NameValues.h"
#include "PortServant.h"
#include "PutOrder.h"
#include "RTObjectServant.h"
#include "StrictValue.h"

namespace RTC {

namespace {

// The pause before each further attempt to reach a peer that was not found yet.
const double kConnectRetrySeconds = 0.5;

// The manager refused a value that is not a flag before anything started.
bool namingEnabled(const coil::Properties& config) {
  bool enabled = false;
  parseFlag(config["naming.enable"], enabled);
  return enabled;
}

// corba.endpoints: "host:port" entries separated by ',' or ';'. Without any,
// the ORB listens on loopback only, on a port of the system's choosing; an
// empty host (":2810") means every interface, which has to be asked for.
std::vector<std::string> endpointOptions(const coil::Properties& config) {
  std::string list = config["corba.endpoints"];
  std::replace(list.begin(), list.end(), ';', ',');
  std::vector<std::string> endpoints;
  for (const std::string& raw : coil::split(list, ",", true)) {
    const std::string entry = coil::trim(raw);
    if (entry.empty()) continue;
    // Entries that already carry "giop:" go to the ORB unchanged. Of the others, "host:2810"
    // becomes "giop:tcp:host:2810" and a bare "host" becomes "giop:tcp:host:", whose empty port
    // lets the system choose.
    if (entry.compare(0, 5, "giop:") == 0)
      endpoints.push_back(entry);
    else
      endpoints.push_back("giop:tcp:" + entry + (entry.find(':') == std::string::npos ? ":" : ""));
  }
  if (endpoints.empty()) endpoints.push_back("giop:tcp:127.0.0.1:");
  // Comes after the default, so the master's endpoints join the loopback one instead of replacing
  // it.
  if (isMasterManager(config)) addMasterEndpoints(config["corba.master_manager"], endpoints);
  return endpoints;
}

// The ORB's own messages go to the runtime's log, at DEBUG: what matters
// reaches the user as one line of ours.
std::atomic<Logger*> g_orbLogger{nullptr};

// A plain function, as omniORB takes a function pointer here; that is why the logger sits in a
// global. The pointer is atomic because ORB threads read it, and messages are dropped while it is
// null.
void logOrbMessage(const char* message) {
  Logger* logger = g_orbLogger.load();
  if (logger == nullptr) return;
  std::string text = message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  RTM_LOG(*logger, DEBUG, "ORB: " << text);
}

// The properties of a service connection: the options as given, then the
// port type, as tools send it.
SDOPackage::NVList serviceConnectorProperties(const coil::Properties& options) {
  SDOPackage::NVList list;
  for (const std::string& key : options.propertyNames())
    appendString(list, key, options.getProperty(key));
  if (!hasName(list, "port.port_type")) appendString(list, "port.port_type", "CorbaPort");
  return list;
}

// The properties of a connection that preconnect asks for to another
// process: the options (a data connection's under dataport.), then what the
// options leave out: push, corba_cdr, flush and the local port's data type.
SDOPackage::NVList acrossConnectorProperties(const PortBase& local,
                                             const coil::Properties& options) {
  SDOPackage::NVList properties;
  if (local.direction() == PORT_SERVICE) {
    properties = serviceConnectorProperties(options);
  } else {
    for (const std::string& key : options.propertyNames()) {
      // Options may come with or without the prefix: "buffer.length" and "dataport.buffer.length"
      // end up as the same key.
      const std::string name = key.compare(0, 9, "dataport.") == 0 ? key : "dataport." + key;
      appendString(properties, name, options.getProperty(key));
    }
  }
  if (local.direction() == PORT_SERVICE) {
    // A service connection carries no data-port keys.
  } else if (!hasName(properties, "dataport.dataflow_type"))
    appendString(properties, "dataport.dataflow_type", "push");
  if (!hasName(properties, "dataport.interface_type"))
    appendString(properties, "dataport.interface_type", "corba_cdr");
  if (!hasName(properties, "dataport.subscription_type"))
    appendString(properties, "dataport.subscription_type", "flush");
  if (!hasName(properties, "dataport.data_type"))
    appendString(properties, "dataport.data_type", local.dataType());
  return properties;
}

// Finds the servant behind a reference if it is an object of this process and of the wanted class,
// else returns null. A servant that is returned carries a reference the caller must drop with
// _remove_ref().
template <class Servant>
Servant* servantOf(PortableServer::POA_ptr poa, CORBA::Object_ptr reference) {
  if (CORBA::is_nil(reference) || CORBA::is_nil(poa)) return nullptr;
  try {
    PortableServer::ServantBase* servant = poa->reference_to_servant(reference);
    Servant* typed = dynamic_cast<Servant*>(servant);
    // reference_to_servant() has counted the servant up; as a servant of another class is not
    // handed on, the count is taken back here.
    if (typed == nullptr) servant->_remove_ref();
    return typed;
  } catch (const CORBA::Exception&) {
    return nullptr;  // not an object of this process
  }
}

}  // namespace

std::unique_ptr<RemoteSide> makeRemoteSide(const coil::Properties& config, Logger& logger) {
  return std::unique_ptr<RemoteSide>(new CorbaRuntime(config, logger));
}

// The cast is unchecked and relies on the manager's remote side having come from makeRemoteSide().
CorbaRuntime& CorbaRuntime::of(Manager& manager) {
  return static_cast<CorbaRuntime&>(manager.remoteSide());
}

CorbaRuntime::CorbaRuntime(const coil::Properties& config, Logger& logger)
    : m_config(config), m_logger(logger) {}

// The ORB may still log while it shuts down, so the logger is taken away only afterwards, and only
// if it is still this runtime's: another runtime may have put its own there since.
CorbaRuntime::~CorbaRuntime() {
  shutdown();
  if (g_orbLogger == &m_logger) g_orbLogger = nullptr;
}

// Whether the configuration asks for other processes at all: through naming, explicit endpoints or
// the role of master manager. Without any of these componentCreated() leaves the ORB unstarted.
bool CorbaRuntime::wanted() const {
  return namingEnabled(m_config) || !coil::trim(m_config["corba.endpoints"]).empty() ||
         isMasterManager(m_config);
}

// Reads the limits into a throwaway object, so that a bad value can be reported before start()
// reads them for use.
bool CorbaRuntime::checkSettings(std::string& error) const {
  WireLimits limits;
  return readWireLimits(m_config, limits, error);
}

// Starts the ORB once; later calls return true at once. A failure is kept in m_startError and
// given to each later caller without another try. m_mutex is held throughout, so threads that ask
// at the same time wait for the one start.
bool CorbaRuntime::start(std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!CORBA::is_nil(m_orb)) return true;
  if (!m_startError.empty()) {
    error = m_startError;
    return false;
  }
  if (!readWireLimits(m_config, m_limits, m_startError)) {
    error = m_startError;
    return false;
  }
  const std::vector<std::string> endpoints = endpointOptions(m_config);
  // The first entry stands in the place of the program name, as in main()'s arguments.
  std::vector<std::string> args{"rtm"};
  for (const std::string& endpoint : endpoints) {
    args.push_back("-ORBendPoint");
    args.push_back(endpoint);
  }
  // Nothing a peer sends may be larger than a sample and its request.
  args.push_back("-ORBgiopMaxMsgSize");
  args.push_back(std::to_string(m_limits.maxMessageSize()));
  // A connection's puts in flight at once (publisher.max_in_flight, up to
  // 64) each take a TCP connection to the peer of their own, as every
  // call does: multiplexed on one, a put that timed out would close it
  // under the others, and under every other call to that process. The
  // ORB's five would hold the rest back.
  args.push_back("-ORBmaxGIOPConnectionPerServer");
  args.push_back("128");
  // The user's ORB options last: they win over ours.
  std::istringstream userArgs(m_config["corba.args"]);
  // Split at white space only; quotes have no special meaning, so an argument cannot contain a
  // blank.
  for (std::string arg; userArgs >> arg;) args.push_back(arg);
  std::vector<char*> argv;
  argv.reserve(args.size());
  // argv points into the strings of args, so args must not grow or change from here until
  // ORB_init() has returned.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  // Set before ORB_init(), so that what the ORB says about a failed start reaches the log too.
  g_orbLogger = &m_logger;
  omniORB::setLogFunction(&logOrbMessage);
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv.data());
    installPutOrder();
    CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::POAManager_var poaManager = poa->the_POAManager();
    // A POA manager begins in the holding state, where requests queue up; they are served only
    // once it is activated.
    poaManager->activate();
    // The members are filled only when all steps have succeeded: a non-nil m_orb is what start()
    // and running() take as proof of a complete start.
    m_orb = orb._retn();
    m_poa = poa._retn();
  } catch (const CORBA::Exception& e) {
    std::string where;
    for (const std::string& endpoint : endpoints) where += (where.empty() ? "" : ", ") + endpoint;
    m_startError = "cannot listen on " + where + " (" + e._name() +
                   "): check corba.endpoints (is the port taken, the host this machine's?)";
    error = m_startError;
    return false;
  }
  if (namingEnabled(m_config)) {
    std::string servers = coil::trim(m_config["corba.nameservers"]);
    if (servers.empty()) servers = "127.0.0.1:2809";
    m_naming.reset(new NamingBinder(m_orb, servers, m_logger));
  }
  // Last, since the worker uses the limits and the naming binder set up above.
  m_worker = std::thread([this] { work(); });
  RTM_LOG(m_logger, INFO, "ORB started");
  return true;
}

bool CorbaRuntime::running() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !CORBA::is_nil(m_orb);
}

// start() has released m_mutex again by the time activate() locks it; the two must not be nested.
std::shared_ptr<RemoteComponent> CorbaRuntime::reachable(RTObject_impl& comp, std::string& error) {
  if (!start(error)) return nullptr;
  return activate(comp);
}

// The caller receives references of its own, which stay valid as references after the entry is
// gone.
bool CorbaRuntime::objectsOf(RTObject_impl& comp, RTObject_var& reference,
                             ExecutionContextService_var& context, std::string& error) {
  std::shared_ptr<RemoteComponent> entry = reachable(comp, error);
  if (!entry) return false;
  reference = RTObject::_duplicate(entry->reference);
  context = ExecutionContextService::_duplicate(entry->context);
  return true;
}

// Returns the component's entry, making its three remote objects the first time. The lookup and
// the insertion share one hold of m_mutex, so two threads cannot make two entries for a component.
// The ORB must be running.
std::shared_ptr<RemoteComponent> CorbaRuntime::activate(RTObject_impl& comp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_components)
    if (&entry->comp == &comp) return entry;
  auto entry = std::make_shared<RemoteComponent>(comp);
  // The component first: every other object names it as its owner.
  RTObjectServant* component = new RTObjectServant(*this, entry);
  PortableServer::ObjectId_var id = m_poa->activate_object(component);
  entry->reference = component->_this();
  component->_remove_ref();  // the POA keeps it

  ExecutionContextServant* context = new ExecutionContextServant(*this, entry);
  id = m_poa->activate_object(context);
  entry->context = context->_this();
  context->_remove_ref();

  ConfigurationServant* configuration = new ConfigurationServant(*this, entry);
  id = m_poa->activate_object(configuration);
  entry->configuration = configuration->_this();
  configuration->_remove_ref();

  // Added once all three references are set, so whoever finds the entry in the list finds it
  // complete.
  m_components.push_back(entry);
  return entry;
}

// Brings the servants up to date with the component's present ports and returns them. The pointers
// are not counted for the caller: they are good only while the entry keeps the servants. It locks
// entry.mutex and then, through entryOf(), m_mutex, so it must not be called with either one held.
std::vector<PortServant*> CorbaRuntime::ports(RemoteComponent& entry) {
  std::lock_guard<std::mutex> lock(entry.mutex);
  for (PortBase* port : entry.comp.ports()) {
    const bool known = std::any_of(entry.ports.begin(), entry.ports.end(),
                                   [port](PortServant* s) { return &s->port() == port; });
    if (known) continue;
    // A servant needs shared ownership of the entry, which the plain reference passed in cannot
    // give. componentDestroyed() takes the entry off the list first, and from then on this lookup
    // finds nothing.
    std::shared_ptr<RemoteComponent> shared = entryOf(entry.comp);
    if (!shared) break;  // being removed: no new objects
    PortServant* servant = new PortServant(*this, shared, *port);
    PortableServer::ObjectId_var id = m_poa->activate_object(servant);
    RTC::PortService_var reference = servant->_this();
    servant->setReference(reference);
    entry.ports.push_back(servant);  // takes over the first reference
  }
  return entry.ports;
}

std::shared_ptr<RemoteComponent> CorbaRuntime::entryOf(const RTObject_impl& comp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_components)
    if (&entry->comp == &comp) return entry;
  return nullptr;
}

// Gives the entry of a component that lives in this process, or null for a remote or nil
// reference. The servant can be let go at once because the shared pointer keeps the entry.
std::shared_ptr<RemoteComponent> CorbaRuntime::findLocal(CORBA::Object_ptr reference) {
  RTObjectServant* servant = servantOf<RTObjectServant>(m_poa, reference);
  if (servant == nullptr) return nullptr;
  std::shared_ptr<RemoteComponent> entry = servant->entry();
  servant->_remove_ref();
  return entry;
}

// Unlike the pointers from ports(), the result is counted: the caller must call _remove_ref() on
// it when it is not null.
PortServant* CorbaRuntime::findLocalPort(CORBA::Object_ptr reference) {
  return servantOf<PortServant>(m_poa, reference);
}

// Lists the ports of the live components in this process. The caller passes in held the component
// whose guard it already has shared, or null; that one is visited without locking again.
std::vector<CorbaRuntime::LocalPort> CorbaRuntime::localPorts(const RemoteComponent* held) {
  std::vector<std::shared_ptr<RemoteComponent> > components;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied so that m_mutex is free during the walk: ports() locks it, and a std::mutex locked
    // twice by one thread would hang.
    components = m_components;
  }
  std::vector<LocalPort> all;
  for (const auto& entry : components) {
    // A component being removed holds its guard exclusively: skip it rather
    // than wait (and never take the caller's own guard twice).
    std::shared_lock<std::shared_mutex> use(entry->guard, std::defer_lock);
    if (entry.get() != held && !use.try_lock()) continue;
    if (!entry->alive) continue;
    for (PortServant* servant : ports(*entry)) {
      LocalPort local;
      local.port = &servant->port();
      local.reference = servant->reference();
      local.name = servant->fullName();
      // Only an OutPort lists its connections here, and of those only the ones with a reader,
      // which is a port of this process. The direction check is what makes the cast valid.
      if (servant->port().direction() == PORT_OUT)
        for (const PortConnection& info : static_cast<OutPortBase&>(servant->port()).connectors())
          if (info.reader) local.feeds.push_back(info);
      all.push_back(std::move(local));
    }
  }
  return all;
}

// A connection inside the process is kept by its OutPort, so the reader's side has to search the
// OutPorts for one that has this id and leads to this reader. Returns false if none is found,
// which includes a component skipped because it is being removed.
bool CorbaRuntime::disconnectInProcess(const PortBase& reader, const std::string& id,
                                       const RemoteComponent* held) {
  std::vector<std::shared_ptr<RemoteComponent> > components;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    components = m_components;
  }
  for (const auto& entry : components) {
    std::shared_lock<std::shared_mutex> use(entry->guard, std::defer_lock);
    if (entry.get() != held && !use.try_lock()) continue;
    if (!entry->alive) continue;
    for (PortServant* servant : ports(*entry)) {
      if (servant->port().direction() != PORT_OUT) continue;
      OutPortBase& out = static_cast<OutPortBase&>(servant->port());
      // Both must match, so an equal id on a connection to another reader is left alone. Returning
      // straight after disconnect() also ends the loop over the connections before it could go on.
      for (const PortConnection& info : out.connectors())
        if (info.reader == &reader && info.info.id == id) return out.disconnect(id);
    }
  }
  return false;
}

void CorbaRuntime::componentCreated(RTObject_impl& comp) {
  // An ORB that something else has started already, such as a connection to another process, is
  // reason enough to make the component reachable.
  if (!wanted() && !running()) return;
  std::string error;
  if (!start(error)) {
    RTM_LOG(m_logger, ERROR,
            comp.getInstanceName() << " is not reachable from other processes: " << error);
    return;
  }
  std::shared_ptr<RemoteComponent> entry = activate(comp);
  if (!m_naming) return;
  // Done before entry->mutex is locked, as binding means calls to the naming service, which may be
  // slow.
  std::vector<NamingBinder::Binding> names = m_naming->bind(
      expandNamingFormats(m_config["naming.formats"], comp.getProperties(), m_config),
      entry->reference);
  std::lock_guard<std::mutex> lock(entry->mutex);
  // Kept so that componentDestroyed() takes away the names that were bound, and need not work them
  // out again from properties that may have changed.
  entry->names = std::move(names);
}

// Takes a component out of reach in a fixed order: off the list, connections closed, names
// unbound, calls waited out, objects deactivated. Does nothing for a component that was not made
// reachable, so it can be called for any.
void CorbaRuntime::componentDestroyed(RTObject_impl& comp) {
  std::shared_ptr<RemoteComponent> entry;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it =
        std::find_if(m_components.begin(), m_components.end(),
                     [&](const std::shared_ptr<RemoteComponent>& e) { return &e->comp == &comp; });
    if (it == m_components.end()) return;
    entry = *it;
    // Off the list before the rest: lookups no longer find it, and ports() makes no further
    // servants for it.
    m_components.erase(it);
  }
  // Peers hear of every connection going (notify_disconnect), then the
  // names go, then the objects.
  for (PortServant* port : ports(*entry)) port->closeAll();
  std::vector<NamingBinder::Binding> names;
  {
    std::lock_guard<std::mutex> lock(entry->mutex);
    names = entry->names;
  }
  if (m_naming) m_naming->unbind(names, entry->reference);
  {
    std::unique_lock<std::shared_mutex> exclusive(entry->guard);  // waits out calls in progress
    // Set under the exclusive guard, so a call either got its shared hold before and has finished,
    // or comes later, sees false in ComponentUse and raises OBJECT_NOT_EXIST.
    entry->alive = false;
  }
  auto deactivate = [this](CORBA::Object_ptr reference) {
    try {
      PortableServer::ObjectId_var id = m_poa->reference_to_id(reference);
      m_poa->deactivate_object(id);
    } catch (const CORBA::Exception&) {
      // Already inactive.
    }
  };
  std::vector<PortServant*> servants;
  {
    std::lock_guard<std::mutex> lock(entry->mutex);
    // Swapped out under the lock, which leaves the entry without pointers to servants that are
    // released below.
    servants.swap(entry->ports);
  }
  for (PortServant* servant : servants) {
    RTC::PortService_var reference = servant->reference();
    deactivate(reference);
    // Drops the first reference, the one ports() had handed to the entry. The POA's own goes with
    // the deactivation, so the servant is deleted when the last user lets go.
    servant->_remove_ref();
  }
  deactivate(entry->configuration);
  deactivate(entry->context);
  deactivate(entry->reference);
}

// The order matters: the manager's names are withdrawn while the ORB can still make calls, the
// worker is joined before the things it uses are cleared, and the ORB goes last. A second call
// finds m_orb nil and returns early.
void CorbaRuntime::shutdown() {
  withdrawManager();
  {
    std::lock_guard<std::mutex> lock(m_workMutex);
    m_stopWork = true;
  }
  m_workWake.notify_all();
  // Joined without holding m_mutex, which the worker may need to finish its round. A shutdown that
  // comes from one of the worker's own tasks must not join, as a thread cannot wait for itself.
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
  // The exchange hands the pointer to one caller only, so the reference is dropped once even if
  // two threads get here.
  if (ManagerServant* servant = m_manager.exchange(nullptr)) servant->_remove_ref();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (CORBA::is_nil(m_orb)) return;
  m_components.clear();
  m_naming.reset();
  m_poa = PortableServer::POA::_nil();
  try {
    // With true the call waits until requests in progress have completed; destroy() then frees the
    // ORB's resources.
    m_orb->shutdown(true);
    m_orb->destroy();
  } catch (const CORBA::Exception& e) {
    RTM_LOG(m_logger, WARN, "ORB shutdown: " << e._name());
  }
  m_orb = CORBA::ORB::_nil();
}

// Publishes the manager's own object if the configuration wants it and the ORB is already up; it
// does not start the ORB itself. Calling it again after a success has no effect.
void CorbaRuntime::serveManager(Manager& manager) {
  if (m_manager.load() || !servesManagerObject(m_config)) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (CORBA::is_nil(m_orb)) return;  // nothing remote is wanted
  }
  ManagerServant* servant = new ManagerServant(manager, *this);
  std::string error;
  if (!servant->publish(error)) {
    RTM_LOG(m_logger, ERROR, "the manager is not reachable from other processes: " << error);
    servant->_remove_ref();
    return;
  }
  // Stored only after publish() succeeded. The member takes over the reference from new, which
  // shutdown() drops.
  m_manager = servant;
}

void CorbaRuntime::withdrawManager() {
  if (ManagerServant* servant = m_manager.load()) servant->withdraw();
}

std::vector<std::shared_ptr<RemoteComponent> > CorbaRuntime::components() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_components;
}

// Queues work for the worker thread and returns at once. Tasks run one at a time in the order
// posted, with no lock of this class held, so a task may post again.
void CorbaRuntime::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_workMutex);
    m_tasks.push_back(std::move(task));
  }
  m_workWake.notify_all();
}

// Asks for a sweep ahead of its time. Several requests before the worker gets to it lead to a
// single sweep.
void CorbaRuntime::requestSweep() {
  {
    std::lock_guard<std::mutex> lock(m_workMutex);
    m_sweepSoon = true;
  }
  m_workWake.notify_all();
}

// The worker's loop. m_workMutex is held while the flags and the queue are looked at and released
// for the work itself, so post() and requestSweep() do not wait for a running task or sweep.
void CorbaRuntime::work() {
  using Clock = std::chrono::steady_clock;
  auto every = [](double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  // The manager refused a value that is not a number of seconds.
  double namingSeconds = 10.0;
  parseNumber(m_config["naming.update.interval"], namingSeconds);
  Clock::time_point nextSweep = Clock::now() + every(m_limits.sweepInterval);
  Clock::time_point nextNaming = Clock::now() + every(namingSeconds);
  std::unique_lock<std::mutex> lock(m_workMutex);
  while (!m_stopWork) {
    // Sleeps until the nearer deadline or until there is something to do. With a sweep due in 2 s
    // and naming in 10 s it sleeps for 2 s at most; a queued task makes it return at once.
    m_workWake.wait_until(lock, std::min(nextSweep, nextNaming),
                          [this] { return m_stopWork || m_sweepSoon || !m_tasks.empty(); });
    if (m_stopWork) break;
    if (!m_tasks.empty()) {
      // One task, then the sweeps that are due: a task that posts itself
      // again (a connection waiting for its peer) must not starve them.
      std::function<void()> task = std::move(m_tasks.front());
      m_tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
      if (m_stopWork) break;
    }
    const bool sweepNow = m_sweepSoon || Clock::now() >= nextSweep;
    const bool namingNow = Clock::now() >= nextNaming;
    // Cleared before the sweep runs, still under the lock: a request that arrives during the sweep
    // sets it again and gets a sweep of its own.
    m_sweepSoon = false;
    lock.unlock();
    if (sweepNow) {
      sweep();
      // Counted from the end of the sweep, so a slow one does not make the next due immediately.
      nextSweep = Clock::now() + every(m_limits.sweepInterval);
    }
    if (namingNow) {
      // A naming service that restarted has lost our names: bind them again.
      std::vector<std::shared_ptr<RemoteComponent> > components;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        components = m_components;
      }
      if (m_naming)
        for (const auto& entry : components)
          m_naming->refresh(expandNamingFormats(m_config["naming.formats"],
                                                entry->comp.getProperties(), m_config),
                            entry->reference);
      if (ManagerServant* manager = m_manager.load()) manager->refreshNames();
      nextNaming = Clock::now() + every(namingSeconds);
    }
    lock.lock();
  }
}

// Sweeps the ports of every live component. The shared guard keeps a component from being removed
// during its turn; one removed since the list was copied is recognised by alive.
void CorbaRuntime::sweep() {
  std::vector<std::shared_ptr<RemoteComponent> > components;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    components = m_components;
  }
  for (const auto& entry : components) {
    std::shared_lock<std::shared_mutex> use(entry->guard);
    if (!entry->alive) continue;
    for (PortServant* port : ports(*entry)) port->sweep();
  }
}

// --- connections made by the configuration ------------------------------------

bool CorbaRuntime::connectServicePorts(PortBase& first, PortBase& second,
                                       const coil::Properties& options, std::string& error) {
  // Filled in step with wanted, so index 0 stays the first port and index 1 the second in the
  // profile below.
  PortServant* servants[2] = {nullptr, nullptr};
  PortBase* wanted[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    if (wanted[i]->owner() == nullptr) {
      error = std::string(wanted[i]->getName()) + " belongs to no component";
      return false;
    }
    // Also starts the ORB if need be: service ports connect through their remote objects even when
    // both are in this process.
    std::shared_ptr<RemoteComponent> entry = reachable(*wanted[i]->owner(), error);
    if (!entry) return false;
    for (PortServant* servant : ports(*entry))
      if (&servant->port() == wanted[i]) servants[i] = servant;
    if (servants[i] == nullptr) {
      error = std::string(wanted[i]->getName()) + " is not a port of its component";
      return false;
    }
  }
  RTC::ConnectorProfile profile;
  profile.name = (std::string(first.getName()) + "_" + second.getName()).c_str();
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = servants[0]->reference();
  profile.ports[1] = servants[1]->reference();
  profile.properties = serviceConnectorProperties(options);
  std::string refusal;
  const RTC::ReturnCode_t code = servants[0]->connectWith(profile, refusal);
  if (code != RTC::RTC_OK) {
    error = std::string("refused with ") + toString(code) + (refusal.empty() ? "" : ": " + refusal);
    return false;
  }
  return true;
}

// Makes one attempt at a connection to a port in another process. On false, error says why, and
// retry is true only if the peer could not be found, which time may mend; a missing local port,
// naming switched off or a refusal is final.
bool CorbaRuntime::tryConnect(const ConnectRequest& request, std::string& error, bool& retry) {
  retry = false;
  PortServant* mine = nullptr;
  std::vector<std::shared_ptr<RemoteComponent> > components;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    components = m_components;
  }
  for (const auto& entry : components) {
    if (request.instance != entry->comp.getInstanceName()) continue;
    for (PortServant* port : ports(*entry))
      if (request.port == port->port().getName()) {
        mine = port;
        // Keeps the servant alive through the remote calls below, even if its component is
        // destroyed meanwhile.
        mine->_add_ref();
      }
  }
  if (mine == nullptr) {
    error = request.instance + "." + request.port + " is gone";
    return false;
  }
  // Drops that reference on each way out of the function.
  struct Release {
    PortServant* p;
    ~Release() { p->_remove_ref(); }
  } release{mine};

  if (!m_naming) {
    error = "no naming service to find " + request.remote + " in (naming.enable is off)";
    return false;
  }
  std::vector<std::string> notes;
  RTC::PortService_var peer = m_naming->findPort(request.remote, request.remotePort, notes);
  for (const std::string& note : notes) RTM_LOG(m_logger, DEBUG, note);
  if (CORBA::is_nil(peer)) {
    // The last note is the most recent reason the search gave up; the others are in the log at
    // DEBUG.
    error = notes.empty() ? request.remote + " is not in the naming service" : notes.back();
    retry = true;
    return false;
  }
  RTC::ConnectorProfile profile;
  profile.name = (request.instance + "." + request.port + "_" + request.remotePort).c_str();
  profile.connector_id = "";
  profile.ports.length(2);
  profile.ports[0] = mine->reference();
  // The profile releases its references when it goes, and so does peer, so each needs its own.
  profile.ports[1] = RTC::PortService::_duplicate(peer);
  profile.properties = acrossConnectorProperties(mine->port(), request.options);
  std::string refusal;
  const RTC::ReturnCode_t code = mine->connectWith(profile, refusal);
  if (code != RTC::RTC_OK) {
    error = std::string("refused with ") + toString(code) + (refusal.empty() ? "" : ": " + refusal);
    return false;
  }
  return true;
}

// Posts one delayed attempt, which posts the next if the peer is still not there. The request is
// copied into the task and names the local port by text, so an attempt after the component is gone
// ends with an error instead of using a dead port.
void CorbaRuntime::retryConnect(const ConnectRequest& request) {
  post([this, request] {
    {
      std::unique_lock<std::mutex> lock(m_workMutex);
      // The pause takes place on the worker, so attempts are spaced over the whole queue: with two
      // peers missing, each is tried about once a second (2 x 0.5 s). Only a shutdown cuts it
      // short, as a wake-up for new work leaves the condition false.
      if (m_workWake.wait_for(lock, std::chrono::duration<double>(kConnectRetrySeconds),
                              [this] { return m_stopWork; }))
        return;
    }
    std::string why;
    bool again = false;
    const std::string what =
        request.instance + "." + request.port + " to " + request.remote + ":" + request.remotePort;
    if (tryConnect(request, why, again))
      RTM_LOG(m_logger, INFO, "connected " << what);
    else if (again)
      retryConnect(request);
    else
      RTM_LOG(m_logger, ERROR, "cannot connect " << what << ": " << why);
  });
}

// Returns true if the connection was made or is still being tried; in the second case its outcome
// shows only in the log. False means that waiting would not help, with the reason in error. The
// first attempt runs on the caller's thread.
bool CorbaRuntime::connectAcross(PortBase& local, const std::string& remote,
                                 const std::string& remotePort, const coil::Properties& options,
                                 std::string& error) {
  if (!start(error)) return false;
  if (local.owner() == nullptr) {
    error = std::string(local.getName()) + " belongs to no component";
    return false;
  }
  ConnectRequest request{local.owner()->getInstanceName(), local.getName(), remote, remotePort,
                         options};
  bool retry = false;
  if (tryConnect(request, error, retry)) return true;
  if (!retry) return false;
  // The other process may not be up yet: keep trying from the worker.
  RTM_LOG(m_logger, INFO,
          "waiting for " << remote << ":" << remotePort << " to connect " << request.instance << "."
                         << request.port << " (" << error << ")");
  retryConnect(request);
  return true;
}

}  // namespace RTC
