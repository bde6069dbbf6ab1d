/*
 * Builds, searches, extends and prints CORBA name-value lists, and converts them to and from
 * coil::Properties. Lookups by name go through find_index, which gives the first match or -1, and
 * its callers test for -1 before they index the list. Only string values pass to properties or to
 * text: an entry holding another type is skipped by the copy and printed as a placeholder by dump.
 */
#include <coil/stringutil.h>
#include <rtm/NVUtil.h>

#include <iostream>
#include <sstream>

namespace NVUtil {

namespace {

// The string member takes ownership of the duplicate, so the caller's name need not outlive the
// call.
SDOPackage::NameValue named(const char* name) {
  SDOPackage::NameValue nv;
  nv.name = CORBA::string_dup(name);
  return nv;
}

void appendEntry(SDOPackage::NVList& nv, const SDOPackage::NameValue& entry) {
  const CORBA::ULong i = nv.length();
  nv.length(i + 1);
  nv[i] = entry;
}

}  // namespace

SDOPackage::NameValue newNVChar(const char* name, const CORBA::Char value) {
  SDOPackage::NameValue nv = named(name);
  // Char, Boolean and Octet may share one C++ type, so the from_ wrappers tell the Any which CORBA
  // type to store.
  nv.value <<= CORBA::Any::from_char(value);
  return nv;
}

SDOPackage::NameValue newNVBool(const char* name, const CORBA::Boolean value) {
  SDOPackage::NameValue nv = named(name);
  nv.value <<= CORBA::Any::from_boolean(value);
  return nv;
}

SDOPackage::NameValue newNVOctet(const char* name, const CORBA::Octet value) {
  SDOPackage::NameValue nv = named(name);
  nv.value <<= CORBA::Any::from_octet(value);
  return nv;
}

SDOPackage::NameValue newNVAny(const char* name, const CORBA::Any& value) {
  SDOPackage::NameValue nv = named(name);
  nv.value = value;
  return nv;
}

void copyFromProperties(SDOPackage::NVList& nv, const coil::Properties& prop) {
  const std::vector<std::string> keys = prop.propertyNames();
  // Replaces the list's contents rather than adding to them: old entries are overwritten or cut
  // off.
  nv.length(static_cast<CORBA::ULong>(keys.size()));
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    nv[i].name = keys[i].c_str();
    nv[i].value <<= prop.getProperty(keys[i]).c_str();
  }
}

void copyToProperties(coil::Properties& prop, const SDOPackage::NVList& nv) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    const char* value = nullptr;
    // The extracted pointer still belongs to the Any and must not be freed. Properties that nv
    // does not name keep their values.
    if (nv[i].value >>= value) prop.setProperty(nv[i].name.in(), value);
  }
}

coil::Properties toProperties(const SDOPackage::NVList& nv) {
  coil::Properties prop;
  copyToProperties(prop, nv);
  return prop;
}

const CORBA::Any& find(const SDOPackage::NVList& nv, const char* name) {
  const CORBA::Long index = find_index(nv, name);
  // What is thrown is a std::string, which a handler for std::exception does not catch. The
  // returned reference points into nv, so it lasts only while that entry does.
  if (index < 0) throw std::string("Not found");
  return nv[static_cast<CORBA::ULong>(index)].value;
}

CORBA::Long find_index(const SDOPackage::NVList& nv, const char* name) {
  // Comparing a std::string with a null pointer is undefined, so a null name counts as not found.
  if (name == nullptr) return -1;
  for (CORBA::ULong i = 0; i < nv.length(); ++i)
    if (std::string(nv[i].name.in()) == name) return static_cast<CORBA::Long>(i);
  return -1;
}

bool isString(const SDOPackage::NVList& nv, const char* name) {
  const CORBA::Long index = find_index(nv, name);
  const char* value = nullptr;
  return index >= 0 && (nv[static_cast<CORBA::ULong>(index)].value >>= value);
}

bool isStringValue(const SDOPackage::NVList& nv, const char* name, const char* value) {
  // The isString test comes first because toString also gives "" for a missing or non-string
  // entry, which would otherwise equal an empty value.
  return value != nullptr && isString(nv, name) && toString(nv, name) == value;
}

std::string toString(const SDOPackage::NVList& nv, const char* name) {
  const CORBA::Long index = find_index(nv, name);
  const char* value = nullptr;
  if (index < 0 || !(nv[static_cast<CORBA::ULong>(index)].value >>= value)) return "";
  return value;
}

bool appendStringValue(SDOPackage::NVList& nv, const char* name, const char* value) {
  const CORBA::Long index = find_index(nv, name);
  if (index < 0) {
    appendEntry(nv, newNV(name, value));
    return true;
  }
  // Whole items are compared: with "a,b" stored, adding "b" changes nothing and adding "c" stores
  // "a,b,c". A value that is not a string reads as "" here, so it is replaced by the new one.
  const std::string current = toString(nv, name);
  for (const std::string& item : coil::split(current, ","))
    if (item == value) return true;
  const std::string joined = current.empty() ? value : current + "," + value;
  nv[static_cast<CORBA::ULong>(index)].value <<= joined.c_str();
  return true;
}

void append(SDOPackage::NVList& dest, const SDOPackage::NVList& src) {
  // Names already in dest are not merged: the duplicate goes at the end, and find_index keeps
  // returning the earlier entry.
  for (CORBA::ULong i = 0; i < src.length(); ++i) appendEntry(dest, src[i]);
}

std::ostream& dump(std::ostream& out, const SDOPackage::NVList& nv) {
  for (CORBA::ULong i = 0; i < nv.length(); ++i) {
    const char* value = nullptr;
    out << nv[i].name.in() << ": ";
    if (nv[i].value >>= value)
      out << value;
    else
      out << "not a string value";
    out << "\n";
  }
  return out;
}

void dump(const SDOPackage::NVList& nv) { dump(std::cout, nv); }

std::string toString(const SDOPackage::NVList& nv) {
  std::ostringstream out;
  dump(out, nv);
  return out.str();
}

}  // namespace NVUtil
