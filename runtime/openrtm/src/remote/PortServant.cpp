/*
 * Serves one port as a CORBA object and keeps its connectors from setup to removal. A connect
 * request runs through profile.ports in order: each port publishes what it offers, hands the
 * profile to the next, and subscribes on the way back, when the profile holds what the others
 * added. Disconnection follows the same order and ends in drop(), which takes the connector out of
 * m_connectors. m_mutex guards that list and is released before the chain moves to another port.
 * Ports of this process are called directly, others through the ORB, and sweep() removes
 * connectors whose peers have gone.
 */
#include "PortServant.h"

#include <coil/stringutil.h>
#include <rtm/CorbaPort.h>
#include <rtm/InPortBase.h>
#include <rtm/OutPortBase.h>
#include <rtm/RTObject.h>
#include <rtm/detail/Logger.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "BoundedCalls.h"
#include "CdrPublisher.h"
#include "InPortCdrServant.h"
#include "NameValues.h"
#include "PublisherSettings.h"
#include "PullCdr.h"
#include "ServantHost.h"

namespace RTC {

namespace {

// Calls that set a connection up, take it down, or look at a peer; a peer
// that takes longer is hung.
const CORBA::ULong kControlCallTimeoutMs = 5000;
// Profile requests run the sweep first, so they can wait this long for each remote port that does
// not answer.
const CORBA::ULong kLivenessCallTimeoutMs = 1000;

// The _ior keys carry the reference as a string, the _ref keys the object reference itself in an
// Any. publishedInPort tries the string first and then the reference; subscribePull reads just the
// string.
const char* const kInportIor = "dataport.corba_cdr.inport_ior";
const char* const kInportRef = "dataport.corba_cdr.inport_ref";
const char* const kOutportIor = "dataport.corba_cdr.outport_ior";
const char* const kOutportRef = "dataport.corba_cdr.outport_ref";

// A random UUID in its usual text form, for connectors whose caller left the id empty.
std::string newConnectorId() {
  std::random_device random;
  unsigned char b[16];
  for (unsigned char& octet : b) octet = static_cast<unsigned char>(random());
  // The masks keep the random low bits and fix the high ones: 0xb7 becomes 0x47 here, and 0xd5
  // becomes 0x95 on the next line.
  b[6] = (b[6] & 0x0f) | 0x40;  // version 4
  b[8] = (b[8] & 0x3f) | 0x80;  // the variant
  // 32 hex digits, 4 hyphens and the terminator.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// CORBA::TIMEOUT is not in this list, so it does not count as a lost peer.
bool isGone(const CORBA::SystemException& e) {
  return dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr ||
         dynamic_cast<const CORBA::COMM_FAILURE*>(&e) != nullptr ||
         dynamic_cast<const CORBA::OBJECT_NOT_EXIST*>(&e) != nullptr;
}

// Hands the same reference back without duplicating it: whoever owned it before still has to
// release it. Nil passes through untouched.
template <class T>
T withTimeout(T reference, CORBA::ULong ms) {
  if (!CORBA::is_nil(reference)) omniORB::setClientCallTimeout(reference, ms);
  return reference;
}

// Releases a servant reference at the end of a scope.
struct Held {
  PortableServer::ServantBase* servant;
  ~Held() {
    if (servant) servant->_remove_ref();
  }
};

}  // namespace

// m_service is set for service ports and null for data ports; the other methods use it as the test
// for which kind this is.
PortServant::PortServant(ServantHost& runtime, const std::shared_ptr<RemoteComponent>& owner,
                         PortBase& port)
    : m_runtime(runtime),
      m_owner(owner),
      m_port(port),
      m_service(port.direction() == PORT_SERVICE ? static_cast<CorbaPort*>(&port) : nullptr) {}

// Gives back the servant references of connectors that were never dropped. drop() does the same
// for the ones it removes from the list, so each reference is released once.
PortServant::~PortServant() {
  for (Connector& c : m_connectors) {
    if (c.sink) c.sink->_remove_ref();
    if (c.source) c.source->_remove_ref();
  }
}

// What connector listeners get to see: the ports as IOR strings and, of the properties, the
// "dataport" branch alone.
ConnectorInfo PortServant::listenerInfo(const ConnectorProfile& profile) const {
  ConnectorInfo info;
  info.name = profile.name.in();
  info.id = profile.connector_id.in();
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    CORBA::String_var ior = m_runtime.orb()->object_to_string(profile.ports[i]);
    info.ports.push_back(ior.in());
  }
  const coil::Properties properties = toProperties(profile.properties);
  if (const coil::Properties* dataport = properties.findNode("dataport"))
    info.properties = *dataport;
  return info;
}

std::string PortServant::fullName() const {
  return std::string(m_owner->comp.getInstanceName()) + "." + m_port.getName();
}

// Returns the code it was given, so that a caller can log, explain and return in one statement.
// refusal is null when the request came over the wire; the reason then goes to the log and the
// peer gets just the code.
ReturnCode_t PortServant::refuse(ReturnCode_t code, const std::string& why, std::string* refusal) {
  RTM_LOG(m_runtime.logger(), WARN,
          fullName() << ": connection refused (" << toString(code) << "): " << why);
  if (refusal) *refusal = why;
  return code;
}

// Compares references rather than names, and steps over nil entries, on which _is_equivalent must
// not be called. -1 means that this port is not part of the connector.
int PortServant::indexOfSelf(const PortServiceList& ports) const {
  for (CORBA::ULong i = 0; i < ports.length(); ++i)
    if (!CORBA::is_nil(ports[i]) && ports[i]->_is_equivalent(m_reference)) return int(i);
  return -1;
}

// Takes m_mutex itself, so it must not be called with the mutex held.
bool PortServant::hasConnector(const std::string& id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Connector& c : m_connectors)
    if (id == c.profile.connector_id.in()) return true;
  return false;
}

