/*
 * Joins an out-port to an in-port, in this process or another, and answers the CORBA calls by
 * which other processes inspect and control a component. For a remote reader, connectOutPort
 * checks the port and its type, then calls the reader's attach, which creates a DataSinkServant;
 * samples then reach the in-port through that servant's put. Both sides keep their books in the
 * component's RemoteComponent entry: peers for connections going out, sinks for those coming in,
 * both under the entry's mutex. A sink enters the list at the end of attach and leaves it in
 * removeSink, reached from release or from dropDeadWriters.
 */
#include "ComponentServant.h"

#include <coil/stringutil.h>
#include <rtm/ExecutionContext.h>
#include <rtm/detail/Logger.h>
#include <rtm/RTObject.h>

#include <algorithm>

namespace RTC {

namespace {

// Calls that set a connection up or look at a peer; a peer that takes
// longer is hung.
const CORBA::ULong kControlCallTimeoutMs = 5000;
// Set on each sink's reference to its writer, so it bounds the _non_existent() probe in
// dropDeadWriters: a hung writer holds up an attach for about a second, not five.
const CORBA::ULong kLivenessCallTimeoutMs = 1000;
// Comes to 100 ms in callTimeoutMs, and applies when neither timeout property is set.
const double kDefaultCallTimeout = 0.1;  // seconds, for each sample

std::string join(const std::vector<std::string>& items) {
  std::string text;
  // The separator goes in front of an item once there is text before it: "a" and "b" give "a, b".
  // An empty list reads "none", so error messages never end in an empty pair of brackets.
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text.empty() ? "none" : text;
}

std::string portNames(const RTObject_impl& comp) {
  std::vector<std::string> names;
  for (const PortBase* port : comp.ports()) names.push_back(port->getName());
  return join(names);
}

std::string portLabel(const RTObject_impl& comp, const std::string& port) {
  // Gives "Reader0.in" for port "in" of component "Reader0".
  return std::string(comp.getInstanceName()) + "." + port;
}

// The known names come in already joined, because they have two sources: portNames for a component
// of this process, the PortInfo list for a remote one.
RTM::NotFound noSuchPort(const std::string& component, const std::string& port,
                         const std::string& known) {
  return RTM::NotFound((component + " has no port " + port + " (ports: " + known + ")").c_str());
}

RTM::Refused typesDiffer(const std::string& writer, const std::string& writerType,
                         const std::string& reader, const std::string& readerType) {
  return RTM::Refused(("data types differ: " + writer + " carries " + writerType + ", " + reader +
                       " carries " + readerType)
                          .c_str());
}

// dataport.call_timeout (or call_timeout): seconds a put may take before the
// writer gives the sample up; 0 waits as long as it takes.
CORBA::ULong callTimeoutMs(const coil::Properties& properties) {
  // The prefixed name wins; the short one is read only when the prefixed one is empty.
  std::string text = properties.getProperty("dataport.call_timeout");
  if (text.empty()) text = properties.getProperty("call_timeout");
  double seconds = kDefaultCallTimeout;
  // Written as !(seconds >= 0) so that NaN is refused along with negative numbers. The upper bound
  // keeps the conversion below in range: 4.0e6 s is 4,000,000,000 ms, and a 32-bit ULong ends at
  // 4,294,967,295.
  if (!text.empty() &&
      (!coil::stringTo(seconds, text.c_str()) || !(seconds >= 0) || seconds > 4.0e6))
    throw RTM::Refused(("call_timeout must be a number of seconds, not '" + text + "'").c_str());
  // Rounds to the nearest millisecond: 0.0126 s gives 12.6 + 0.5 = 13.1, so 13.
  const CORBA::ULong ms = static_cast<CORBA::ULong>(seconds * 1000.0 + 0.5);
  // A tiny timeout must not turn into 0, which has a meaning of its own: 0.0002 s gives 0.2 + 0.5
  // = 0.7, cut to 0, and is raised to 1 ms.
  return seconds > 0 && ms == 0 ? 1 : ms;
}

// CORBA::TIMEOUT is not among the three, so a peer that exceeds the call timeout with that
// exception does not count as gone.
bool isGone(const CORBA::SystemException& e) {
  return dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr ||
         dynamic_cast<const CORBA::COMM_FAILURE*>(&e) != nullptr ||
         dynamic_cast<const CORBA::OBJECT_NOT_EXIST*>(&e) != nullptr;
}

// Connector ids are "<port>#<n>".
bool belongsTo(const std::string& connectorId, const OutPortBase& out) {
  // The "#" is part of the comparison, so port "out" claims "out#3" but not "out2#3". An id
  // shorter than the prefix compares unequal.
  const std::string prefix = std::string(out.getName()) + "#";
  return connectorId.compare(0, prefix.size(), prefix) == 0;
}

// Forgets the peers of the port's connections that the port has dropped
// (their readers being gone). With the writer's mutex held.
void forgetDropped(RemoteComponent& writer, const OutPortBase& out) {
  // Takes the ids the port still has, then erases this port's entries that are not among them.
  // Entries of the component's other ports stay, since their ids would be missing from this list
  // too.
  std::vector<std::string> current;
  for (const ConnectorProfile& profile : out.connectors()) current.push_back(profile.id);
  for (auto it = writer.peers.begin(); it != writer.peers.end();) {
    if (belongsTo(it->first, out) &&
        std::find(current.begin(), current.end(), it->first) == current.end())
      it = writer.peers.erase(it);
    else
      ++it;
  }
}

// Records who is at the other end of a new connection, for disconnect to match against later.
// Stale entries go first, so the map does not keep growing as readers come and go. Takes the
// writer's mutex itself; the caller must not hold it.
void remember(RemoteComponent& writer, const OutPortBase& out, const std::string& id,
              RTM::ComponentControl_ptr peer, const std::string& peerPort) {
  // The mutex is not recursive, and forgetDropped relies on it being held here.
  std::lock_guard<std::mutex> lock(writer.mutex);
  forgetDropped(writer, out);
  writer.peers[id] = RemoteComponent::Peer{RTM::ComponentControl::_duplicate(peer), peerPort};
}

}  // namespace

// --- connect ---------------------------------------------------------------

std::string connectOutPort(CorbaRuntime& runtime, const std::shared_ptr<RemoteComponent>& writer,
                           OutPortBase& out, RTM::ComponentControl_ptr peer,
                           const std::string& peerPort, const coil::Properties& properties) {
  // Both paths end in remember and return the connector's id; every refusal is thrown as NotFound
  // or Refused with a text naming the ends concerned.
  const std::string writerLabel = portLabel(writer->comp, out.getName());
  if (CORBA::is_nil(peer)) throw RTM::Refused("no peer component given");
  // Parsed before the paths part, so a bad call_timeout is refused for an in-process connection as
  // well, although only the remote path uses the value.
  const CORBA::ULong timeoutMs = callTimeoutMs(properties);

  if (std::shared_ptr<RemoteComponent> local = runtime.findLocal(peer)) {
    // Both ends in this process: the in-process connector, no ORB in between.
    std::unique_ptr<ComponentUse> use;
    // ComponentServant::connect already holds a ComponentUse on the writer, so a component
    // connected to itself does not take a second one here.
    if (local != writer) use.reset(new ComponentUse(*local));
    PortBase* port = local->comp.findPort(peerPort);
    if (port == nullptr)
      throw noSuchPort(local->comp.getInstanceName(), peerPort, portNames(local->comp));
    // This check is what makes the static_cast to InPortBase below valid.
    if (port->direction() != PORT_IN)
      throw RTM::Refused((portLabel(local->comp, peerPort) + " is an out-port").c_str());
    std::string error, id;
    if (!out.connect(*static_cast<InPortBase*>(port), properties, error, &id))
      throw RTM::Refused(error.c_str());
    remember(*writer, out, id, peer, peerPort);
    RTM_LOG(
        runtime.logger(), INFO,
        "connected " << writerLabel << " to " << portLabel(local->comp, peerPort) << " in-process");
    return id;
  }

  RTM::ComponentControl_var reader = RTM::ComponentControl::_duplicate(peer);
  // The calls below run while the caller waits, so each is bounded; a peer that hangs ends in the
  // SystemException handler.
  omniORB::setClientCallTimeout(reader, kControlCallTimeoutMs);
  // Stands in for the name if instanceName() itself fails, so that the handler's message still
  // reads as a sentence.
  std::string readerName = "the peer component";
  try {
    CORBA::String_var name = reader->instanceName();
    readerName = name.in();
    const std::string readerLabel = readerName + "." + peerPort;
    RTM::PortInfoSeq_var ports = reader->getPorts();
    // Points into the sequence owned by ports, which therefore has to outlive every use of info.
    const RTM::PortInfo* info = nullptr;
    std::vector<std::string> known;
    for (CORBA::ULong i = 0; i < ports->length(); ++i) {
      known.push_back(ports[i].name.in());
      if (peerPort == ports[i].name.in()) info = &ports[i];
    }
    if (info == nullptr) throw noSuchPort(readerName, peerPort, join(known));
    if (info->direction != RTM::PORT_IN)
      throw RTM::Refused((readerLabel + " is an out-port").c_str());
    if (std::string(info->dataType.in()) != out.dataType())
      throw typesDiffer(writerLabel, out.dataType(), readerLabel, info->dataType.in());
    // Everything that can be checked from this side is checked before attach, so a refusal up to
    // here leaves no sink behind in the reader's process.
    const RemoteDataType* type = findRemoteDataType(out.dataType());
    if (type == nullptr)
      throw RTM::Refused((std::string(out.dataType()) + " cannot cross processes").c_str());

    // The reader keeps this reference to find out later whether the writer's process still exists
    // (dropDeadWriters).
    RTM::ComponentControl_var self = runtime.reference(*writer);
    RTM::DataSink_var sink = reader->attach(peerPort.c_str(), out.dataType(), toNVList(properties),
                                            self, writerLabel.c_str());
    // The sink carries samples, so it gets the connection's own call timeout in place of the
    // control one.
    omniORB::setClientCallTimeout(sink, timeoutMs);
    const std::string id = type->addConnector(out, sink, properties, readerLabel,
                                              writerLabel + " -> " + readerLabel, runtime.logger());
    remember(*writer, out, id, peer, peerPort);
    RTM_LOG(runtime.logger(), INFO, "connected " << writerLabel << " to " << readerLabel);
    return id;
  } catch (const CORBA::SystemException& e) {
    // Only system exceptions are translated. NotFound and Refused, thrown above or by the reader's
    // attach, are user exceptions and pass through with their own text.
    throw RTM::Refused((readerName + " does not answer (" + e._name() + ")").c_str());
  }
}

// Taking the sink off the list decides who tears it down: when release and dropDeadWriters meet on
// the same sink, one finds it and the other gets false, so the list's reference is given back
// once. Without a reference of its own, the caller must not touch the sink afterwards.
bool removeSink(CorbaRuntime& runtime, RemoteComponent& entry, DataSinkServant* sink) {
  {
    std::lock_guard<std::mutex> lock(entry.mutex);
    auto it = std::find(entry.sinks.begin(), entry.sinks.end(), sink);
    if (it == entry.sinks.end()) return false;
    entry.sinks.erase(it);
  }
  // Done after the mutex is released, so detaching from the port and the POA calls do not run
  // under it.
  sink->close();
  try {
    PortableServer::ObjectId_var id = runtime.poa()->servant_to_id(sink);
    runtime.poa()->deactivate_object(id);
  } catch (const CORBA::Exception&) {
    // Not active any more: nothing to undo.
  }
  sink->_remove_ref();  // the list's reference
  return true;
}

// --- the sink --------------------------------------------------------------

DataSinkServant::DataSinkServant(CorbaRuntime& runtime,
                                 const std::shared_ptr<RemoteComponent>& owner, InPortBase& port,
                                 const RemoteDataType& type, const BufferPolicy& policy,
                                 const std::string& id, const std::string& writer,
                                 RTM::ComponentControl_ptr writerReference)
    : m_runtime(runtime),
      m_owner(owner),
      m_port(port),
      m_type(type),
      m_policy(policy),
      m_id(id),
      m_writer(writer),
      m_writerReference(RTM::ComponentControl::_duplicate(writerReference)),
      m_closed(false) {
  // A writer may pass a nil reference; its sink then works as usual but is skipped by
  // dropDeadWriters.
  if (!CORBA::is_nil(m_writerReference))
    omniORB::setClientCallTimeout(m_writerReference, kLivenessCallTimeoutMs);
  // Paired with the detach in close(); the port has this connection from construction on, before
  // the servant is activated.
  m_type.attach(m_port, m_policy);
}

// The guard is taken shared, so puts from several writers can run side by side, while anyone
// taking it exclusively waits for those in progress. The two flags are read under it: a sample for
// a finished component or a closed sink is answered with PUT_CLOSED and does not reach the port.
RTM::PutStatus DataSinkServant::put(const RTM::OctetSeq& sample, CORBA::Boolean littleEndian) {
  std::shared_lock<std::shared_mutex> lock(m_owner->guard);
  if (!m_owner->alive || m_closed) return RTM::PUT_CLOSED;
  return m_port.putEncoded(sample.get_buffer(), sample.length(), littleEndian, m_policy.fullPolicy,
                           m_policy.writeTimeout)
             ? RTM::PUT_OK
             : RTM::PUT_REFUSED;
}

// removeSink's result is ignored on purpose of the protocol: a sink that is already off the list
// needs nothing more.
void DataSinkServant::release() {
  ComponentUse use(*m_owner);
  removeSink(m_runtime, *m_owner, this);
}

void DataSinkServant::close() {
  // The exchange lets one caller through, so the port is detached once however often close() runs.
  if (!m_closed.exchange(true)) m_type.detach(m_port);
}

// --- the control servant -----------------------------------------------------

ComponentServant::ComponentServant(CorbaRuntime& runtime,
                                   const std::shared_ptr<RemoteComponent>& entry)
    : m_runtime(runtime), m_entry(entry) {}

// The result is a copy because the CORBA mapping hands ownership of a returned string to the
// caller, and the ORB frees it after sending. The other char* operations here follow the same
// rule.
char* ComponentServant::instanceName() {
  ComponentUse use(*m_entry);
  return CORBA::string_dup(m_entry->comp.getInstanceName());
}

char* ComponentServant::typeName() {
  ComponentUse use(*m_entry);
  return CORBA::string_dup(m_entry->comp.getTypeName());
}

RTM::LifeCycleState ComponentServant::getState() {
  ComponentUse use(*m_entry);
  switch (m_entry->comp.getState()) {
    case INACTIVE_STATE:
      return RTM::INACTIVE_STATE;
    case ACTIVE_STATE:
      return RTM::ACTIVE_STATE;
    case ERROR_STATE:
      return RTM::ERROR_STATE;
    // Any state other than the three above is reported as created.
    default:
      return RTM::CREATED_STATE;
  }
}

RTM::PortInfoSeq* ComponentServant::getPorts() {
  ComponentUse use(*m_entry);
  const std::vector<PortBase*>& ports = m_entry->comp.ports();
  RTM::PortInfoSeq_var list = new RTM::PortInfoSeq;
  list->length(static_cast<CORBA::ULong>(ports.size()));
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    PortBase* port = ports[i];
    RTM::PortInfo& info = list[i];
    info.name = port->getName();
    info.direction = port->direction() == PORT_IN ? RTM::PORT_IN : RTM::PORT_OUT;
    info.dataType = port->dataType();
    info.connectionCount = port->connectionCount();
    info.rejectedSamples = 0;
    // Grows the connector list by one entry per call; assigning a const char* to a CORBA string
    // member copies it.
    auto add = [&info](const std::string& id, const std::string& peer) {
      const CORBA::ULong n = info.connectors.length();
      info.connectors.length(n + 1);
      info.connectors[n].id = id.c_str();
      info.connectors[n].peer = peer.c_str();
    };
    // An out-port knows its own connectors. An in-port's list is built from the sinks, so it shows
    // connections made through attach; the in-process ones from connectOutPort create no sink and
    // are not listed.
    if (port->direction() == PORT_OUT) {
      for (const ConnectorProfile& profile : static_cast<OutPortBase*>(port)->connectors())
        add(profile.id, profile.peer);
    } else {
      info.rejectedSamples =
          static_cast<CORBA::ULong>(static_cast<InPortBase*>(port)->rejectedSamples());
      std::lock_guard<std::mutex> lock(m_entry->mutex);
      for (const DataSinkServant* sink : m_entry->sinks)
        if (&sink->port() == port) add(sink->id(), sink->writer());
    }
  }
  // Gives the sequence up to the caller; until then the _var frees it if something above throws.
  return list._retn();
}

