/*
 * Lets a test process act as a CORBA client and as a port that components can call back.
 * Everything goes through one ORB, made on first use, which listens on loopback only. A test looks
 * up a component and its port, activates a port of its own, and puts both into a connector
 * profile. Once connected, it can read the sink's reference out of the profile's properties.
 */
#include "PeerPort.h"

#include "RemoteTestSupport.h"

namespace remotetest {

CORBA::ORB_ptr testOrb() {
  // Made once, even with several threads, and never released. The pointer is only lent, so callers
  // must not put it in a _var.
  static CORBA::ORB_ptr orb = [] {
    const char* args[] = {"remote_test", "-ORBendPoint", "giop:tcp:127.0.0.1:", nullptr};
    int argc = 3;
    CORBA::ORB_ptr made = CORBA::ORB_init(argc, const_cast<char**>(args));
    CORBA::Object_var object = made->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    // A POA manager starts out holding requests; without this, calls to the test's own ports would
    // wait.
    manager->activate();
    // In milliseconds: a call to a dead peer throws after ten seconds instead of hanging the test.
    omniORB::setClientCallTimeout(10000);
    return made;
  }();
  return orb;
}

PortableServer::POA_ptr testPoa() {
  CORBA::Object_var object = testOrb()->resolve_initial_references("RootPOA");
  return PortableServer::POA::_narrow(object);
}

RTC::RTObject_ptr resolveComponent(const std::string& address, const std::string& name) {
  CORBA::Object_var object = testOrb()->string_to_object(
      ("corbaname::" + address + "#" + hostName() + ".host_cxt/" + name + ".rtc").c_str());
  return RTC::RTObject::_narrow(object);
}

RTC::PortService_ptr portNamed(RTC::RTObject_ptr component, const std::string& port) {
  RTC::PortServiceList_var ports = component->get_ports();
  for (CORBA::ULong i = 0; i < ports->length(); ++i) {
    RTC::PortProfile_var profile = ports[i]->get_port_profile();
    const std::string name = profile->name.in();
    // "Reader0.in" is compared as "in". Without a dot, npos + 1 wraps to 0 and the whole name is
    // compared.
    if (name.substr(name.find('.') + 1) == port) return RTC::PortService::_duplicate(ports[i]);
  }
  return RTC::PortService::_nil();
}

// The test sets `answer` beforehand, so this port can also play a peer that refuses.
RTC::ReturnCode_t PeerPort::notify_connect(RTC::ConnectorProfile&) {
  ++connects;
  return answer;
}

RTC::ReturnCode_t PeerPort::notify_disconnect(const char*) {
  ++disconnects;
  return RTC::RTC_OK;
}

RTC::PortService_ptr PeerPort::activate() {
  PortableServer::POA_var poa = testPoa();
  // The id is kept for deactivate(), which must therefore come after this.
  m_id = poa->activate_object(this);
  CORBA::Object_var object = poa->id_to_reference(m_id);
  return RTC::PortService::_narrow(object);
}

void PeerPort::deactivate() {
  PortableServer::POA_var poa = testPoa();
  poa->deactivate_object(m_id);
}

RTC::ConnectorProfile connectorProfile(
    const std::vector<RTC::PortService_ptr>& ports, const std::string& dataType,
    const std::vector<std::pair<std::string, std::string> >& extra) {
  RTC::ConnectorProfile profile;
  profile.name = "test";
  profile.connector_id = "";
  profile.ports.length(static_cast<CORBA::ULong>(ports.size()));
  for (std::size_t i = 0; i < ports.size(); ++i)
    profile.ports[static_cast<CORBA::ULong>(i)] = RTC::PortService::_duplicate(ports[i]);
  std::vector<std::pair<std::string, std::string> > all = {{"dataport.dataflow_type", "push"},
                                                           {"dataport.interface_type", "corba_cdr"},
                                                           {"dataport.subscription_type", "flush"},
                                                           {"dataport.data_type", dataType}};
  // Extras are appended, not merged: a repeated key stays in twice, and stringProperty would find
  // the default first.
  all.insert(all.end(), extra.begin(), extra.end());
  profile.properties.length(static_cast<CORBA::ULong>(all.size()));
  for (std::size_t i = 0; i < all.size(); ++i) {
    profile.properties[static_cast<CORBA::ULong>(i)].name = all[i].first.c_str();
    // Inserting a const char* copies the text, so the profile outlives `all`.
    profile.properties[static_cast<CORBA::ULong>(i)].value <<= all[i].second.c_str();
  }
  return profile;
}

std::string stringProperty(const SDOPackage::NVList& list, const std::string& name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* text = nullptr;
    // An entry of the right name without a string value is passed over. `text` still belongs to
    // the list; returning it makes a copy.
    if (name == list[i].name.in() && (list[i].value >>= text)) return text;
  }
  return "";
}

OpenRTM::InPortCdr_ptr publishedSink(const RTC::ConnectorProfile& profile) {
  const std::string ior = stringProperty(profile.properties, "dataport.corba_cdr.inport_ior");
  // Nil when the profile carries no sink reference.
  if (ior.empty()) return OpenRTM::InPortCdr::_nil();
  CORBA::Object_var object = testOrb()->string_to_object(ior.c_str());
  return OpenRTM::InPortCdr::_narrow(object);
}

}  // namespace remotetest
