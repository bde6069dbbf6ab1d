/*
 * Reads the network bounds from the configuration, giving each key its own range. The first
 * refused value ends the reading.
 */
#include "WireLimits.h"

#include "StrictValue.h"

namespace RTC {

namespace {

bool readSize(const coil::Properties& config, const std::string& key, std::size_t low,
              std::size_t high, std::size_t& value, std::string& error) {
  // Starts from the current value and is written back only after readCount succeeds.
  unsigned long long n = value;
  if (!readCount(config, key, low, high, n, error)) return false;
  value = static_cast<std::size_t>(n);
  return true;
}

bool readSeconds(const coil::Properties& config, const std::string& key, double& value,
                 std::string& error) {
  return readNumber(config, key, 0.001, 86400, "a number of seconds", value, error);
}

}  // namespace

// The && chain stops at the first failure, so error holds that key's reason. Limits read before it
// stay changed. The upper bound for a sample is 64 << 20, or 67108864 octets.
bool readWireLimits(const coil::Properties& config, WireLimits& limits, std::string& error) {
  return readSize(config, "corba.limits.max_sample_size", 16, 64u << 20, limits.maxSampleSize,
                  error) &&
         readSize(config, "corba.limits.max_properties", 8, 4096, limits.maxProperties, error) &&
         readSize(config, "corba.limits.max_property_value", 64, 1u << 20, limits.maxPropertyValue,
                  error) &&
         readSize(config, "corba.limits.max_connectors", 1, 4096, limits.maxConnectors, error) &&
         readSeconds(config, "corba.sweep_interval", limits.sweepInterval, error) &&
         readSeconds(config, "corba.deactivate_wait", limits.deactivateBound, error);
}

}  // namespace RTC
