// The test process as a peer of the components under test, through the
// component model's interfaces only: an ORB of its own, components looked
// up in a naming service, and a port servant that takes part in
// connections the way a well-behaved (or an absent-minded) peer would.
#ifndef REMOTE_PEERPORT_H
#define REMOTE_PEERPORT_H

#include <atomic>
#include <mutex>
#include <rtm/idl/DataPort.hh>
#include <rtm/idl/OpenRTM.hh>
#include <string>
#include <vector>

namespace remotetest {

// The test's ORB, serving on loopback.
CORBA::ORB_ptr testOrb();
PortableServer::POA_ptr testPoa();

// host.host_cxt/NAME.rtc in the naming service at `address`.
RTC::RTObject_ptr resolveComponent(const std::string& address, const std::string& name);
// The component's port named `port` (without the instance prefix).
RTC::PortService_ptr portNamed(RTC::RTObject_ptr component, const std::string& port);

// A port that answers notify_connect with `answer` (and keeps the profile)
// and notify_disconnect with RTC_OK; everything else raises NO_IMPLEMENT.
class PeerPort : public POA_RTC::PortService {
 public:
  RTC::PortProfile* get_port_profile() override { throw CORBA::NO_IMPLEMENT(); }
  RTC::ConnectorProfileList* get_connector_profiles() override { throw CORBA::NO_IMPLEMENT(); }
  RTC::ConnectorProfile* get_connector_profile(const char*) override {
    throw CORBA::NO_IMPLEMENT();
  }
  RTC::ReturnCode_t connect(RTC::ConnectorProfile&) override { throw CORBA::NO_IMPLEMENT(); }
  RTC::ReturnCode_t disconnect(const char*) override { throw CORBA::NO_IMPLEMENT(); }
  RTC::ReturnCode_t disconnect_all() override { throw CORBA::NO_IMPLEMENT(); }
  RTC::ReturnCode_t notify_connect(RTC::ConnectorProfile& profile) override;
  RTC::ReturnCode_t notify_disconnect(const char* id) override;

  // Active in the test's POA; deactivate() makes it vanish as a dead peer would.
  RTC::PortService_ptr activate();
  void deactivate();

  std::atomic<int> connects{0}, disconnects{0};
  RTC::ReturnCode_t answer = RTC::RTC_OK;

 private:
  PortableServer::ObjectId_var m_id;
};

// A connector profile for a data connection between `ports`, with the
// properties a tool sends by default and `extra` after them.
RTC::ConnectorProfile connectorProfile(
    const std::vector<RTC::PortService_ptr>& ports, const std::string& dataType,
    const std::vector<std::pair<std::string, std::string> >& extra = {});
std::string stringProperty(const SDOPackage::NVList& list, const std::string& name);
// The InPortCdr an in-port published in `profile`.
OpenRTM::InPortCdr_ptr publishedSink(const RTC::ConnectorProfile& profile);

}  // namespace remotetest

#endif
