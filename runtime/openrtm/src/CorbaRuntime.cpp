/*
 * Owns the process's ORB and the registry of components that other processes can reach. The ORB
 * starts on first need: activate() calls start(), then gives the component a control servant and
 * an entry in m_components. When a component is destroyed, its entry goes first, then its names
 * and incoming connections are taken down, and finally its servant is deactivated. m_mutex guards
 * the ORB's start and stop and the registry, while each entry has its own locks for its sinks,
 * names and calls in progress. The free functions at the end let component code obtain a reference
 * as text and connect an out-port to one.
 */
#include "CorbaRuntime.h"

#include <coil/stringutil.h>
#include <rtm/detail/Logger.h>
#include <rtm/Manager.h>
#include <rtm/RTObject.h>
#include <rtm/RemoteConnection.h>

#include <algorithm>

#include "ComponentServant.h"

namespace RTC {

namespace {

bool namingEnabled(const coil::Properties& config) {
  return coil::toBool(config["naming.enable"], "YES", "NO", false);
}

// corba.endpoints: "host:port" entries separated by ',' or ';'. Without any,
// the ORB listens on loopback only, on a port of the system's choosing; an
// empty host ("":2810") means every interface, which has to be asked for.
std::vector<std::string> endpointOptions(const coil::Properties& config) {
  std::string list = config["corba.endpoints"];
  std::replace(list.begin(), list.end(), ';', ',');
  std::vector<std::string> endpoints;
  for (const std::string& entry : coil::split(list, ",", true)) {
    // An entry with the "giop:" prefix is used as it stands. Otherwise "hostA:2810" becomes
    // "giop:tcp:hostA:2810", and a bare "hostA" becomes "giop:tcp:hostA:" with the port left open.
    if (entry.compare(0, 5, "giop:") == 0)
      endpoints.push_back(entry);
    else
      endpoints.push_back("giop:tcp:" + entry + (entry.find(':') == std::string::npos ? ":" : ""));
  }
  if (endpoints.empty()) endpoints.push_back("giop:tcp:127.0.0.1:");
  return endpoints;
}

}  // namespace

RTM::NVList toNVList(const coil::Properties& properties) {
  const std::vector<std::string> names = properties.propertyNames();
  RTM::NVList list;
  list.length(static_cast<CORBA::ULong>(names.size()));
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    list[i].name = names[i].c_str();
    list[i].value = properties.getProperty(names[i]).c_str();
  }
  return list;
}

// The reverse of toNVList(). If a name occurs twice in the list, the later value replaces the
// earlier one.
coil::Properties toProperties(const RTM::NVList& list) {
  coil::Properties properties;
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    properties.setProperty(list[i].name.in(), list[i].value.in());
  return properties;
}

CorbaRuntime::CorbaRuntime(const coil::Properties& config, Logger& logger)
    : m_config(config), m_logger(logger) {}

CorbaRuntime::~CorbaRuntime() { shutdown(); }

// Does nothing if the ORB is already running. A failed start is remembered, and later calls report
// the same error without trying again.
bool CorbaRuntime::start(std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!CORBA::is_nil(m_orb)) return true;
  if (!m_startError.empty()) {
    error = m_startError;
    return false;
  }
  const std::vector<std::string> endpoints = endpointOptions(m_config);
  std::vector<std::string> args{"rtm"};
  for (const std::string& endpoint : endpoints) {
    args.push_back("-ORBendPoint");
    args.push_back(endpoint);
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here until ORB_init
  // has returned.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv.data());
    CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::POAManager_var poaManager = poa->the_POAManager();
    // A POA manager starts in the holding state; without this call incoming requests would be
    // queued and not served.
    poaManager->activate();
    // The members are set only after every step above has succeeded, so a non-nil m_orb means a
    // usable ORB and root POA.
    m_orb = orb._retn();
    m_poa = poa._retn();
  } catch (const CORBA::Exception& e) {
    std::string where;
    for (const std::string& endpoint : endpoints) where += (where.empty() ? "" : ", ") + endpoint;
    m_startError = std::string("cannot start the ORB on ") + where + " (" + e._name() +
                   "; check corba.endpoints)";
    error = m_startError;
    return false;
  }
  // Without naming, m_naming stays null, which is why its users test it first.
  if (namingEnabled(m_config)) {
    std::string servers = coil::trim(m_config["corba.nameservers"]);
    if (servers.empty()) servers = "127.0.0.1:2809";
    m_naming.reset(new NamingBinder(m_orb, servers, m_logger));
  }
  RTM_LOG(m_logger, INFO, "ORB started");
  return true;
}