// What both ends check before they take part: bounds first, then the
// interface, the data flow, the data type, the publisher and buffer keys.
ReturnCode_t PortServant::check(const ConnectorProfile& profile, std::string* refusal) {
  const WireLimits& limits = m_runtime.limits();
  std::string error;
  // The limits are tested on the raw list, before toProperties builds a tree from it.
  if (!checkNameValues(profile.properties, limits, error))
    return refuse(BAD_PARAMETER, "properties: " + error, refusal);
  if (profile.ports.length() == 0 || profile.ports.length() > limits.maxPorts)
    return refuse(BAD_PARAMETER,
                  std::to_string(profile.ports.length()) + " ports in the connector (1 to " +
                      std::to_string(limits.maxPorts) + ")",
                  refusal);
  if (std::strlen(profile.name.in()) > limits.maxPropertyValue ||
      std::strlen(profile.connector_id.in()) > limits.maxPropertyName)
    return refuse(BAD_PARAMETER, "connector name or id too long", refusal);
  // A service connection has no data-port keys to check.
  if (m_service) return RTC_OK;
  const coil::Properties properties = toProperties(profile.properties);
  const std::string interfaceType = coil::normalize(properties["dataport.interface_type"]);
  if (interfaceType != "corba_cdr")
    return refuse(BAD_PARAMETER, "dataport.interface_type '" + interfaceType + "' (only corba_cdr)",
                  refusal);
  const std::string flow = coil::normalize(properties["dataport.dataflow_type"]);
  if (flow != "push" && flow != "pull")
    return refuse(BAD_PARAMETER, "dataport.dataflow_type '" + flow + "' (push or pull)", refusal);
  // An absent data type is accepted here. For two ports of one process subscribe() compares the
  // types of the ports themselves.
  const std::string type = properties["dataport.data_type"];
  if (!type.empty() && type != m_port.dataType())
    return refuse(BAD_PARAMETER,
                  "data types differ: " + fullName() + " carries " + m_port.dataType() +
                      ", the connection carries " + type,
                  refusal);
  // The parser supplies its own return code through code, so a refusal can carry something other
  // than BAD_PARAMETER.
  PublisherSettings settings;
  int code = RTC_OK;
  if (!parsePublisherSettings(outportBufferProperties(properties), settings, error, code))
    return refuse(static_cast<ReturnCode_t>(code), error, refusal);
  // The buffer keys of both sides are parsed at either end and the results thrown away. publish()
  // and subscribe() parse them again and can then ignore the outcome.
  BufferPolicy policy;
  for (const coil::Properties& side :
       {inportBufferProperties(properties), outportBufferProperties(properties)})
    if (!parseBufferPolicy(side, policy, error)) return refuse(BAD_PARAMETER, error, refusal);
  return RTC_OK;
}

// --- connect ---------------------------------------------------------------------

namespace {

// _ptrToInterface returns a void* that points at the requested interface, so it has to be cast to
// exactly that class before the step down to PortServant. A direct cast from void* could give a
// wrong address, as the bases need not start at the same place.
PortServant* portServant(omniServant* servant) {
  return static_cast<PortServant*>(
      static_cast<POA_RTC::PortService*>(servant->_ptrToInterface(RTC::PortService::_PD_repoId)));
}

// Runs inside handle.upcall(). The profile lives in the call object and connect() changes it in
// place, so the additions are there with the result once the upcall is done.
void callConnect(omniCallDescriptor* descriptor, omniServant* servant) {
  ConnectorProfileCall* call = static_cast<ConnectorProfileCall*>(descriptor);
  call->result = portServant(servant)->connect(call->profile);
}

void callNotifyConnect(omniCallDescriptor* descriptor, omniServant* servant) {
  ConnectorProfileCall* call = static_cast<ConnectorProfileCall*>(descriptor);
  call->result = portServant(servant)->notify_connect(call->profile);
}

}  // namespace

// Takes over the two operations that receive a whole profile from the caller, so that
// ConnectorProfileCall handles their arguments instead of the generated skeleton. Other operations
// go to the skeleton. Returning true tells the ORB that the operation was handled.
CORBA::Boolean PortServant::_dispatch(omniCallHandle& handle) {
  const char* operation = handle.operation_name();
  const bool connecting = omni::strMatch(operation, "connect");
  if (connecting || omni::strMatch(operation, "notify_connect")) {
    ConnectorProfileCall call(connecting ? &callConnect : &callNotifyConnect, operation);
    handle.upcall(this, call);
    return true;
  }
  return POA_RTC::PortService::_dispatch(handle);
}

// The entry point for remote callers. It holds a ComponentUse on the owner for the whole call,
// which connectWith() does not do itself.
ReturnCode_t PortServant::connect(ConnectorProfile& profile) {
  ComponentUse use(*m_owner);
  return connectWith(profile, nullptr);
}

ReturnCode_t PortServant::connectWith(ConnectorProfile& profile, std::string& refusal) {
  return connectWith(profile, &refusal);
}