// The reference is to the component's own port, so callers take their ComponentUse first and keep
// it while they use the port.
OutPortBase& ComponentServant::outPort(const char* name) {
  PortBase* port = m_entry->comp.findPort(name);
  if (port == nullptr)
    throw noSuchPort(m_entry->comp.getInstanceName(), name, portNames(m_entry->comp));
  if (port->direction() != PORT_OUT)
    throw RTM::Refused((portLabel(m_entry->comp, name) +
                        " is an in-port; connections belong to the out-port's side")
                           .c_str());
  return *static_cast<OutPortBase*>(port);
}

char* ComponentServant::connect(const char* port, RTM::ComponentControl_ptr peer,
                                const char* peerPort, const RTM::NVList& properties) {
  ComponentUse use(*m_entry);
  OutPortBase& out = outPort(port);
  // string_dup copies before the temporary string behind c_str() ends with this statement.
  return CORBA::string_dup(
      connectOutPort(m_runtime, m_entry, out, peer, peerPort, toProperties(properties)).c_str());
}

// Removes each connection from this port to the given peer and peer port, and returns how many the
// port really dropped. No match gives 0, not an exception, unlike disconnectById.
CORBA::Long ComponentServant::disconnect(const char* port, RTM::ComponentControl_ptr peer,
                                         const char* peerPort) {
  ComponentUse use(*m_entry);
  OutPortBase& out = outPort(port);
  // The ids are collected first and acted on later, so out.disconnect runs without the mutex and
  // the erasing below does not disturb the loop over the map.
  std::vector<std::string> matching;
  {
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    forgetDropped(*m_entry, out);
    for (const auto& connection : m_entry->peers)
      if (belongsTo(connection.first, out) && connection.second.port == peerPort &&
          connection.second.component->_is_equivalent(peer))
        matching.push_back(connection.first);
  }
  CORBA::Long removed = 0;
  for (const std::string& id : matching) {
    // Counted only when the port still had the connector; the peer entry goes either way.
    if (out.disconnect(id)) ++removed;
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    m_entry->peers.erase(id);
  }
  return removed;
}

