/*
 * Turns setting texts into flags, numbers and counts, refusing a text that is not wholly a value.
 * The parse functions judge the text alone; the read functions fetch it from the properties, let a
 * blank one pass, apply the bounds and word the error. Throughout, the output changes only on
 * success, so callers can preload it with a default.
 */
#include "StrictValue.h"

#include <coil/stringutil.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace RTC {

bool parseFlag(const std::string& text, bool& value) {
  const std::string word = coil::normalize(text);
  if (word == "yes" || word == "true" || word == "1") {
    value = true;
    return true;
  }
  if (word == "no" || word == "false" || word == "0") {
    value = false;
    return true;
  }
  return false;
}

bool parseNumber(const std::string& text, double& value) {
  const std::string t = coil::trim(text);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+" do
  // not.
  std::size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exponent;
    // An exponent mark needs digits: "1e" and "1e+" are refused.
    if (exponent == 0) return false;
  }
  // Anything left over refuses the text: "1 2" stops at index 1 of 3.
  if (i != t.size()) return false;
  // strtod sets errno but does not clear it, so an old ERANGE must go first. Only overflow is
  // refused: "1e999" gives infinity, while "1e-999" underflows and is accepted as a value at or
  // near 0.
  errno = 0;
  const double parsed = std::strtod(t.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(parsed)) return false;
  if (!std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool parseCount(const std::string& text, unsigned long long& value) {
  const std::string t = coil::trim(text);
  // Leading zeros count towards the 19, so a longer text is refused even when its value is small.
  if (t.empty() || t.size() > 19) return false;  // 19 digits always fit
  unsigned long long n = 0;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    // "42" gives 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42.
    n = n * 10 + static_cast<unsigned long long>(c - '0');
  }
  value = n;
  return true;
}

std::string boundText(double value) {
  char text[32];
  // %g keeps six significant digits, so 1234567 prints as 1.23457e+06; the 32 characters are ample
  // for that form.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool readFlag(const coil::Properties& config, const std::string& key, bool& value,
              std::string& error) {
  const std::string& text = config.getProperty(key);
  if (coil::trim(text).empty()) return true;
  if (parseFlag(text, value)) return true;
  error = key + " must be YES or NO, not '" + text + "'";
  return false;
}

bool readNumber(const coil::Properties& config, const std::string& key, double low, double high,
                const std::string& what, double& value, std::string& error) {
  const std::string& text = config.getProperty(key);
  if (coil::trim(text).empty()) return true;
  double parsed = 0;
  // Both bounds are allowed: with 0 to 10, "10" passes and "10.5" does not. Text that does not
  // parse gets the same message as a number out of range.
  if (parseNumber(text, parsed) && parsed >= low && parsed <= high) {
    value = parsed;
    return true;
  }
  error = key + " must be " + what + " from " + boundText(low) + " to " + boundText(high) +
          ", not '" + text + "'";
  return false;
}

bool readCount(const coil::Properties& config, const std::string& key, unsigned long long low,
               unsigned long long high, unsigned long long& value, std::string& error) {
  const std::string& text = config.getProperty(key);
  if (coil::trim(text).empty()) return true;
  unsigned long long parsed = 0;
  if (parseCount(text, parsed) && parsed >= low && parsed <= high) {
    value = parsed;
    return true;
  }
  error = key + " must be a whole number from " + std::to_string(low) + " to " +
          std::to_string(high) + ", not '" + text + "'";
  return false;
}

}  // namespace RTC