// Prepares the profile and starts the chain. An empty id is filled in before the first port is
// told, so that the ports store the connector under the same id; an id given by the caller must
// not be in use here. profile is changed in place and on success holds what the ports added.
ReturnCode_t PortServant::connectWith(ConnectorProfile& profile, std::string* refusal) {
  if (const ReturnCode_t code = check(profile, refusal)) return code;
  std::string id = profile.connector_id.in();
  if (id.empty()) {
    id = newConnectorId();
    profile.connector_id = id.c_str();
  } else if (hasConnector(id)) {
    return refuse(PRECONDITION_NOT_MET, "connector id " + id + " is in use", refusal);
  }
  // Added for data ports only, and a choice made by the caller is kept.
  if (!m_service && !hasName(profile.properties, "dataport.serializer.cdr.endian"))
    appendString(profile.properties, "dataport.serializer.cdr.endian", "little,big");
  ReturnCode_t code = RTC_ERROR;
  // The chain starts at ports[0], whichever port was asked to connect. If that is this port it is
  // called directly; otherwise the request comes back here when the chain reaches this port's
  // place in the list.
  if (indexOfSelf(profile.ports) == 0) {
    code = notifyConnect(profile, refusal);
  } else {
    code = chainConnect(profile.ports[0], profile, refusal);
  }
  if (code != RTC_OK) {
    // Everyone forgets the connector again.
    disconnectLocked(id);
  }
  return code;
}

ReturnCode_t PortServant::notify_connect(ConnectorProfile& profile) {
  ComponentUse use(*m_owner);
  return notifyConnect(profile, nullptr);
}

// Passes the profile to the next port. A port of this process is called directly, which also keeps
// its exact reason in refusal; a remote one returns just a code. A system exception becomes
// RTC_ERROR, so it does not escape into the middle of notifyConnect and skip the storing of the
// connector.
ReturnCode_t PortServant::chainConnect(PortService_ptr next, ConnectorProfile& profile,
                                       std::string* refusal) {
  if (CORBA::is_nil(next)) return refuse(BAD_PARAMETER, "a nil port in the connector", refusal);
  if (PortServant* local = m_runtime.findLocalPort(next)) {
    Held held{local};
    return local->notifyConnect(profile, refusal);
  }
  try {
    PortService_var port = withTimeout(RTC::PortService::_duplicate(next), kControlCallTimeoutMs);
    const ReturnCode_t code = boundedNotifyConnect(port, profile);
    // publish() may have failed before the chain went on, and its reason is then already in
    // refusal; the peer's code does not replace it.
    if (code != RTC_OK && refusal && refusal->empty())
      *refusal = std::string("the peer port answered ") + toString(code);
    return code;
  } catch (const CORBA::SystemException& e) {
    return refuse(RTC_ERROR, std::string("the peer port does not answer (") + e._name() + ")",
                  refusal);
  }
}

// One port's part in the chain. In a push connection with ports {out, in} in two processes, the
// out-port publishes nothing and calls the in-port. That one adds its IOR, has nobody after it,
// stores the connector and returns. The out-port then finds the IOR in the returned profile,
// subscribes with it and stores its own copy. Each port checks the profile again, so keys added on
// the way count towards the limits.
ReturnCode_t PortServant::notifyConnect(ConnectorProfile& profile, std::string* refusal) {
  ReturnCode_t result = check(profile, refusal);
  if (result != RTC_OK) return result;
  const std::string id = profile.connector_id.in();
  if (id.empty()) return refuse(BAD_PARAMETER, "no connector id", refusal);
  if (hasConnector(id))
    return refuse(PRECONDITION_NOT_MET, "connector id " + id + " is in use", refusal);
  const int self = indexOfSelf(profile.ports);
  if (self < 0) return refuse(BAD_PARAMETER, "this port is not in the connector", refusal);

  Connector connector;
  // a. publish
  result = publish(profile, connector, refusal);
  // b. chain: the next port's answer replaces this copy of the profile
  if (CORBA::ULong(self) + 1 < profile.ports.length()) {
    // The chain goes on even if publish() failed, so the later ports are told too. It works on a
    // copy, because a failed call can leave the profile damaged.
    ConnectorProfile chained = profile;
    const ReturnCode_t code = chainConnect(profile.ports[self + 1], chained, refusal);
    // After a failure the copy is taken only if it has not lost entries. With 12 properties sent,
    // an answer of 0 is ignored and this port keeps its own profile, while an answer of 14 is
    // taken, as it holds the keys that later ports added.
    if (code == RTC_OK || chained.properties.length() >= profile.properties.length())
      profile = chained;
    // The first failure is the one reported.
    if (result == RTC_OK) result = code;
  }
  // c. subscribe
  if (result == RTC_OK) result = subscribe(profile, refusal);
  // d. store, whatever happened: a later disconnect cleans up
  connector.profile = profile;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectors.push_back(connector);
  }
  if (result == RTC_OK)
    RTM_LOG(m_runtime.logger(), INFO, fullName() << ": connector " << id << " connected");
  return result;
}

// A missing key leaves flow empty, which counts as not pull.
bool PortServant::isPull(const ConnectorProfile& profile) const {
  std::string flow;
  findString(profile.properties, "dataport.dataflow_type", flow);
  return coil::normalize(flow) == "pull";
}