void ComponentServant::disconnectById(const char* port, const char* connectorId) {
  ComponentUse use(*m_entry);
  OutPortBase& out = outPort(port);
  // Tried first, so the list of existing ids is built only for the error message.
  if (!out.disconnect(connectorId)) {
    std::vector<std::string> ids;
    for (const ConnectorProfile& profile : out.connectors()) ids.push_back(profile.id);
    throw RTM::NotFound((portLabel(m_entry->comp, port) + " has no connector " + connectorId +
                         " (connectors: " + join(ids) + ")")
                            .c_str());
  }
  std::lock_guard<std::mutex> lock(m_entry->mutex);
  m_entry->peers.erase(connectorId);
}

// Works in two passes: collect this port's sinks under the mutex, then probe their writers without
// it. The probes are remote calls of up to a second each, so three hung writers can take about
// three seconds, and removeSink locks the same mutex, which would deadlock if it were still held.
void ComponentServant::dropDeadWriters(const std::string& portName) {
  std::vector<std::pair<DataSinkServant*, RTM::ComponentControl_var> > candidates;
  {
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    for (DataSinkServant* sink : m_entry->sinks) {
      if (portName != sink->port().getName() || CORBA::is_nil(sink->writerReference())) continue;
      // Keeps the servant alive once the mutex is released, even if its writer calls release
      // meanwhile; the matching _remove_ref ends the second pass.
      sink->_add_ref();
      candidates.emplace_back(sink, RTM::ComponentControl::_duplicate(sink->writerReference()));
    }
  }
  for (auto& candidate : candidates) {
    bool gone = false;
    try {
      gone = candidate.second->_non_existent();
    } catch (const CORBA::SystemException& e) {
      gone = isGone(e);  // a writer that is merely slow keeps its connection
    }
    // Logged only if this call did the removing. writer() can still be read after removeSink
    // because of the reference added above.
    if (gone && removeSink(m_runtime, *m_entry, candidate.first))
      RTM_LOG(m_runtime.logger(), INFO,
              portLabel(m_entry->comp, portName)
                  << ": dropped the connection from " << candidate.first->writer()
                  << ", whose process is gone");
    candidate.first->_remove_ref();
  }
}

