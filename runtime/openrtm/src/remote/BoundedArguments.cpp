#include "BoundedArguments.h"

#include <rtm/detail/CdrSample.h>
#include <rtm/idl/DataPort.hh>

#include <vector>

namespace RTC {

namespace {

// Far above the type code of any data type a port carries; a deeper one
// would only be there to exhaust the stack of the ORB's reader.
const CORBA::ULong kMaxTypeCodeOctets = 16 << 10;

template <class T>
void skip(cdrStream& in) {
  T value;
  value <<= in;
}

// One Any: its TypeCode kind, then the value. False for a value to drop.
bool readAny(cdrStream& in, CORBA::Any& value) {
  CORBA::ULong kind = 0;
  kind <<= in;
  switch (kind) {
    case CORBA::tk_string: {
      skip<CORBA::ULong>(in);  // the bound
      CORBA::String_var text = in.unmarshalString();
      value <<= text.in();
      return true;
    }
    case CORBA::tk_objref: {
      CORBA::ULong length = 0;  // the encapsulated id and name
      length <<= in;
      in.skipInput(length);
      CORBA::Object_var object = CORBA::Object_Helper::unmarshalObjRef(in);
      // The only references in these lists are InPortCdr (inport_ref).
      value <<= OpenRTM::InPortCdr::_unchecked_narrow(object);
      return true;
    }
    case CORBA::tk_struct: {
      // An out-port's last sample (dataport.data_value): read past it along
      // its own type code, which comes as an encapsulation of bounded size.
      CORBA::ULong length = 0;
      length <<= in;
      if (length > kMaxTypeCodeOctets || !in.checkInputOverrun(1, length))
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
      std::vector<CORBA::Octet> encapsulation(length);
      if (length) in.get_octet_array(encapsulation.data(), static_cast<int>(length));
      cdrMemoryStream typeStream;
      kind >>= typeStream;
      length >>= typeStream;
      if (length) typeStream.put_octet_array(encapsulation.data(), static_cast<int>(length));
      CORBA::TypeCode_var type = CORBA::TypeCode::unmarshalTypeCode(typeStream);
      const CdrLayout layout(type);
      layout.skip(in);
      return false;
    }
    case CORBA::tk_null:
    case CORBA::tk_void:
      return false;
    case CORBA::tk_short:
    case CORBA::tk_ushort:
      skip<CORBA::UShort>(in);
      return false;
    case CORBA::tk_long:
    case CORBA::tk_ulong:
    case CORBA::tk_float:
      skip<CORBA::ULong>(in);
      return false;
    case CORBA::tk_double:
    case CORBA::tk_longlong:
    case CORBA::tk_ulonglong:
      skip<CORBA::ULongLong>(in);
      return false;
    case CORBA::tk_boolean:
    case CORBA::tk_char:
    case CORBA::tk_octet:
      in.unmarshalOctet();
      return false;
    default:
      throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  }
}

}  // namespace

void readNameValues(cdrStream& in, SDOPackage::NVList& list) {
  CORBA::ULong count = 0;
  count <<= in;
  list.length(0);
  for (CORBA::ULong i = 0; i < count; ++i) {
    CORBA::String_var name = in.unmarshalString();
    CORBA::Any value;
    if (!readAny(in, value)) continue;
    const CORBA::ULong n = list.length();
    list.length(n + 1);  // grows with what arrives, not with the claimed count
    list[n].name = name._retn();
    list[n].value = value;
  }
}

void readConnectorProfile(cdrStream& in, ConnectorProfile& profile) {
  profile.name = in.unmarshalString();
  profile.connector_id = in.unmarshalString();
  CORBA::ULong count = 0;
  count <<= in;
  profile.ports.length(0);
  for (CORBA::ULong i = 0; i < count; ++i) {
    const CORBA::ULong n = profile.ports.length();
    profile.ports.length(n + 1);
    profile.ports[n] = PortService_Helper::unmarshalObjRef(in);
  }
  readNameValues(in, profile.properties);
}

void readConfigurationSet(cdrStream& in, SDOPackage::ConfigurationSet& set) {
  set.id = in.unmarshalString();
  set.description = in.unmarshalString();
  readNameValues(in, set.configuration_data);
}

void readPortProfile(cdrStream& in, PortProfile& profile) {
  profile.name = in.unmarshalString();
  CORBA::ULong count = 0;
  count <<= in;
  profile.interfaces.length(0);
  for (CORBA::ULong i = 0; i < count; ++i) {
    const CORBA::ULong n = profile.interfaces.length();
    profile.interfaces.length(n + 1);
    profile.interfaces[n].instance_name = in.unmarshalString();
    profile.interfaces[n].type_name = in.unmarshalString();
    (PortInterfacePolarity&)profile.interfaces[n].polarity <<= in;
  }
  profile.port_ref = PortService_Helper::unmarshalObjRef(in);
  count = 0;
  count <<= in;
  profile.connector_profiles.length(0);
  for (CORBA::ULong i = 0; i < count; ++i) {
    const CORBA::ULong n = profile.connector_profiles.length();
    profile.connector_profiles.length(n + 1);
    readConnectorProfile(in, profile.connector_profiles[n]);
  }
  profile.owner = RTObject_Helper::unmarshalObjRef(in);
  readNameValues(in, profile.properties);
}

}  // namespace RTC