// The writer's side of a pull connection: its buffer, and the object the
// reader takes from, published under both keys.
ReturnCode_t PortServant::publishPull(ConnectorProfile& profile, Connector& connector) {
  // Runs only for an out-port. The buffer is added to the port under the connector's id, which is
  // how subscribePull and drop() find it again.
  const coil::Properties properties = toProperties(profile.properties);
  BufferPolicy policy;
  std::string error;
  parseBufferPolicy(outportBufferProperties(properties), policy, error);  // checked already
  PublisherSettings settings;
  int code = RTC_OK;
  parsePublisherSettings(properties, settings, error, code);
  PortConnection connection;
  connection.info = listenerInfo(profile);
  connection.properties = properties;
  connection.pull = true;
  connection.littleEndian = settings.littleEndian;
  connection.peer = "connector " + connection.info.id;
  OutPortBase& out = static_cast<OutPortBase&>(m_port);
  OutPortCdrServant* source =
      new OutPortCdrServant(m_owner, out.addPullConnector(connection, policy));
  // Activation makes the POA hold the servant as well. It therefore lives until drop() has both
  // deactivated it and released the reference kept in connector.source.
  PortableServer::ObjectId_var oid = m_runtime.poa()->activate_object(source);
  OpenRTM::OutPortCdr_var reference = source->_this();
  connector.source = source;  // takes over the first reference
  CORBA::String_var ior = m_runtime.orb()->object_to_string(reference);
  appendString(profile.properties, kOutportIor, ior.in());
  const CORBA::ULong i = profile.properties.length();
  profile.properties.length(i + 1);
  profile.properties[i].name = kOutportRef;
  // Inserting the reference into the Any duplicates it, so the _var can release its own at the end
  // of the method.
  profile.properties[i].value <<= reference.in();
  return RTC_OK;
}

// The reader's side: the writer's buffer itself when the writer is of this
// process, else the object it published (its IOR only, as the middleware).
ReturnCode_t PortServant::subscribePull(const ConnectorProfile& profile, std::string* refusal) {
  InPortBase& in = static_cast<InPortBase&>(m_port);
  const coil::Properties properties = toProperties(profile.properties);
  PublisherSettings settings;
  std::string error;
  int code = RTC_OK;
  parsePublisherSettings(properties, settings, error, code);
  const std::string id = profile.connector_id.in();
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    if (profile.ports[i]->_is_equivalent(m_reference)) continue;
    PortServant* local = m_runtime.findLocalPort(profile.ports[i]);
    if (local == nullptr) continue;
    Held held{local};
    if (local->port().direction() != PORT_OUT) continue;
    // The whole chain publishes before the first port subscribes, so the writer's buffer exists
    // here wherever the writer stands in the list. It is missing if the writer failed to publish.
    std::shared_ptr<SampleSource> source = static_cast<OutPortBase&>(local->port()).pullSource(id);
    if (!source) return refuse(RTC_ERROR, "the out-port has no pull connector " + id, refusal);
    in.addPullSource(listenerInfo(profile), source, settings.littleEndian);
    return RTC_OK;
  }
  std::string ior;
  OpenRTM::OutPortCdr_var writer;
  if (findString(profile.properties, kOutportIor, ior)) {
    try {
      // A malformed string makes string_to_object throw; that is treated like a missing IOR and
      // ends in the refusal below. The unchecked narrow makes no call to the writer.
      CORBA::Object_var object = m_runtime.orb()->string_to_object(ior.c_str());
      writer = OpenRTM::OutPortCdr::_unchecked_narrow(object);
    } catch (const CORBA::Exception&) {
      writer = OpenRTM::OutPortCdr::_nil();
    }
  }
  if (CORBA::is_nil(writer))
    return refuse(RTC_ERROR, "the out-port published no " + std::string(kOutportIor), refusal);
  // The reader calls the writer through this client, which is given the time limit for a call and
  // the largest sample allowed.
  in.addPullSource(
      listenerInfo(profile),
      std::make_shared<PullClient>(writer, settings.callTimeout, m_runtime.limits().maxSampleSize),
      settings.littleEndian);
  return RTC_OK;
}

ReturnCode_t PortServant::publish(ConnectorProfile& profile, Connector& connector,
                                  std::string* refusal) {
  {
    // Checked before anything is created. The connector itself enters the list at the end of
    // notifyConnect.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connectors.size() >= m_runtime.limits().maxConnectors)
      return refuse(OUT_OF_RESOURCES,
                    "already " + std::to_string(m_connectors.size()) +
                        " connectors (corba.limits.max_connectors)",
                    refusal);
  }
  if (m_service) {
    const ReturnCode_t code = m_service->publishInterfaces(profile);
    return code == RTC_OK ? code : refuse(code, "the port is at its connection_limit", refusal);
  }
  // The two data flows mirror each other: for pull the out-port publishes and the in-port
  // subscribes, for push it is the other way round. The side with nothing to offer answers RTC_OK.
  if (isPull(profile))
    return m_port.direction() == PORT_OUT ? publishPull(profile, connector) : RTC_OK;
  if (m_port.direction() != PORT_IN) return RTC_OK;
  // A writer in this process connects in process: nothing to publish.
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    if (profile.ports[i]->_is_equivalent(m_reference)) continue;
    if (PortServant* local = m_runtime.findLocalPort(profile.ports[i])) {
      Held held{local};
      // subscribe() on that out-port will find this in-port by the same search and write to it
      // directly.
      if (local->port().direction() == PORT_OUT) return RTC_OK;
    }
  }
  const coil::Properties properties = toProperties(profile.properties);
  BufferPolicy policy;
  std::string error;
  parseBufferPolicy(inportBufferProperties(properties), policy, error);  // checked already
  bool valid = true;
  const bool little = firstEndianIsLittle(properties, valid);
  InPortBase& in = static_cast<InPortBase&>(m_port);
  // Made before the sink, which is built with it, and kept in the connector so that drop() can
  // report the end of the connection.
  connector.events = ConnectorEvents(in.listeners(), listenerInfo(profile));
  InPortCdrServant* sink = new InPortCdrServant(m_runtime, m_owner, m_port, m_rejected,
                                                in.makeSampleSink(policy, connector.events), little,
                                                profile.connector_id.in());
  PortableServer::ObjectId_var oid = m_runtime.poa()->activate_object(sink);
  OpenRTM::InPortCdr_var reference = sink->_this();
  connector.sink = sink;  // takes over the first reference
  CORBA::String_var ior = m_runtime.orb()->object_to_string(reference);
  appendString(profile.properties, kInportIor, ior.in());
  const CORBA::ULong i = profile.properties.length();
  profile.properties.length(i + 1);
  profile.properties[i].name = kInportRef;
  profile.properties[i].value <<= reference.in();
  // Fires once the sink is active and its keys are in the profile. This is before the writer has
  // subscribed.
  connector.events.fire(ON_CONNECT);
  return RTC_OK;
}