RTM::DataSink_ptr ComponentServant::attach(const char* port, const char* dataType,
                                           const RTM::NVList& properties,
                                           RTM::ComponentControl_ptr writer,
                                           const char* writerPort) {
  // The checks of connectOutPort are repeated on this side, since a caller elsewhere may not have
  // made them; nothing is created until all of them have passed.
  ComponentUse use(*m_entry);
  RTObject_impl& comp = m_entry->comp;
  PortBase* found = comp.findPort(port);
  if (found == nullptr) throw noSuchPort(comp.getInstanceName(), port, portNames(comp));
  const std::string label = portLabel(comp, port);
  if (found->direction() != PORT_IN) throw RTM::Refused((label + " is an out-port").c_str());
  if (std::string(dataType) != found->dataType())
    throw typesDiffer(writerPort, dataType, label, found->dataType());
  const RemoteDataType* type = findRemoteDataType(found->dataType());
  if (type == nullptr)
    throw RTM::Refused((std::string(found->dataType()) + " cannot cross processes").c_str());
  BufferPolicy policy;
  std::string error;
  if (!parseBufferPolicy(toProperties(properties), policy, error))
    throw RTM::Refused((label + ": " + error).c_str());

  // Clears out connections of vanished writers before adding one, so that a writer restarted after
  // a crash does not leave its old connection beside the new.
  dropDeadWriters(port);
  std::string id;
  {
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    // The counter belongs to the component, not the port, so numbers may skip within a port: from
    // 4, "in" gets "in#4" and a following attach to "img" gets "img#5". Incremented under the
    // mutex, so two attaches at once get different ids.
    id = std::string(port) + "#" + std::to_string(m_entry->nextSinkId++);
  }
  DataSinkServant* sink = new DataSinkServant(m_runtime, m_entry, *static_cast<InPortBase*>(found),
                                              *type, policy, id, writerPort, writer);
  // The POA holds a reference of its own while the servant is active, apart from the first one,
  // which goes to the sinks list and is given back by removeSink.
  PortableServer::ObjectId_var oid = m_runtime.poa()->activate_object(sink);
  RTM::DataSink_var reference = sink->_this();
  {
    std::lock_guard<std::mutex> lock(m_entry->mutex);
    m_entry->sinks.push_back(sink);  // takes over the servant's first reference
  }
  RTM_LOG(m_runtime.logger(), INFO, "remote connection " << writerPort << " -> " << label);
  return reference._retn();
}

