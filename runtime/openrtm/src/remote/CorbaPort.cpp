/*
 * Implements a service port, which offers servants of this process to peers and points its
 * consumers at objects that peers offer. Registration fixes each provider's reference as a string;
 * when a connection is made, publishInterfaces() writes these strings into the connector profile
 * and subscribeInterfaces() looks up in it what each consumer needs. Activating and deactivating
 * the port only switches whether the objects are served, under unchanging ids.
 * unsubscribeInterfaces() undoes a connection and falls back to the remaining ones. The provider,
 * consumer and connector lists are shared under m_mutex, which the private helpers expect to be
 * held already.
 */
#include <coil/stringutil.h>
#include <rtm/CorbaPort.h>
#include <rtm/Manager.h>
#include <rtm/RTObject.h>
#include <rtm/detail/Logger.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "NameValues.h"
#include "RemoteSide.h"

namespace RTC {

namespace {

// A peer that takes longer to answer whether its object is of the type a
// consumer wants is hung.
const CORBA::ULong kNarrowTimeoutMs = 5000;

// Asks for an existing manager only, so that logging does not bring one into being; without a
// manager the message is dropped.
Logger* logger() {
  Manager* manager = Manager::existingInstance();
  return manager ? &manager->logger() : nullptr;
}

#define CORBAPORT_LOG(level, expr) \
  do {                             \
    if (Logger* l = logger()) {    \
      RTM_LOG(*l, level, expr);    \
    }                              \
  } while (0)

// The manager's POA if its ORB runs (not duplicated), else nil: taking an
// object out of service never starts the ORB.
PortableServer::POA_ptr runningPoa() {
  Manager* manager = Manager::existingInstance();
  return manager ? manager->remoteSide().poa() : PortableServer::POA::_nil();
}

// A text shorter than the prefix compares unequal, so "IO" does not pass for "IOR:".
bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

CorbaPort::CorbaPort(const char* name)
    : PortBase(name, PORT_SERVICE, CORBA::TypeCode::_nil()), m_connectionLimit(-1) {
  m_properties.setProperty("port.port_type", "CorbaPort");
}

CorbaPort::~CorbaPort() {
  // The runtime finalizes a component's ports before deleting it; a port
  // destroyed on its own still must not leave its objects served. Its
  // servants may be gone already, so nothing here touches them.
  PortableServer::POA_ptr poa = runningPoa();
  if (CORBA::is_nil(poa)) return;
  // The ids and flags in the list are the port's own copies, so the loop does without the servant
  // pointers.
  for (Provider& p : m_providers) {
    if (!p.active) continue;
    try {
      poa->deactivate_object(p.id);
    } catch (const CORBA::Exception&) {
    }
  }
}

// Reads the most connections the port accepts. A negative value, which is also the default, means
// no limit.
void CorbaPort::init(coil::Properties& prop) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string& text = prop.getProperty("connection_limit");
  long limit = -1;
  if (!text.empty() && !coil::stringTo(limit, text.c_str())) {
    CORBAPORT_LOG(WARN, fullName() << ": connection_limit '" << text
                                   << "' is not a number; the port takes any number");
    // Set again so that the outcome does not depend on what the failed conversion left in the
    // variable.
    limit = -1;
  }
  m_connectionLimit = limit;
}

// Instance names must be unique among the providers, though a consumer may carry the same one. The
// port keeps a plain pointer to the servant and does not own it, so the servant must stay alive as
// long as the port may serve it.
bool CorbaPort::registerProvider(const char* instance_name, const char* type_name,
                                 PortableServer::ServantBase& provider) {
  if (instance_name == nullptr || type_name == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Provider& p : m_providers)
    if (p.instanceName == instance_name) return false;
  Manager& manager = Manager::instance();
  CORBA::ORB_var orb = manager.getORB();
  PortableServer::POA_var poa = manager.getPOA();
  if (CORBA::is_nil(orb) || CORBA::is_nil(poa)) {
    CORBAPORT_LOG(ERROR, fullName() << ": cannot offer " << instance_name
                                    << ": the ORB did not start (see above)");
    return false;
  }
  Provider p;
  p.instanceName = instance_name;
  p.typeName = type_name;
  p.servant = &provider;
  // Taken before the POA adds references of its own: waitUntilReleased() treats a return to this
  // count as the sign that the POA has let go.
  p.baseRefCount = provider._refcount_value();
  p.active = false;
  try {
    // The reference is made now and kept; the object is served only while
    // the component is active, under the same id, so it never changes.
    PortableServer::ObjectId_var id = poa->activate_object(&provider);
    CORBA::Object_var reference = poa->id_to_reference(id);
    CORBA::String_var ior = orb->object_to_string(reference);
    // The object was activated just to obtain its id and reference. Both are kept as strings, and
    // calls are not served until activateInterfaces() uses the id again.
    poa->deactivate_object(id);
    p.id = id.in();
    p.ior = ior.in();
  } catch (const CORBA::Exception& e) {
    CORBAPORT_LOG(ERROR, fullName() << ": cannot offer " << instance_name << " (" << e._name()
                                    << "): is its servant served elsewhere already?");
    return false;
  }
  m_providers.push_back(p);
  m_interfaces.push_back(Interface{instance_name, type_name, PROVIDED});
  return true;
}

// Needs no ORB, as nothing is served. The consumer is kept by pointer and must outlive its use
// here; the empty last field is its reference string and means that it is not bound.
bool CorbaPort::registerConsumer(const char* instance_name, const char* type_name,
                                 CorbaConsumerBase& consumer) {
  if (instance_name == nullptr || type_name == nullptr) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Consumer& c : m_consumers)
    if (c.instanceName == instance_name) return false;
  m_consumers.push_back(Consumer{instance_name, type_name, &consumer, ""});
  m_interfaces.push_back(Interface{instance_name, type_name, REQUIRED});
  return true;
}

