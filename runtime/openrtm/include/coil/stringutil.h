// Text helpers and the conversions that configuration binding uses.
#ifndef COIL_STRINGUTIL_H
#define COIL_STRINGUTIL_H

#include <coil/Export.h>
#include <sstream>
#include <string>
#include <vector>

namespace coil {

typedef std::vector<std::string> vstring;

COIL_EXPORT std::string trim(const std::string& text);
// Trims blanks off both ends, in place.
COIL_EXPORT void eraseBothEndsBlank(std::string& text);
// Splits at every delimiter and trims each part; "" gives no parts, and
// empty parts are kept unless ignore_empty.
COIL_EXPORT vstring split(const std::string& input, const std::string& delimiter,
                          bool ignore_empty = false);
COIL_EXPORT bool toBool(std::string text, const std::string& yes, const std::string& no,
                        bool default_value);
// Trimmed and in lower case: a variable is changed in place (and returned),
// a constant or a temporary only returned.
COIL_EXPORT std::string normalize(std::string& text);
COIL_EXPORT std::string normalize(const std::string& text);

// Stream extraction, with no check of what follows the value: for an
// unsigned int "3x" gives 3 and "-1" wraps, while "abc" and "" fail.
template <typename T>
bool stringTo(T& value, const char* text) {
  if (text == 0) return false;
  std::istringstream in(text);
  T parsed;
  if (!(in >> parsed)) return false;
  value = parsed;
  return true;
}

// A string is copied verbatim and always converts.
template <>
inline bool stringTo<std::string>(std::string& value, const char* text) {
  if (text == 0) return false;
  value = text;
  return true;
}

template <typename T>
std::string otos(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace coil

#endif