namespace {

// The InPortCdr an in-port published in the connector: its IOR first, then
// its reference; nil if neither is there.
OpenRTM::InPortCdr_ptr publishedInPort(CORBA::ORB_ptr orb, const ConnectorProfile& profile) {
  OpenRTM::InPortCdr_var sink;
  std::string ior;
  // A string that cannot be turned into a reference leaves sink nil, and the search goes on with
  // the reference key below.
  if (findString(profile.properties, kInportIor, ior)) {
    try {
      CORBA::Object_var object = orb->string_to_object(ior.c_str());
      sink = OpenRTM::InPortCdr::_unchecked_narrow(object);
    } catch (const CORBA::Exception&) {
      sink = OpenRTM::InPortCdr::_nil();
    }
  }
  if (CORBA::is_nil(sink)) {
    for (CORBA::ULong i = 0; i < profile.properties.length(); ++i) {
      if (std::string(kInportRef) != profile.properties[i].name.in()) continue;
      CORBA::Object_var object;
      // Extraction through to_object gives the caller a reference of its own, which the Object_var
      // releases. The loop stops at the first entry with this name, even if its value is of
      // another type.
      if (profile.properties[i].value >>= CORBA::Any::to_object(object.out()))
        sink = OpenRTM::InPortCdr::_unchecked_narrow(object);
      break;
    }
  }
  // Ownership passes to the caller, who puts the result in a _var.
  return sink._retn();
}

}  // namespace

// Runs on the way back through the chain, so the profile already holds what the later ports
// published as well as the earlier ones. It completes the connection from the side that makes the
// calls: the out-port for push, the in-port for pull, and the consumers of a service port.
ReturnCode_t PortServant::subscribe(const ConnectorProfile& profile, std::string* refusal) {
  if (m_service) {
    const ReturnCode_t code = m_service->subscribeInterfaces(profile);
    return code == RTC_OK
               ? code
               : refuse(code, "a consumer found no provider (strictness is strict)", refusal);
  }
  if (isPull(profile))
    return m_port.direction() == PORT_IN ? subscribePull(profile, refusal) : RTC_OK;
  if (m_port.direction() != PORT_OUT) return RTC_OK;
  OutPortBase& out = static_cast<OutPortBase&>(m_port);
  const coil::Properties properties = toProperties(profile.properties);
  PublisherSettings settings;
  std::string error;
  int code = RTC_OK;
  parsePublisherSettings(outportBufferProperties(properties), settings, error,
                         code);  // checked already
  // This limit comes from the runtime's configuration and not from the profile, so it is set after
  // parsing.
  settings.maxSampleSize = m_runtime.limits().maxSampleSize;
  PortConnection info;
  info.info = listenerInfo(profile);
  info.properties = properties;
  info.flush = settings.subscription == PublisherSettings::FLUSH;
  info.littleEndian = settings.littleEndian;

  // An in-port of this process: the in-process connection.
  for (CORBA::ULong i = 0; i < profile.ports.length(); ++i) {
    if (profile.ports[i]->_is_equivalent(m_reference)) continue;
    PortServant* local = m_runtime.findLocalPort(profile.ports[i]);
    if (local == nullptr) continue;
    Held held{local};
    if (local->port().direction() != PORT_IN) continue;
    // check() compared each port with the type named in the profile, which may be empty; here both
    // ports are at hand and are compared with each other.
    if (std::string(local->port().dataType()) != m_port.dataType())
      return refuse(BAD_PARAMETER,
                    "data types differ: " + fullName() + " carries " + m_port.dataType() + ", " +
                        local->fullName() + " carries " + local->port().dataType(),
                    refusal);
    BufferPolicy policy;
    parseBufferPolicy(inportBufferProperties(properties), policy, error);
    info.peer = local->fullName();
    // The address of the reader marks the connection as in process; connectorProfiles() uses it to
    // match the two ends.
    info.reader = static_cast<InPortBase*>(&local->port());
    out.addLocalConnector(static_cast<InPortBase&>(local->port()), info, policy);
    return RTC_OK;
  }

  // Else the InPortCdr the in-port published.
  OpenRTM::InPortCdr_var sink = publishedInPort(m_runtime.orb(), profile);
  if (CORBA::is_nil(sink))
    return refuse(RTC_ERROR, "the in-port published no " + std::string(kInportIor), refusal);

  info.peer = "connector " + info.info.id;
  // The callback captures the host and not this servant, so it does not depend on how long the
  // PortServant lives. The host has to outlive the publisher.
  ServantHost* runtime = &m_runtime;
  std::unique_ptr<CdrPublisher> publisher(new CdrPublisher(
      sink, settings, fullName() + " -> connector " + info.info.id, m_runtime.logger(),
      [runtime] { runtime->requestSweep(); }, ConnectorEvents(out.listeners(), info.info)));
  // The out-port owns the publisher from here on; drop() ends the connection by calling
  // disconnect() on the port with the connector's id.
  out.addRemoteConnector(info, std::move(publisher));
  return RTC_OK;
}

