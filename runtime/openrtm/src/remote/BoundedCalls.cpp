/*
 * Call descriptors that make omniORB read arguments and answers with the readers of
 * BoundedArguments instead of its generic ones. As a server, the ORB fills a descriptor through
 * unmarshalArguments, runs its local call function and sends the answer through
 * marshalReturnedValues. As a client, boundedNotifyConnect and boundedPortProfile pass a
 * descriptor to _invoke and take the result from its fields.
 */
#include "BoundedCalls.h"

#include <cstring>

#include "BoundedArguments.h"

namespace RTC {

namespace {

// The constructor below passes the count 3 by hand; it must change with this list.
const char* const kConfigurationExceptions[] = {SDOPackage::InternalError::_PD_repoId,
                                                SDOPackage::InvalidParameter::_PD_repoId,
                                                SDOPackage::NotAvailable::_PD_repoId};

}  // namespace

// The operation length includes the closing null, hence the + 1 here, 4 for "put" and 17 for
// "get_port_profile".
ConnectorProfileCall::ConnectorProfileCall(LocalCallFn call, const char* operation, bool upcall)
    : omniCallDescriptor(call, operation, std::strlen(operation) + 1, 0, nullptr, 0, upcall) {}

void ConnectorProfileCall::marshalArguments(cdrStream& out) {
  static_cast<const ConnectorProfile&>(profile) >>= out;
}

void ConnectorProfileCall::unmarshalReturnedValues(cdrStream& in) {
  (ReturnCode_t&)result <<= in;
  readConnectorProfile(in, profile);
}

void ConnectorProfileCall::unmarshalArguments(cdrStream& in) { readConnectorProfile(in, profile); }

void ConnectorProfileCall::marshalReturnedValues(cdrStream& out) {
  result >>= out;
  static_cast<const ConnectorProfile&>(profile) >>= out;
}

ConfigurationSetCall::ConfigurationSetCall(LocalCallFn call, const char* operation)
    : omniCallDescriptor(call, operation, std::strlen(operation) + 1, 0, kConfigurationExceptions,
                         3, 1) {}

void ConfigurationSetCall::unmarshalArguments(cdrStream& in) { readConfigurationSet(in, set); }

void ConfigurationSetCall::marshalReturnedValues(cdrStream& out) { out.marshalBoolean(result); }

SamplePutCall::SamplePutCall(LocalCallFn call, std::vector<unsigned char>& buffer,
                             std::size_t maxSize)
    : omniCallDescriptor(call, "put", 4, 0, nullptr, 0, 1), buffer(buffer), m_maxSize(maxSize) {}

void SamplePutCall::unmarshalArguments(cdrStream& in) {
  CORBA::ULong count = 0;
  count <<= in;
  // Checked against the message before any resize, so a claimed count larger than what arrived
  // allocates nothing.
  if (!in.checkInputOverrun(1, count)) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  length = count;
  // An oversized sample is not an error here: with a maximum of 1000 and a count of 1500, the
  // octets are skipped, length stays 1500, oversize is set and buffer is left alone. The call
  // function has to look at oversize before using buffer.
  if (length > m_maxSize) {
    oversize = true;
    in.skipInput(count);
    return;
  }
  // The buffer only grows, so it can hold old octets past the sample: after 800 then 200, its size
  // is still at least 800. length tells how many are valid.
  if (buffer.size() < length) buffer.resize(length);
  if (length) in.get_octet_array(buffer.data(), count);
}

void SamplePutCall::marshalReturnedValues(cdrStream& out) { result >>= out; }

namespace {

// Reached only for an object of this process, which its callers handle
// themselves before they come here.
void notLocal(omniCallDescriptor*, omniServant*) { throw CORBA::NO_IMPLEMENT(); }

}  // namespace

PortProfileCall::PortProfileCall()
    : omniCallDescriptor(&notLocal, "get_port_profile", 17, 0, nullptr, 0, 0) {}

void PortProfileCall::unmarshalReturnedValues(cdrStream& in) { readPortProfile(in, profile); }

ReturnCode_t boundedNotifyConnect(PortService_ptr port, ConnectorProfile& profile) {
  ConnectorProfileCall call(&notLocal, "notify_connect", false);
  call.profile = profile;
  port->_invoke(call);
  // Reached only if _invoke did not throw, so a failed call leaves the caller's profile as it was.
  profile = call.profile;
  return call.result;
}

PortProfile boundedPortProfile(PortService_ptr port) {
  PortProfileCall call;
  port->_invoke(call);
  return call.profile;
}

}  // namespace RTC