std::shared_ptr<RemoteComponent> CorbaRuntime::activate(RTObject_impl& comp, std::string& error) {
  // Must come before the lock below, since start() locks the same non-recursive mutex.
  if (!start(error)) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  // A component has at most one entry, so repeated calls return the same one and create no second
  // servant.
  for (const Entry& entry : m_components)
    if (&entry.remote->comp == &comp) return entry.remote;
  Entry entry;
  entry.remote = std::make_shared<RemoteComponent>(comp);
  ComponentServant* servant = new ComponentServant(*this, entry.remote);
  PortableServer::ObjectId_var id = m_poa->activate_object(servant);
  entry.reference = servant->_this();
  servant->_remove_ref();  // the POA keeps it
  m_components.push_back(entry);
  return entry.remote;
}

// The caller owns the returned reference and must release it. It is nil for a component that is
// not registered, for example after its destruction.
RTM::ComponentControl_ptr CorbaRuntime::reference(const RemoteComponent& remote) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Entry& entry : m_components)
    if (entry.remote.get() == &remote) return RTM::ComponentControl::_duplicate(entry.reference);
  return RTM::ComponentControl::_nil();
}

// Tells whether a reference leads to a component registered in this process. Null means it does
// not, or that the component has been removed.
std::shared_ptr<RemoteComponent> CorbaRuntime::findLocal(RTM::ComponentControl_ptr reference) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Entry& entry : m_components)
    if (entry.reference->_is_equivalent(reference)) return entry.remote;
  return nullptr;
}

void CorbaRuntime::componentCreated(RTObject_impl& comp) {
  const bool naming = namingEnabled(m_config);
  // With neither naming nor endpoints configured, creating a component does not start the ORB.
  // componentReference() or connectRemote() can still do so later through activate().
  if (!naming && coil::trim(m_config["corba.endpoints"]).empty()) return;
  std::string error;
  std::shared_ptr<RemoteComponent> remote = activate(comp, error);
  if (!remote) {
    RTM_LOG(m_logger, ERROR,
            comp.getInstanceName() << " is not reachable from other processes: " << error);
    return;
  }
  if (!m_naming) return;
  RTM::ComponentControl_var ref = reference(*remote);
  std::vector<NamingBinder::Binding> names =
      m_naming->bind(expandNamingFormats(m_config["naming.formats"], comp.getProperties()), ref);
  // The bound names are kept so that componentDestroyed() can unbind exactly these.
  std::lock_guard<std::mutex> lock(remote->mutex);
  remote->names = std::move(names);
}

// Takes a component out of reach in a fixed order: registry, names, buffers, calls in progress,
// sinks, servant. A component that was never activated returns early.
void CorbaRuntime::componentDestroyed(RTObject_impl& comp) {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_components.begin(), m_components.end(),
                           [&](const Entry& e) { return &e.remote->comp == &comp; });
    if (it == m_components.end()) return;
    // The copy keeps the RemoteComponent and its reference alive after the erase, while the rest
    // of this method still uses them.
    entry = *it;
    m_components.erase(it);
  }
  RemoteComponent& remote = *entry.remote;
  std::vector<DataSinkServant*> sinks;
  std::vector<NamingBinder::Binding> names;
  {
    // Copies the lists so that the lock is not held during the naming calls and the closing of
    // sinks below.
    std::lock_guard<std::mutex> lock(remote.mutex);
    sinks = remote.sinks;
    for (DataSinkServant* sink : sinks) sink->_add_ref();  // a writer may release one meanwhile
    names = remote.names;
  }
  if (m_naming) m_naming->unbind(names, entry.reference);
  // Stop taking samples, and wake writers waiting for room in a buffer
  // (a reader that is going away will not make any).
  for (DataSinkServant* sink : sinks) sink->close();
  for (PortBase* port : comp.ports()) {
    if (port->direction() != PORT_IN) continue;
    if (const RemoteDataType* type = findRemoteDataType(port->dataType()))
      type->close(*static_cast<InPortBase*>(port));
  }
  {
    // Comes after the buffers are closed, so that a writer blocked on a full buffer can finish
    // instead of holding this up. alive changes only while no call holds the guard.
    std::unique_lock<std::shared_mutex> exclusive(remote.guard);  // waits out calls in progress
    remote.alive = false;
  }
  for (DataSinkServant* sink : sinks) {
    // The writer may have released this sink already, in which case removeSink() returns false.
    // The reference taken above is dropped either way.
    removeSink(*this, remote, sink);
    sink->_remove_ref();
  }
  try {
    PortableServer::ObjectId_var id = m_poa->reference_to_id(entry.reference);
    m_poa->deactivate_object(id);
  } catch (const CORBA::Exception&) {
    // Already inactive.
  }
  std::lock_guard<std::mutex> lock(remote.mutex);
  remote.peers.clear();
}