// --- disconnect ------------------------------------------------------------------

bool PortServant::chainDisconnect(PortService_ptr port, const char* id, ReturnCode_t& code) {
  // True means that the port was reached and code holds its answer, which may be an error. False
  // means that it was nil or did not answer; code is then unchanged and the caller tries the next
  // port.
  if (CORBA::is_nil(port)) return false;
  if (port->_is_equivalent(m_reference)) {
    code = notify_disconnect(id);
    return true;
  }
  if (PortServant* local = m_runtime.findLocalPort(port)) {
    Held held{local};
    code = local->notify_disconnect(id);
    return true;
  }
  try {
    PortService_var remote = withTimeout(RTC::PortService::_duplicate(port), kControlCallTimeoutMs);
    code = remote->notify_disconnect(id);
    return true;
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

ReturnCode_t PortServant::disconnect(const char* connector_id) {
  ComponentUse use(*m_owner);
  return disconnectLocked(connector_id);
}

// Takes m_mutex itself, so callers must not hold it. The ports are copied out because the chain
// comes back to this servant, whose notify_disconnect() locks the mutex again and erases the
// entry.
ReturnCode_t PortServant::disconnectLocked(const std::string& id) {
  PortServiceList ports;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_connectors.begin(), m_connectors.end(),
                           [&](const Connector& c) { return id == c.profile.connector_id.in(); });
    if (it == m_connectors.end()) {
      // A connection made in process by the configuration has no peers to
      // tell; either end may take it down.
      const bool inProcess = m_port.direction() == PORT_OUT
                                 ? static_cast<OutPortBase&>(m_port).disconnect(id)
                                 : m_runtime.disconnectInProcess(m_port, id, m_owner.get());
      return inProcess ? RTC_OK : BAD_PARAMETER;
    }
    ports = it->profile.ports;
  }
  // The first port that can be reached passes the notice down the list, so the loop ends with it.
  // With ports A, B and C and A dead, A is skipped, B is told, and B tells C.
  for (CORBA::ULong i = 0; i < ports.length(); ++i) {
    ReturnCode_t code = RTC_OK;
    if (chainDisconnect(ports[i], id.c_str(), code)) {
      drop(id);  // in case this port was not reached by the chain
      return code;
    }
  }
  drop(id);
  // No port could be reached, but this side has forgotten the connector all the same.
  return RTC_ERROR;
}

// The ids are collected first, as each disconnection locks m_mutex and changes the list. A failure
// does not stop the rest; the first one is returned.
ReturnCode_t PortServant::disconnect_all() {
  ComponentUse use(*m_owner);
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Connector& c : m_connectors) ids.push_back(c.profile.connector_id.in());
  }
  ReturnCode_t result = RTC_OK;
  for (const std::string& id : ids) {
    const ReturnCode_t code = disconnectLocked(id);
    if (result == RTC_OK) result = code;
  }
  return result;
}

// An id that is not in the list gives BAD_PARAMETER, so a notice that arrives a second time
// changes nothing.
ReturnCode_t PortServant::notify_disconnect(const char* connector_id) {
  const std::string id = connector_id;
  PortServiceList ports;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_connectors.begin(), m_connectors.end(),
                           [&](const Connector& c) { return id == c.profile.connector_id.in(); });
    if (it == m_connectors.end()) return BAD_PARAMETER;
    ports = it->profile.ports;
  }
  // The ports after this one first (while this side still takes samples, so
  // a writer there does not see its reader vanish), then this one.
  ReturnCode_t result = RTC_OK;
  const int self = indexOfSelf(ports);
  // If this port is not in the list, self is -1 and the start value would be 0; the test on self
  // keeps the loop from notifying the ports from the beginning.
  for (CORBA::ULong i = CORBA::ULong(self + 1); self >= 0 && i < ports.length(); ++i) {
    ReturnCode_t code = RTC_OK;
    if (chainDisconnect(ports[i], connector_id, code)) {
      result = code;
      break;
    }
  }
  drop(id);
  return result;
}