// "<instance>.<port>" for the log, or the bare port name while the port has no owner.
std::string CorbaPort::fullName() const {
  return owner() ? std::string(owner()->getInstanceName()) + "." + getName() : getName();
}

int CorbaPort::connectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_connectors.size());
}

PortInterfaceProfileList CorbaPort::getInterfaceProfiles() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  PortInterfaceProfileList list;
  list.length(static_cast<CORBA::ULong>(m_interfaces.size()));
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    list[i].instance_name = m_interfaces[i].instanceName.c_str();
    list[i].type_name = m_interfaces[i].typeName.c_str();
    list[i].polarity = m_interfaces[i].polarity;
  }
  return list;
}

// "<instance>.port.<port>.provided.<type>.<name>": the port's profile name
// with ".port" after the owner's instance name.
std::string CorbaPort::providedKey(const Provider& p) const {
  const std::string owner = this->owner() ? this->owner()->getInstanceName() : "";
  return owner + ".port." + getName() + ".provided." + p.typeName + "." + p.instanceName;
}

// Built like providedKey(), with "required" in its place. In a profile its value is not a
// reference but the name of the provided key to use.
std::string CorbaPort::requiredKey(const Consumer& c) const {
  const std::string owner = this->owner() ? this->owner()->getInstanceName() : "";
  return owner + ".port." + getName() + ".required." + c.typeName + "." + c.instanceName;
}

// Adds this port's references to the profile and counts the connection. The limit is checked
// before anything is written, so a refusal leaves the profile as it was. With a limit of 1 the
// first connection passes (0 held) and the second is refused (1 held); a limit of 0 refuses them
// all.
ReturnCode_t CorbaPort::publishInterfaces(ConnectorProfile& profile) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The port's servant says why it refused.
  if (m_connectionLimit >= 0 && static_cast<long>(m_connectors.size()) >= m_connectionLimit)
    return RTC_ERROR;
  for (const Provider& p : m_providers) {
    // Each reference goes in under two keys: the full one that an explicit mapping can name, and
    // the old-style "port.<type>.<name>" that find() matches by type and name alone.
    appendString(profile.properties, providedKey(p), p.ior);
    appendString(profile.properties, "port." + p.typeName + "." + p.instanceName, p.ior);
  }
  m_connectors.push_back(profile.connector_id.in());
  return RTC_OK;
}

