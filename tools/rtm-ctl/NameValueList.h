// The property lists (NVList) of profiles, as rtm-ctl reads and writes them:
// string values only.
#ifndef RTMCTL_NAMEVALUELIST_H
#define RTMCTL_NAMEVALUELIST_H

#include <rtm/idl/SDOPackage.hh>

#include <string>

namespace rtmctl {

// The string value of `key` in a property list ("" if absent or not a string).
std::string property(const SDOPackage::NVList& list, const std::string& key);

// Adds `key` with a string value.
void append(SDOPackage::NVList& list, const std::string& key, const std::string& value);

}  // namespace rtmctl

#endif