namespace {

// Both enumerations list the codes in the same order.
RTM::ReturnCode toIdl(ReturnCode_t code) { return static_cast<RTM::ReturnCode>(code); }

}  // namespace

// Acts through the component's execution context 0, as deactivate and reset do; a component
// without one gets PRECONDITION_NOT_MET.
RTM::ReturnCode ComponentServant::activate() {
  ComponentUse use(*m_entry);
  ExecutionContextBase* context = m_entry->comp.getExecutionContext(0);
  return context ? toIdl(context->activateComponent(&m_entry->comp)) : RTM::PRECONDITION_NOT_MET;
}

RTM::ReturnCode ComponentServant::deactivate() {
  ComponentUse use(*m_entry);
  ExecutionContextBase* context = m_entry->comp.getExecutionContext(0);
  return context ? toIdl(context->deactivateComponent(&m_entry->comp)) : RTM::PRECONDITION_NOT_MET;
}

RTM::ReturnCode ComponentServant::reset() {
  ComponentUse use(*m_entry);
  ExecutionContextBase* context = m_entry->comp.getExecutionContext(0);
  return context ? toIdl(context->resetComponent(&m_entry->comp)) : RTM::PRECONDITION_NOT_MET;
}

char* ComponentServant::activeConfigurationSet() {
  ComponentUse use(*m_entry);
  return CORBA::string_dup(m_entry->comp.configuration().activeSet().c_str());
}

