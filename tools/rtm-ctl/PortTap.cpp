/*
 * Receives the samples of another process's out-port by acting as an in-port. attach asks the
 * out-port to connect; during that call notify_connect runs on Port and adds Sink's reference to
 * the profile, and the writer then delivers samples to Sink::put, which turns them into text for
 * the callback. Port and Sink are servants called on ORB threads and share the PortTap's state:
 * m_mutex guards the profile and id, and the flags are atomic. Disconnecting also goes through the
 * out-port, which calls notify_disconnect here in turn.
 */
#include "PortTap.h"

#include <rtm/RTC.h>

#include "NameValueList.h"
#include "SampleText.h"

namespace rtmctl {

namespace {

// Far above any sample the runtime's ports send; what is larger is refused
// before it is decoded.
const std::size_t kMaxSample = 1 << 20;

}  // namespace

class PortTap::Port : public POA_RTC::PortService {
 public:
  explicit Port(PortTap& tap) : m_tap(tap) {}

  RTC::PortProfile* get_port_profile() override {
    RTC::PortProfile_var profile = new RTC::PortProfile;
    profile->name = m_tap.m_name.c_str();
    profile->port_ref = RTC::PortService::_duplicate(m_tap.m_portRef);
    // Nil because the port belongs to no component.
    profile->owner = RTC::RTObject::_nil();
    {
      // Held only while the stored profile is copied, since notify_connect may be replacing it on
      // another thread.
      std::lock_guard<std::mutex> lock(m_tap.m_mutex);
      if (m_tap.m_connected) {
        profile->connector_profiles.length(1);
        profile->connector_profiles[0] = m_tap.m_profile;
      }
    }
    append(profile->properties, "port.port_type", "DataInPort");
    append(profile->properties, "dataport.data_type", m_tap.m_dataType);
    append(profile->properties, "dataport.subscription_type", "Any");
    append(profile->properties, "dataport.dataflow_type", "push");
    append(profile->properties, "dataport.interface_type", "corba_cdr");
    return profile._retn();
  }

  RTC::ConnectorProfileList* get_connector_profiles() override {
    RTC::ConnectorProfileList_var list = new RTC::ConnectorProfileList;
    std::lock_guard<std::mutex> lock(m_tap.m_mutex);
    if (m_tap.m_connected) {
      list->length(1);
      list[0] = m_tap.m_profile;
    }
    return list._retn();
  }

  // An unknown id gets an empty profile, because a CORBA operation may not return a null pointer
  // for a struct.
  RTC::ConnectorProfile* get_connector_profile(const char* id) override {
    std::lock_guard<std::mutex> lock(m_tap.m_mutex);
    if (m_tap.m_connected && m_tap.m_connectorId == id)
      return new RTC::ConnectorProfile(m_tap.m_profile);
    return new RTC::ConnectorProfile;
  }

  // The tap makes its one connection itself.
  RTC::ReturnCode_t connect(RTC::ConnectorProfile&) override { return RTC::UNSUPPORTED; }

  RTC::ReturnCode_t disconnect(const char* id) override {
    // Works on a copy of the id so that the mutex is free during the remote call: the writer calls
    // notify_disconnect here before it returns, and that takes the same mutex.
    const std::string current = currentId();
    if (current.empty() || current != id) return RTC::BAD_PARAMETER;
    // The writer is the connector's first port: it tells this one in turn.
    try {
      return m_tap.m_out->notify_disconnect(id);
    } catch (const CORBA::SystemException&) {
      // The writer cannot be reached, so nobody will call back; the connection is ended on this
      // side directly.
      return notify_disconnect(id);
    }
  }

  RTC::ReturnCode_t disconnect_all() override {
    const std::string id = currentId();
    return id.empty() ? RTC::RTC_OK : disconnect(id.c_str());
  }

