/*
 * Server side of two call descriptors: each reads its argument from the request into its own field
 * through a BoundedArguments reader, and writes the reply from its fields.
 */
#include "BoundedCalls.h"

#include <cstring>

#include "BoundedArguments.h"

namespace RTC {

namespace {

// The 3 given to the ConfigurationSetCall constructor is this list's length, so the two change
// together.
const char* const kConfigurationExceptions[] = {SDOPackage::InternalError::_PD_repoId,
                                                SDOPackage::InvalidParameter::_PD_repoId,
                                                SDOPackage::NotAvailable::_PD_repoId};

}  // namespace

// The operation's length counts its terminating zero. No user exceptions are listed for these
// operations.
ConnectorProfileCall::ConnectorProfileCall(LocalCallFn call, const char* operation)
    : omniCallDescriptor(call, operation, std::strlen(operation) + 1, 0, nullptr, 0, 1) {}

void ConnectorProfileCall::unmarshalArguments(cdrStream& in) { readConnectorProfile(in, profile); }

void ConnectorProfileCall::marshalReturnedValues(cdrStream& out) {
  // The return value goes out before the inout profile, the order GIOP gives a reply.
  result >>= out;
  static_cast<const ConnectorProfile&>(profile) >>= out;
}

ConfigurationSetCall::ConfigurationSetCall(LocalCallFn call, const char* operation)
    : omniCallDescriptor(call, operation, std::strlen(operation) + 1, 0, kConfigurationExceptions,
                         3, 1) {}

void ConfigurationSetCall::unmarshalArguments(cdrStream& in) { readConfigurationSet(in, set); }

void ConfigurationSetCall::marshalReturnedValues(cdrStream& out) {
  out.marshalBoolean(result);
}

}  // namespace RTC
