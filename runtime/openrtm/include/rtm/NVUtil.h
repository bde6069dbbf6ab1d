// Name/value lists (SDOPackage::NVList, the properties of profiles and
// connectors): making entries, finding them, and converting to and from
// coil::Properties.
#ifndef RTM_NVUTIL_H
#define RTM_NVUTIL_H

#include <coil/Properties.h>
#include <rtm/Export.h>
#include <rtm/RTC.h>
#include <rtm/idl/SDOPackage.hh>

#include <ostream>
#include <string>

namespace NVUtil {

// The value goes in with operator<<=: a const char* becomes a string, a
// CORBA::Long a long, an object reference an object.
template <class Value>
SDOPackage::NameValue newNV(const char* name, Value value) {
  SDOPackage::NameValue nv;
  nv.name = CORBA::string_dup(name);
  nv.value <<= value;
  return nv;
}
RTM_EXPORT SDOPackage::NameValue newNVChar(const char* name, const CORBA::Char value);
RTM_EXPORT SDOPackage::NameValue newNVBool(const char* name, const CORBA::Boolean value);
RTM_EXPORT SDOPackage::NameValue newNVOctet(const char* name, const CORBA::Octet value);
RTM_EXPORT SDOPackage::NameValue newNVAny(const char* name, const CORBA::Any& value);

// Replaces the list's entries with one string entry per key of `prop`.
RTM_EXPORT void copyFromProperties(SDOPackage::NVList& nv, const coil::Properties& prop);
// Sets prop[name] for every entry that holds a string; others are skipped.
RTM_EXPORT void copyToProperties(coil::Properties& prop, const SDOPackage::NVList& nv);
RTM_EXPORT coil::Properties toProperties(const SDOPackage::NVList& nv);

// The first entry's value; throws std::string("Not found") if there is none.
RTM_EXPORT const CORBA::Any& find(const SDOPackage::NVList& nv, const char* name);
// Index of the first entry of that name, -1 if none.
RTM_EXPORT CORBA::Long find_index(const SDOPackage::NVList& nv, const char* name);
RTM_EXPORT bool isString(const SDOPackage::NVList& nv, const char* name);
RTM_EXPORT bool isStringValue(const SDOPackage::NVList& nv, const char* name, const char* value);
// The string value of the first entry of that name; "" if none or not a string.
RTM_EXPORT std::string toString(const SDOPackage::NVList& nv, const char* name);
// Appends name=value, or ",value" to an entry of that name unless value
// is one of its comma items already. True.
RTM_EXPORT bool appendStringValue(SDOPackage::NVList& nv, const char* name, const char* value);
RTM_EXPORT void append(SDOPackage::NVList& dest, const SDOPackage::NVList& src);

// One "name: value" line per entry ("name: not a string value" for other
// values), to std::cout, to a stream, or as a string.
RTM_EXPORT void dump(const SDOPackage::NVList& nv);
RTM_EXPORT std::ostream& dump(std::ostream& out, const SDOPackage::NVList& nv);
RTM_EXPORT std::string toString(const SDOPackage::NVList& nv);

}  // namespace NVUtil

#endif