  // The profile is an in-out argument: the sink properties added here travel back to the out-port.
  // The refusals come before any change to it, so a rejected profile goes back as it came.
  RTC::ReturnCode_t notify_connect(RTC::ConnectorProfile& profile) override {
    const CORBA::ULong n = profile.ports.length();
    if (n == 0 || CORBA::is_nil(profile.ports[n - 1]) ||
        !profile.ports[n - 1]->_is_equivalent(m_tap.m_portRef))
      return RTC::BAD_PARAMETER;  // only as the last port of the tap's own connection
    const std::string id = profile.connector_id.in();
    // attach sends an empty id, so by now the connecting side must have filled one in. A second
    // connection is refused while one exists.
    if (id.empty() || m_tap.m_connected) return RTC::BAD_PARAMETER;
    const std::string type = property(profile.properties, "dataport.data_type");
    if (!type.empty() && type != m_tap.m_dataType) return RTC::BAD_PARAMETER;
    // Samples come in the order the first item names, little when absent.
    const std::string endian = property(profile.properties, "dataport.serializer.cdr.endian");
    // "big,little" gives "big"; without a comma, npos takes the whole value.
    const std::string first = endian.substr(0, endian.find(','));
    if (first != "" && first != "little" && first != "big") return RTC::UNSUPPORTED;
    m_tap.m_littleEndian = first != "big";

    CORBA::String_var ior = m_tap.m_orb->object_to_string(m_tap.m_sinkRef);
    append(profile.properties, "dataport.corba_cdr.inport_ior", ior.in());
    // The reference goes in a second time as an object, and append() writes only strings, so this
    // entry is added by hand.
    const CORBA::ULong i = profile.properties.length();
    profile.properties.length(i + 1);
    profile.properties[i].name = "dataport.corba_cdr.inport_ref";
    profile.properties[i].value <<= m_tap.m_sinkRef.in();
    std::lock_guard<std::mutex> lock(m_tap.m_mutex);
    m_tap.m_profile = profile;
    m_tap.m_connectorId = id;
    // Set after the byte order, profile and id, because put() and attach() read this flag without
    // taking the mutex.
    m_tap.m_connected = true;
    return RTC::RTC_OK;
  }

  RTC::ReturnCode_t notify_disconnect(const char* id) override {
    std::lock_guard<std::mutex> lock(m_tap.m_mutex);
    // A repeated notification is refused, as the flag is already down. The id itself is kept, so
    // connectorId() still returns the last one.
    if (!m_tap.m_connected || m_tap.m_connectorId != id) return RTC::BAD_PARAMETER;
    m_tap.m_connected = false;
    // detach() raises m_detaching before it disconnects, which is how a disconnection of the tap's
    // own is told from one by the other side.
    if (!m_tap.m_detaching) m_tap.m_endedByPeer = true;
    return RTC::RTC_OK;  // the last port of the connector: nothing to chain to
  }

 private:
  // The connection's id, empty when there is none. Calls come on ORB
  // threads while the tap connects and detaches on its own.
  std::string currentId() const {
    std::lock_guard<std::mutex> lock(m_tap.m_mutex);
    return m_tap.m_connected ? m_tap.m_connectorId : std::string();
  }

  PortTap& m_tap;
};

// Has a mutex of its own because the ORB may run several put() calls at once, and they share one
// text buffer.
class PortTap::Sink : public POA_OpenRTM::InPortCdr {
 public:
  explicit Sink(PortTap& tap) : m_tap(tap) {}

  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) override {
    // Taken before the lock, so waiting for an earlier sample does not shift the time.
    const PortTap::Clock::time_point received = PortTap::Clock::now();
    // A writer still sending after the connection went is told so, and drops it.
    if (!m_tap.m_connected) throw CORBA::OBJECT_NOT_EXIST();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The size is tested first, so an oversized sample never reaches the decoder. Both kinds of
    // refusal add to the same counter.
    if (data.length() > kMaxSample ||
        !sampleText(m_tap.m_layout, data.get_buffer(), data.length(), m_tap.m_littleEndian,
                    m_tap.m_elementNames, m_text)) {
      ++m_tap.m_refused;
      return OpenRTM::PORT_ERROR;
    }
    // Runs with the lock held: samples are handed over one at a time, and a slow callback delays
    // the next. The text is valid only during the call, as the next sample overwrites it.
    m_tap.m_onSample(m_text, received);
    return OpenRTM::PORT_OK;
  }

 private:
  PortTap& m_tap;
  std::mutex m_mutex;
  std::string m_text;  // reused: a steady stream does not allocate here
};