// Takes a connector out of the list under the lock and tears it down afterwards without it. Of
// several threads dropping the same id just one finds the entry, so the servants are closed and
// released once; for the others the call does nothing.
void PortServant::drop(const std::string& id) {
  Connector gone;
  bool found = false;
  std::vector<ConnectorProfile> remaining;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_connectors.begin(), m_connectors.end(),
                           [&](const Connector& c) { return id == c.profile.connector_id.in(); });
    if (it != m_connectors.end()) {
      gone = *it;
      m_connectors.erase(it);
      found = true;
    }
    // Interfaces can be shared between connectors, so a service port is told which profiles are
    // still in force when one is removed.
    if (found && m_service)
      for (const Connector& c : m_connectors) remaining.push_back(c.profile);
  }
  if (!found) return;
  if (m_service) m_service->unsubscribeInterfaces(gone.profile, remaining);
  if (m_port.direction() == PORT_OUT) static_cast<OutPortBase&>(m_port).disconnect(id);
  if (m_port.direction() == PORT_IN) static_cast<InPortBase&>(m_port).removePullSource(id);
  if (gone.source) {
    // Closed before deactivation, since a call that is already running can still be using the
    // servant. Releasing comes last, because servant_to_id needs it alive.
    gone.source->close();
    try {
      PortableServer::ObjectId_var oid = m_runtime.poa()->servant_to_id(gone.source);
      m_runtime.poa()->deactivate_object(oid);
    } catch (const CORBA::Exception&) {
      // Not active any more.
    }
    gone.source->_remove_ref();
  }
  if (gone.sink) {
    gone.sink->close();
    // Pairs with the ON_CONNECT that publish() fired for this sink. Connectors without a sink fire
    // nothing here.
    gone.events.fire(ON_DISCONNECT);
    try {
      PortableServer::ObjectId_var oid = m_runtime.poa()->servant_to_id(gone.sink);
      m_runtime.poa()->deactivate_object(oid);
    } catch (const CORBA::Exception&) {
      // Not active any more.
    }
    gone.sink->_remove_ref();
  }
  RTM_LOG(m_runtime.logger(), INFO, fullName() << ": connector " << id << " disconnected");
}

// Results are ignored: disconnectLocked removes the local entry even when no peer answers.
void PortServant::closeAll() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Connector& c : m_connectors) ids.push_back(c.profile.connector_id.in());
  }
  for (const std::string& id : ids) disconnectLocked(id);
  if (m_port.direction() == PORT_IN)
    static_cast<InPortBase&>(m_port).closeBuffer();  // wakes writers blocked on a full buffer
}

// --- the dead-peer sweep ------------------------------------------------------------

std::vector<std::string> PortServant::deadConnectors() {
  // Works on a copy, so that waiting for silent peers does not hold m_mutex. The sink and source
  // in the copies carry no reference of their own and must not be used here.
  std::vector<Connector> connectors;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connectors = m_connectors;
  }
  // Filled for out-ports only; the port's own list shows which connections it still serves.
  std::vector<std::string> live;
  if (m_port.direction() == PORT_OUT)
    for (const PortConnection& c : static_cast<OutPortBase&>(m_port).connectors())
      live.push_back(c.info.id);
  std::vector<std::string> dead;
  for (const Connector& c : connectors) {
    const std::string id = c.profile.connector_id.in();
    // An out-port's connection that lost its reader is gone already.
    bool gone =
        m_port.direction() == PORT_OUT && std::find(live.begin(), live.end(), id) == live.end();
    bool others = false;
    // One lost port is enough to give up the connector, so the loop stops at the first.
    for (CORBA::ULong i = 0; !gone && i < c.profile.ports.length(); ++i) {
      PortService_ptr port = c.profile.ports[i];
      if (CORBA::is_nil(port) || port->_is_equivalent(m_reference)) continue;
      others = true;
      if (PortServant* local = m_runtime.findLocalPort(port)) {
        // A port found in this process counts as alive; just the reference from findLocalPort has
        // to be given back.
        local->_remove_ref();
        continue;
      }
      try {
        PortService_var peer =
            withTimeout(RTC::PortService::_duplicate(port), kLivenessCallTimeoutMs);
        // A server that is running but no longer has the object answers true; one that cannot be
        // reached throws, and isGone() decides.
        gone = peer->_non_existent();
      } catch (const CORBA::SystemException& e) {
        gone = isGone(e);  // a peer that is merely slow keeps its connection
      }
    }
    // A connector with no other port is one that a peer opened and left.
    if (gone || !others) dead.push_back(id);
  }
  return dead;
}

void PortServant::sweep() {
  for (const std::string& id : deadConnectors()) {
    RTM_LOG(m_runtime.logger(), INFO,
            fullName() << ": connector " << id << " dropped: its peer is gone");
    // The other ports of the connector hear of it where they still can.
    PortServiceList ports;
    {
      // Copied before drop() erases the entry, because the list is needed to tell the others.
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const Connector& c : m_connectors)
        if (id == c.profile.connector_id.in()) ports = c.profile.ports;
    }
    drop(id);
    // Each port is told separately, since the chain could be broken at the one that died. A port
    // that already heard of it from another answers with an error, which is ignored.
    for (CORBA::ULong i = 0; i < ports.length(); ++i) {
      if (CORBA::is_nil(ports[i]) || ports[i]->_is_equivalent(m_reference)) continue;
      ReturnCode_t code;
      try {
        PortService_var peer =
            withTimeout(RTC::PortService::_duplicate(ports[i]), kLivenessCallTimeoutMs);
        // Asking first with the short timeout avoids the longer wait of a control call on a dead
        // peer.
        if (!peer->_non_existent()) chainDisconnect(peer, id.c_str(), code);
      } catch (const CORBA::SystemException&) {
      }
    }
  }
}

// --- profiles ------------------------------------------------------------------------

