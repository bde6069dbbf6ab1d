// The ORB's server side of the operations whose arguments BoundedArguments
// reads: a call descriptor per argument type, used by the servants'
// _dispatch in place of the generated ones.
#ifndef RTM_SRC_BOUNDEDCALLS_H
#define RTM_SRC_BOUNDEDCALLS_H

#include <rtm/idl/RTC.hh>
// After the stubs: these need CORBA.h first.
#include <omniORB4/callDescriptor.h>
#include <omniORB4/callHandle.h>

namespace RTC {

// connect / notify_connect (inout ConnectorProfile, returns ReturnCode_t).
class ConnectorProfileCall : public omniCallDescriptor {
 public:
  ConnectorProfileCall(LocalCallFn call, const char* operation);
  void unmarshalArguments(cdrStream& in) override;
  void marshalReturnedValues(cdrStream& out) override;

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

}  // namespace RTC

#endif