// Walks m_providers without locking; the caller holds m_mutex.
bool CorbaPort::isOwnProvider(const std::string& ior) const {
  for (const Provider& p : m_providers)
    if (p.ior == ior) return true;
  return false;
}

// The explicit mapping first (the required key names a provided key),
// else the first old-style key of the consumer's type and name that is not
// one of this port's own providers.
CorbaPort::Lookup CorbaPort::find(const ConnectorProfile& profile, const Consumer& c,
                                  std::string& ior) const {
  // Stores the text in ior whatever the verdict, so callers may use ior only after LOOKUP_IOR.
  auto classify = [&ior](const std::string& value) {
    ior = value;
    if (value == "null" || value == "nil") return LOOKUP_NIL;
    return startsWith(value, "IOR:") ? LOOKUP_IOR : LOOKUP_INVALID;
  };
  const SDOPackage::NVList& properties = profile.properties;
  std::string target;
  // Once a required key is present it decides alone. If "c0.port.svc.required.T.n" holds
  // "p0.port.svc.provided.T.n", the value of that second key is used, and if there is no such key
  // the result is LOOKUP_INVALID, without a try at the old-style keys.
  if (findString(properties, requiredKey(c), target)) {
    if (target == "null" || target == "nil") return LOOKUP_NIL;
    std::string value;
    if (!findString(properties, target, value)) return LOOKUP_INVALID;
    return classify(value);
  }
  const std::string oldKey = "port." + c.typeName + "." + c.instanceName;
  for (CORBA::ULong i = 0; i < properties.length(); ++i) {
    if (oldKey != properties[i].name.in()) continue;
    const char* text = nullptr;
    // An entry that does not hold a string is passed over, and the search goes on to the next one
    // with the same name.
    if (!(properties[i].value >>= text)) continue;
    // Ports of one connection write into the same profile, so a port that provides and requires
    // the same type and name finds its own reference under this key. Skipping it keeps the
    // consumer from being connected to its own port.
    if (isOwnProvider(text)) continue;
    return classify(text);
  }
  return LOOKUP_NONE;
}

// Hands the consumer the object behind the reference and records the string in c.ior. That string
// is empty whenever this fails, and unsubscribeInterfaces() later compares it to learn which
// connection the consumer is using. The caller holds m_mutex.
bool CorbaPort::bind(Consumer& c, const std::string& ior) {
  CORBA::ORB_var orb = Manager::instance().getORB();
  if (CORBA::is_nil(orb)) return false;
  try {
    CORBA::Object_var object = orb->string_to_object(ior.c_str());
    // Set before setObject(), which may have to ask the peer for the object's type: a peer that
    // hangs then costs at most this time instead of blocking the port.
    if (!CORBA::is_nil(object)) omniORB::setClientCallTimeout(object, kNarrowTimeoutMs);
    if (c.consumer->setObject(object)) {
      c.ior = ior;
      return true;
    }
    CORBAPORT_LOG(WARN, fullName() << ": the object published for " << c.typeName << "."
                                   << c.instanceName << " is not of the type its consumer wants");
  } catch (const CORBA::Exception& e) {
    CORBAPORT_LOG(WARN, fullName() << ": the reference published for " << c.typeName << "."
                                   << c.instanceName << " is unusable (" << e._name() << ")");
  }
  c.ior.clear();
  return false;
}

// Binds every consumer that the profile has something for. Missing or unusable references fail the
// connection only if "port.connection.strictness" is "strict"; otherwise the result is RTC_OK and
// the consumer is left as find() or bind() left it.
ReturnCode_t CorbaPort::subscribeInterfaces(const ConnectorProfile& profile) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string strictness;
  findString(profile.properties, "port.connection.strictness", strictness);
  const bool strict = coil::normalize(strictness) == "strict";
  bool all = true;
  for (Consumer& c : m_consumers) {
    std::string ior;
    switch (find(profile, c, ior)) {
      case LOOKUP_NIL:
        break;  // a peer that says it has nothing for this consumer
      case LOOKUP_IOR:
        // Goes on with the other consumers after a failure, so that one bad reference does not
        // keep the rest from being bound.
        if (!bind(c, ior)) all = false;
        break;
      case LOOKUP_NONE:
      case LOOKUP_INVALID:
        CORBAPORT_LOG(INFO, fullName() << ": connector " << profile.connector_id.in()
                                       << " brings nothing usable for " << c.typeName << "."
                                       << c.instanceName);
        all = false;
        break;
    }
  }
  return strict && !all ? RTC_ERROR : RTC_OK;
}