RTM::NVList* ComponentServant::getConfiguration() {
  ComponentUse use(*m_entry);
  ConfigAdmin& config = m_entry->comp.configuration();
  const std::vector<std::string> names = config.parameterNames();
  RTM::NVList_var list = new RTM::NVList;
  list->length(static_cast<CORBA::ULong>(names.size()));
  for (CORBA::ULong i = 0; i < list->length(); ++i) {
    // Fresh for each parameter, so if a lookup fails the value of the previous one is not sent
    // under this name.
    std::string value;
    config.getParameter(names[i], value);
    list[i].name = names[i].c_str();
    list[i].value = value.c_str();
  }
  return list._retn();
}

char* ComponentServant::getParameter(const char* name) {
  ComponentUse use(*m_entry);
  ConfigAdmin& config = m_entry->comp.configuration();
  const std::vector<std::string> names = config.parameterNames();
  std::string value;
  // NotFound needs both a failed lookup and a name missing from the list; a listed parameter whose
  // lookup fails is answered with what value then holds.
  if (!config.getParameter(name, value) &&
      std::find(names.begin(), names.end(), name) == names.end())
    throw RTM::NotFound((std::string(m_entry->comp.getInstanceName()) + " has no parameter " +
                         name + " (parameters: " + join(names) + ")")
                            .c_str());
  return CORBA::string_dup(value.c_str());
}

void ComponentServant::setParameter(const char* name, const char* value) {
  ComponentUse use(*m_entry);
  ConfigAdmin& config = m_entry->comp.configuration();
  const std::vector<std::string> names = config.parameterNames();
  // Checked before setting, so the caller can tell an unknown name (NotFound) from a setting that
  // was turned down (Refused).
  if (std::find(names.begin(), names.end(), name) == names.end())
    throw RTM::NotFound((std::string(m_entry->comp.getInstanceName()) + " has no parameter " +
                         name + " (parameters: " + join(names) + ")")
                            .c_str());
  if (!config.setParameter(name, value))
    throw RTM::Refused((std::string("cannot set ") + name).c_str());
}

}  // namespace RTC