void CorbaRuntime::shutdown() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Makes a second call harmless, such as the destructor's after an explicit shutdown.
  if (CORBA::is_nil(m_orb)) return;
  // The component references, the naming binder and the POA are let go while the ORB still exists.
  m_components.clear();
  m_naming.reset();
  m_poa = PortableServer::POA::_nil();
  try {
    // The argument true makes the ORB wait for requests in progress to complete.
    m_orb->shutdown(true);
    m_orb->destroy();
  } catch (const CORBA::Exception& e) {
    RTM_LOG(m_logger, WARN, "ORB shutdown: " << e._name());
  }
  m_orb = CORBA::ORB::_nil();
}

// --- rtm/RemoteConnection.h ------------------------------------------------

namespace {

CorbaRuntime& runtimeOf(RTObject_impl& comp) {
  Manager* manager = comp.getManager();
  // A component without a manager uses the process-wide one.
  return (manager ? *manager : Manager::instance()).corbaRuntime();
}

}  // namespace

// Returns the component's reference as text, activating the component if needed. On failure the
// result is an empty string, and the reason goes to error unless that is null.
std::string componentReference(RTObject_impl& comp, std::string* error) {
  CorbaRuntime& runtime = runtimeOf(comp);
  std::string reason;
  std::shared_ptr<RemoteComponent> remote = runtime.activate(comp, reason);
  if (!remote) {
    if (error) *error = reason;
    return "";
  }
  RTM::ComponentControl_var ref = runtime.reference(*remote);
  CORBA::String_var text = runtime.orb()->object_to_string(ref);
  return text.in();
}

// Activates the component that owns the port, resolves the text to a peer and leaves the rest to
// connectOutPort(). On failure it returns false with error set and leaves connectorId untouched.
bool connectRemote(OutPortBase& out, const std::string& reference, const std::string& port,
                   const coil::Properties& properties, std::string& error,
                   std::string* connectorId) {
  RTObject_impl* owner = out.owner();
  if (owner == nullptr) {
    error = std::string(out.getName()) + " belongs to no component";
    return false;
  }
  CorbaRuntime& runtime = runtimeOf(*owner);
  std::shared_ptr<RemoteComponent> writer = runtime.activate(*owner, error);
  if (!writer) return false;
  try {
    CORBA::Object_var object = runtime.orb()->string_to_object(reference.c_str());
    RTM::ComponentControl_var peer = RTM::ComponentControl::_narrow(object);
    // A valid reference to some other kind of object narrows to nil and does not throw.
    if (CORBA::is_nil(peer)) {
      error = "'" + reference + "' is not a component's reference";
      return false;
    }
    const std::string id = connectOutPort(runtime, writer, out, peer, port, properties);
    if (connectorId) *connectorId = id;
    return true;
  } catch (const RTM::NotFound& e) {
    error = e.what.in();
  } catch (const RTM::Refused& e) {
    error = e.reason.in();
  } catch (const CORBA::Exception& e) {
    error = "cannot reach '" + reference + "' (" + e._name() + ")";
  }
  return false;
}

}  // namespace RTC