// Takes a connection out of the count and releases the consumers that were using it. The list of
// remaining connections must be in the order they were made, since the newest is tried first, and
// must not contain the one that is gone.
void CorbaPort::unsubscribeInterfaces(const ConnectorProfile& gone,
                                      const std::vector<ConnectorProfile>& remaining) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connectors.erase(
      std::remove(m_connectors.begin(), m_connectors.end(), std::string(gone.connector_id.in())),
      m_connectors.end());
  for (Consumer& c : m_consumers) {
    std::string ior;
    // The lookup in the old profile gives again the reference this connection had brought, so the
    // consumer need not remember which connector bound it.
    if (find(gone, c, ior) != LOOKUP_IOR || c.ior.empty()) continue;
    // A later connection gave the consumer another reference: it keeps it.
    if (ior != c.ior) continue;
    c.consumer->releaseObject();
    c.ior.clear();
    CORBAPORT_LOG(INFO, fullName()
                            << ": consumer " << c.typeName << "." << c.instanceName << " released");
    // A connection that is still there serves it again, the newest first.
    for (auto it = remaining.rbegin(); it != remaining.rend(); ++it) {
      std::string other;
      // A candidate that cannot be bound does not end the search; the next older connection is
      // tried.
      if (find(*it, c, other) == LOOKUP_IOR && bind(c, other)) {
        CORBAPORT_LOG(INFO, getName()
                                << ": consumer " << c.typeName << "." << c.instanceName
                                << " bound again through connector " << it->connector_id.in());
        break;
      }
    }
  }
}

// Looks at the servant's reference count every millisecond until the POA has dropped its
// references or the time is up. With a base count of 1, a count of 2 keeps it waiting and a return
// to 1 ends it. It returns in either case without saying which.
void CorbaPort::waitUntilReleased(const Provider& p, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (p.servant->_refcount_value() > p.baseRefCount &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Starts serving the providers that are not served yet; calling it twice does no harm. A provider
// that fails is logged and the others still go ahead.
void CorbaPort::activateInterfaces() {
  std::lock_guard<std::mutex> lock(m_mutex);
  PortableServer::POA_ptr poa = runningPoa();
  if (m_providers.empty() || CORBA::is_nil(poa)) return;
  for (Provider& p : m_providers) {
    if (p.active) continue;
    // A deactivation still finishing a call holds the id until it returns.
    waitUntilReleased(p, 2.0);
    try {
      poa->activate_object_with_id(p.id, p.servant);
      // Set only after the POA accepted the object, so a failed provider is tried again at the
      // next activation.
      p.active = true;
    } catch (const CORBA::Exception& e) {
      CORBAPORT_LOG(ERROR, getName()
                               << ": cannot serve " << p.instanceName << " (" << e._name() << ")");
    }
  }
}

void CorbaPort::deactivateInterfaces() {
  std::lock_guard<std::mutex> lock(m_mutex);
  PortableServer::POA_ptr poa = runningPoa();
  for (Provider& p : m_providers) {
    if (!p.active) continue;
    // Cleared even if there is no POA any more or the call below fails, so that a later activation
    // starts from a clean state.
    p.active = false;
    if (CORBA::is_nil(poa)) continue;
    try {
      poa->deactivate_object(p.id);
    } catch (const CORBA::Exception&) {
      // Not active any more.
    }
  }
}

// Stops serving and then gives calls still running up to 5 seconds for each provider, because the
// servants may be destroyed once this returns. deactivateInterfaces() locks m_mutex itself, so the
// lock here must come after it.
void CorbaPort::finalizeInterfaces() {
  deactivateInterfaces();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Provider& p : m_providers) waitUntilReleased(p, 5.0);
}

}  // namespace RTC
