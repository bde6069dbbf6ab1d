/*
 * Reads size, count and time limits from the configuration into a WireLimits. A missing or blank
 * setting leaves its field as the caller had it, so defaults must be in place before the call. The
 * && chain stops at the first bad value, whose key is named in error; fields read before it keep
 * their new values.
 */
#include "WireLimits.h"

#include <coil/stringutil.h>

namespace RTC {

namespace {

// Both bounds are inclusive, and value is written only once the text has passed.
bool readCount(const coil::Properties& config, const std::string& key, std::size_t low,
               std::size_t high, std::size_t& value, std::string& error) {
  const std::string text = coil::trim(config.getProperty(key));
  if (text.empty()) return true;
  unsigned long n = 0;
  if (!coil::stringTo(n, text.c_str()) || n < low || n > high) {
    error = key + ": '" + text + "' is not a whole number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
  }
  value = n;
  return true;
}

bool readSeconds(const coil::Properties& config, const std::string& key, double& value,
                 std::string& error) {
  const std::string text = coil::trim(config.getProperty(key));
  if (text.empty()) return true;
  double s = 0;
  // Written as !(s > 0) so that a NaN, for which every comparison is false, is refused too.
  if (!coil::stringTo(s, text.c_str()) || !(s > 0) || s > 86400) {
    error = key + ": '" + text + "' is not a number of seconds (> 0)";
    return false;
  }
  value = s;
  return true;
}

}  // namespace

bool readWireLimits(const coil::Properties& config, WireLimits& limits, std::string& error) {
  return readCount(config, "corba.limits.max_sample_size", 16, 64u << 20, limits.maxSampleSize,
                   error) &&
         readCount(config, "corba.limits.max_properties", 8, 4096, limits.maxProperties, error) &&
         readCount(config, "corba.limits.max_property_value", 64, 1u << 20, limits.maxPropertyValue,
                   error) &&
         readCount(config, "corba.limits.max_connectors", 1, 4096, limits.maxConnectors, error) &&
         readSeconds(config, "corba.sweep_interval", limits.sweepInterval, error) &&
         readSeconds(config, "corba.deactivate_wait", limits.deactivateBound, error);
}

}  // namespace RTC
