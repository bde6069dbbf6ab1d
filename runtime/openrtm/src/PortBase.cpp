/*
 * Reads the buffer settings of a connection from its properties into a BufferPolicy. A setting
 * that is absent or empty leaves the caller's value in place, so the policy must hold its defaults
 * beforehand. The first bad value stops the parse with a message in error, and settings read
 * before it have then already been changed in policy.
 */
#include <coil/stringutil.h>
#include <rtm/PortBase.h>

#include <string>

#include "StrictValue.h"

namespace RTC {

namespace {

// The "dataport." form of a key wins over the plain one unless it is empty. The result refers to a
// string held by props, not to a copy.
const std::string& lookup(const coil::Properties& props, const std::string& key) {
  const std::string& prefixed = props.getProperty("dataport." + key);
  return prefixed.empty() ? props.getProperty(key) : prefixed;
}

}  // namespace

bool parseBufferPolicy(const coil::Properties& connection, BufferPolicy& policy,
                       std::string& error) {
  const std::string& length = lookup(connection, "buffer.length");
  if (!length.empty()) {
    // Digits only: "3x", "1e3" and "2.5" are not read as their leading number.
    const std::string digits = coil::trim(length);
    long value = 0;
    // Seven digits are enough for the limit of 1000000 and keep std::stol() from overflowing.
    bool ok = !digits.empty() && digits.size() <= 7;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (ok) value = std::stol(digits);
    if (!ok || value < 1 || value > 1000000) {
      error = "buffer.length must be a positive integer, not '" + length + "'";
      return false;
    }
    policy.length = static_cast<int>(value);
  }
  const std::string full = coil::normalize(lookup(connection, "buffer.write.full_policy"));
  if (full == "overwrite") {
    policy.fullPolicy = FULL_OVERWRITE;
  } else if (full == "do_nothing") {
    policy.fullPolicy = FULL_DO_NOTHING;
  } else if (full == "block") {
    policy.fullPolicy = FULL_BLOCK;
  } else if (!full.empty()) {
    error = "buffer.write.full_policy must be overwrite, do_nothing or block, not '" + full + "'";
    return false;
  }
  const std::string empty = coil::normalize(lookup(connection, "buffer.read.empty_policy"));
  if (empty == "readback") {
    policy.emptyPolicy = EMPTY_READBACK;
  } else if (empty == "do_nothing") {
    policy.emptyPolicy = EMPTY_DO_NOTHING;
  } else if (empty == "block") {
    policy.emptyPolicy = EMPTY_BLOCK;
  } else if (!empty.empty()) {
    error = "buffer.read.empty_policy must be readback, do_nothing or block, not '" + empty + "'";
    return false;
  }
  for (const char* key : {"buffer.write.timeout", "buffer.read.timeout"}) {
    const std::string& text = lookup(connection, key);
    if (text.empty()) continue;
    double seconds = 0;
    // Zero is accepted as a timeout; only negative numbers and text that does not parse are
    // refused.
    if (!parseNumber(text, seconds) || seconds < 0) {
      error = std::string(key) + " must be a number of seconds, not '" + text + "'";
      return false;
    }
    (std::string(key) == "buffer.write.timeout" ? policy.writeTimeout : policy.readTimeout) =
        seconds;
  }
  return true;
}

}  // namespace RTC