PortTap::PortTap(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa, const std::string& name,
                 CORBA::TypeCode_ptr type, std::vector<std::string> elementNames, OnSample onSample)
    : m_orb(CORBA::ORB::_duplicate(orb)),
      m_poa(PortableServer::POA::_duplicate(poa)),
      m_name(name),
      m_dataType(type->id()),
      m_layout(type),
      m_elementNames(std::move(elementNames)),
      m_onSample(std::move(onSample)),
      m_port(new Port(*this)),
      m_sink(new Sink(*this)) {
  // Activation waits for the constructor's body, when the members are all initialised, since calls
  // may come in on ORB threads from here on.
  m_portId = m_poa->activate_object(m_port.get());
  CORBA::Object_var port = m_poa->id_to_reference(m_portId);
  m_portRef = RTC::PortService::_narrow(port);
  m_sinkId = m_poa->activate_object(m_sink.get());
  CORBA::Object_var sink = m_poa->id_to_reference(m_sinkId);
  m_sinkRef = OpenRTM::InPortCdr::_narrow(sink);
}

PortTap::~PortTap() {
  // Comes first, while the port is still active and can answer the notify_disconnect that this
  // sets off.
  detach();
  try {
    m_poa->deactivate_object(m_portId);
    m_poa->deactivate_object(m_sinkId);
    // Waits for calls in progress, which still use the servants.
    PortableServer::POAManager_var manager = m_poa->the_POAManager();
    // The arguments mean no etherealizing, but waiting for running requests. This stops every POA
    // under the same manager, and the wait means the tap must not be destroyed from within a call
    // the ORB is dispatching.
    manager->deactivate(false, true);
  } catch (const CORBA::Exception&) {
  }
}

bool PortTap::attach(RTC::PortService_ptr out,
                     const std::vector<std::pair<std::string, std::string> >& properties,
                     std::string& error) {
  // Stored before connecting, because a disconnect can arrive on an ORB thread as soon as the
  // connection exists.
  m_out = RTC::PortService::_duplicate(out);
  RTC::ConnectorProfile profile;
  profile.name = m_name.c_str();
  profile.connector_id = "";
  // The order matters: the out-port is first, and notify_connect accepts the tap's port only in
  // last place.
  profile.ports.length(2);
  profile.ports[0] = RTC::PortService::_duplicate(out);
  profile.ports[1] = RTC::PortService::_duplicate(m_portRef);
  append(profile.properties, "dataport.interface_type", "corba_cdr");
  append(profile.properties, "dataport.dataflow_type", "push");
  append(profile.properties, "dataport.data_type", m_dataType);
  // append() does not replace, and property() returns the first match, so a key repeated here does
  // not override the three above when this code reads them.
  for (const auto& p : properties) append(profile.properties, p.first, p.second);
  RTC::ReturnCode_t code = RTC::RTC_ERROR;
  try {
    // notify_connect runs on an ORB thread before this returns, so m_mutex must not be held here.
    code = out->connect(profile);
  } catch (const CORBA::SystemException& e) {
    error = std::string("the port does not answer (") + e._name() + ")";
    return false;
  }
  if (code != RTC::RTC_OK) {
    error = std::string("the port refused the connection: ") + RTC::toString(code);
    return false;
  }
  // RTC_OK alone does not show that the sink was published; only notify_connect raises this flag.
  if (!m_connected) {
    // Connected without this port taking part: take it down again.
    try {
      out->disconnect(profile.connector_id.in());
    } catch (const CORBA::SystemException&) {
    }
    error = "the port did not pass the connection on to rtm-ctl's in-port";
    return false;
  }
  return true;
}

void PortTap::detach() {
  m_detaching = true;
  // Lets detach be called again, as the destructor does, and covers a tap that was never attached.
  if (!m_connected || CORBA::is_nil(m_out)) return;
  std::string id;
  {
    // The lock ends with this block, before the remote call, because notify_disconnect needs it
    // while that call is running.
    std::lock_guard<std::mutex> lock(m_mutex);
    id = m_connectorId;
  }
  try {
    m_out->disconnect(id.c_str());
  } catch (const CORBA::SystemException&) {
    // Its process is gone, and the connection with it.
  }
  // Usually notify_disconnect has done this already; it matters when the peer is gone or did not
  // call back.
  m_connected = false;
}

}  // namespace rtmctl
