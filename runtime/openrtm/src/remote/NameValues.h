// Property lists as the component model carries them (name, Any) and the
// runtime's coil::Properties, in both directions. What comes from a peer is
// checked against the wire limits; only string values are read.
#ifndef RTM_SRC_NAMEVALUES_H
#define RTM_SRC_NAMEVALUES_H

#include <coil/Properties.h>

#include <rtm/idl/SDOPackage.hh>
#include <string>

#include "WireLimits.h"

namespace RTC {

void appendString(SDOPackage::NVList& list, const std::string& name, const std::string& value);
// The string value of the first entry named `name`; false if none.
bool findString(const SDOPackage::NVList& list, const std::string& name, std::string& value);
bool hasName(const SDOPackage::NVList& list, const std::string& name);

// False with a one-line reason when the list breaks a bound: too many
// entries, a name too long or too deep, a string value too long.
bool checkNameValues(const SDOPackage::NVList& list, const WireLimits& limits, std::string& error);
// The string-valued entries (checkNameValues first).
coil::Properties toProperties(const SDOPackage::NVList& list);
// Every key of `properties` with its value as a string.
SDOPackage::NVList toNameValues(const coil::Properties& properties);

}  // namespace RTC

#endif
