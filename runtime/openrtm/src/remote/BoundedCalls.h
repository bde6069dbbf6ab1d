// The ORB's server side of the operations whose arguments BoundedArguments
// reads: a call descriptor per argument type, used by the servants'
// _dispatch in place of the generated ones.
#ifndef RTM_SRC_BOUNDEDCALLS_H
#define RTM_SRC_BOUNDEDCALLS_H

#include <rtm/idl/DataPort.hh>
#include <rtm/idl/RTC.hh>
#include <vector>
// After the stubs: these need CORBA.h first.
#include <omniORB4/callDescriptor.h>
#include <omniORB4/callHandle.h>

namespace RTC {

// connect / notify_connect (inout ConnectorProfile, returns ReturnCode_t),
// on the server side (`upcall`) or the client's.
class ConnectorProfileCall : public omniCallDescriptor {
 public:
  ConnectorProfileCall(LocalCallFn call, const char* operation, bool upcall = true);
  void unmarshalArguments(cdrStream& in) override;
  void marshalReturnedValues(cdrStream& out) override;
  void marshalArguments(cdrStream& out) override;
  void unmarshalReturnedValues(cdrStream& in) override;

  ConnectorProfile profile;
  ReturnCode_t result = RTC_ERROR;
};

// set_configuration_set_values (in ConfigurationSet, returns boolean; raises
// InternalError, InvalidParameter, NotAvailable).
class ConfigurationSetCall : public omniCallDescriptor {
 public:
  ConfigurationSetCall(LocalCallFn call, const char* operation);
  void unmarshalArguments(cdrStream& in) override;
  void marshalReturnedValues(cdrStream& out) override;

  SDOPackage::ConfigurationSet set;
  CORBA::Boolean result = false;
};

// InPortCdr::put on the server side: the sample's octets go into `buffer`
// (the caller's, reused from call to call, so a steady stream allocates
// nothing), or, over `maxSize`, are skipped unread with `oversize` set.
class SamplePutCall : public omniCallDescriptor {
 public:
  SamplePutCall(LocalCallFn call, std::vector<unsigned char>& buffer, std::size_t maxSize);
  void unmarshalArguments(cdrStream& in) override;
  void marshalReturnedValues(cdrStream& out) override;

  std::vector<unsigned char>& buffer;
  std::size_t length = 0;
  bool oversize = false;
  OpenRTM::PortStatus result = OpenRTM::PORT_ERROR;

 private:
  std::size_t m_maxSize;
};

// get_port_profile, on the client's side.
class PortProfileCall : public omniCallDescriptor {
 public:
  PortProfileCall();
  void unmarshalReturnedValues(cdrStream& in) override;

  PortProfile profile;
};

// Calls through these descriptors, for remote ports.
ReturnCode_t boundedNotifyConnect(PortService_ptr port, ConnectorProfile& profile);
PortProfile boundedPortProfile(PortService_ptr port);

}  // namespace RTC

#endif
