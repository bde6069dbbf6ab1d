/*
 * Converts between the wire's name and Any lists and coil::Properties, and looks up or appends
 * single entries. An Any can hold many types, so the readers extract a const char* and pass over
 * entries where that fails. A list from a peer goes through checkNameValues before toProperties,
 * because the conversion itself applies no limits.
 */
#include "NameValues.h"

#include <algorithm>
#include <cstring>

namespace RTC {

void appendString(SDOPackage::NVList& list, const std::string& name, const std::string& value) {
  const CORBA::ULong i = list.length();
  list.length(i + 1);
  list[i].name = name.c_str();
  list[i].value <<= value.c_str();
}

// An entry whose value is not a string does not end the search: a later one of the same name can
// still match. Without a match, value is left as the caller set it.
bool findString(const SDOPackage::NVList& list, const std::string& name, std::string& value) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    if (name != list[i].name.in()) continue;
    const char* text = nullptr;
    if (!(list[i].value >>= text)) continue;
    // The Any keeps ownership of text, so it is copied here.
    value = text;
    return true;
  }
  return false;
}

bool hasName(const SDOPackage::NVList& list, const std::string& name) {
  for (CORBA::ULong i = 0; i < list.length(); ++i)
    if (name == list[i].name.in()) return true;
  return false;
}

bool checkNameValues(const SDOPackage::NVList& list, const WireLimits& limits, std::string& error) {
  if (list.length() > limits.maxProperties) {
    error = std::to_string(list.length()) + " properties (at most " +
            std::to_string(limits.maxProperties) + ")";
    return false;
  }
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* name = list[i].name.in();
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > limits.maxPropertyName) {
      error = "a property name of " + std::to_string(length) + " characters (1 to " +
              std::to_string(limits.maxPropertyName) + ")";
      return false;
    }
    // Levels are the dots plus one: "a.b.c" has two dots and so is 3 deep.
    const std::size_t depth = std::count(name, name + length, '.') + 1;
    if (depth > limits.maxPropertyDepth) {
      error = "a property name " + std::to_string(depth) + " levels deep (at most " +
              std::to_string(limits.maxPropertyDepth) + ")";
      return false;
    }
    const char* text = nullptr;
    // Values of other types pass unmeasured, since toProperties drops them anyway.
    if ((list[i].value >>= text) && std::strlen(text) > limits.maxPropertyValue) {
      error = std::string("property ") + name + " has a value of " +
              std::to_string(std::strlen(text)) + " characters (at most " +
              std::to_string(limits.maxPropertyValue) + ")";
      return false;
    }
  }
  return true;
}

coil::Properties toProperties(const SDOPackage::NVList& list) {
  coil::Properties properties;
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* text = nullptr;
    if (list[i].value >>= text) properties.setProperty(list[i].name.in(), text);
  }
  return properties;
}

SDOPackage::NVList toNameValues(const coil::Properties& properties) {
  SDOPackage::NVList list;
  for (const std::string& name : properties.propertyNames())
    appendString(list, name, properties.getProperty(name));
  return list;
}

}  // namespace RTC
