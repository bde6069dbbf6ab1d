/*
 * Looks up and adds string entries in a property list, whose values are CORBA Anys.
 */
#include "NameValueList.h"

namespace rtmctl {

std::string property(const SDOPackage::NVList& list, const std::string& key) {
  for (CORBA::ULong i = 0; i < list.length(); ++i) {
    const char* text = nullptr;
    // `text` points into the Any, which keeps it; returning copies it. An entry of another type is
    // passed over and the search goes on.
    if (key == list[i].name.in() && (list[i].value >>= text)) return text;
  }
  return "";
}

void append(SDOPackage::NVList& list, const std::string& key, const std::string& value) {
  const CORBA::ULong i = list.length();
  list.length(i + 1);
  list[i].name = key.c_str();
  list[i].value <<= value.c_str();
}

}  // namespace rtmctl