ConnectorProfileList PortServant::connectorProfiles() {
  // Connections made in process by the configuration, seen from either
  // end: the out-port that feeds, the in-port that is fed.
  struct InProcess {
    PortConnection info;
    std::string name;
    PortService_var writer, reader;
  };
  // What has to be asked of the runtime and other ports is gathered before m_mutex is taken below.
  std::vector<InProcess> inProcess;
  if (m_port.direction() == PORT_OUT) {
    const std::vector<ServantHost::LocalPort> local = m_runtime.localPorts(m_owner.get());
    for (const PortConnection& info : static_cast<OutPortBase&>(m_port).connectors()) {
      // No reader means that the samples leave the process; such a connection is listed from
      // m_connectors.
      if (!info.reader) continue;
      InProcess link{info, "in process to " + info.peer, RTC::PortService::_duplicate(m_reference),
                     RTC::PortService::_nil()};
      // If the reader is among the ports served to other processes, its full name and reference
      // replace the defaults set above.
      for (const ServantHost::LocalPort& p : local)
        if (p.port == info.reader) {
          link.name = "in process to " + p.name;
          link.reader = RTC::PortService::_duplicate(p.reference);
        }
      inProcess.push_back(link);
    }
  } else {
    // An in-port does not know its writers, so the out-ports are searched for connections that
    // feed this one.
    for (const ServantHost::LocalPort& p : m_runtime.localPorts(m_owner.get()))
      for (const PortConnection& info : p.feeds)
        if (info.reader == &m_port)
          inProcess.push_back(InProcess{info, "in process from " + p.name,
                                        RTC::PortService::_duplicate(p.reference),
                                        RTC::PortService::_duplicate(m_reference)});
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  ConnectorProfileList list;
  for (const Connector& c : m_connectors) {
    const CORBA::ULong i = list.length();
    list.length(i + 1);
    list[i] = c.profile;
  }
  for (const InProcess& link : inProcess) {
    // Two ports of one process joined through connect() show up both in m_connectors and as an
    // in-process link. The stored profile wins and the id is listed once.
    bool known = false;
    for (const Connector& c : m_connectors)
      known = known || link.info.info.id == c.profile.connector_id.in();
    if (known) continue;
    const CORBA::ULong i = list.length();
    list.length(i + 1);
    list[i].name = link.name.c_str();
    list[i].connector_id = link.info.info.id.c_str();
    // The writer first, as in a connection made with connect(); a reader
    // that is not reachable from other processes is left out.
    list[i].ports.length(CORBA::is_nil(link.reader) ? 1 : 2);
    // The sequence element takes over the reference assigned to it, so link keeps its own by
    // handing out a duplicate.
    list[i].ports[0] = RTC::PortService::_duplicate(link.writer);
    if (!CORBA::is_nil(link.reader)) list[i].ports[1] = RTC::PortService::_duplicate(link.reader);
    list[i].properties = toNameValues(link.info.properties);
  }
  return list;
}

// Sweeps first, so that the profile does not list connectors whose peers have gone.
PortProfile PortServant::profile() {
  sweep();
  return profileLocked();
}

// Builds the profile without a sweep and so without calls to remote peers. m_mutex must not be
// held, because connectorProfiles() locks it.
PortProfile PortServant::profileLocked() {
  PortProfile profile;
  profile.name = fullName().c_str();
  profile.port_ref = RTC::PortService::_duplicate(m_reference);
  profile.connector_profiles = connectorProfiles();
  profile.owner = RTObject::_duplicate(m_owner->reference);
  // A service port describes its interfaces and returns here; the dataport keys below apply to
  // data ports.
  if (m_service) {
    profile.interfaces = m_service->getInterfaceProfiles();
    appendString(profile.properties, "port.port_type", "CorbaPort");
    return profile;
  }
  const bool in = m_port.direction() == PORT_IN;
  appendString(profile.properties, "port.port_type", in ? "DataInPort" : "DataOutPort");
  appendString(profile.properties, "dataport.data_type", m_port.dataType());
  appendString(profile.properties, "dataport.subscription_type", in ? "Any" : "flush,new,periodic");
  if (!in) {
    // The last sample written, in an Any whose type code describes the
    // type in full: what a tool needs to show samples of any type.
    const CORBA::ULong i = profile.properties.length();
    profile.properties.length(i + 1);
    profile.properties[i].name = "dataport.data_value";
    // Written straight into the new entry's Any, so the sample is not copied through a temporary.
    static_cast<const OutPortBase&>(m_port).lastSample(profile.properties[i].value);
  }
  appendString(profile.properties, "dataport.dataflow_type", "push,pull");
  appendString(profile.properties, "dataport.interface_type", "corba_cdr");
  return profile;
}

// The caller owns the returned profile; for a remote request the ORB frees it after sending the
// reply.
PortProfile* PortServant::get_port_profile() {
  ComponentUse use(*m_owner);
  return new PortProfile(profile());
}

ConnectorProfileList* PortServant::get_connector_profiles() {
  ComponentUse use(*m_owner);
  sweep();
  return new ConnectorProfileList(connectorProfiles());
}

// Searches the stored connectors alone, without a sweep and without the in-process links that
// get_connector_profiles() adds. An unknown id gives an empty profile, because a null pointer is
// not a valid CORBA result.
ConnectorProfile* PortServant::get_connector_profile(const char* connector_id) {
  ComponentUse use(*m_owner);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Connector& c : m_connectors)
    if (std::string(connector_id) == c.profile.connector_id.in())
      return new ConnectorProfile(c.profile);
  return new ConnectorProfile;
}

}  // namespace RTC
