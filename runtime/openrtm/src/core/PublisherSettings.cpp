/*
 * Turns a connection's text properties into checked publisher settings. Each value is fetched and
 * trimmed by lookup, parsed strictly and then held against its range; the first one refused ends
 * the work through fail, with a message and a return code. Settings are written along the way, so
 * those read before a refusal stay changed. The subscription type has to be read first, because
 * the checks on push rate and puts in flight depend on it.
 */
#include "PublisherSettings.h"

#include <coil/stringutil.h>
#include <rtm/RTC.h>

#include "StrictValue.h"

namespace RTC {

namespace {

// The key with the dataport. prefix, else without it (preconnect options).
std::string lookup(const coil::Properties& connection, const std::string& key) {
  std::string value = connection.getProperty("dataport." + key);
  if (value.empty()) value = connection.getProperty(key);
  return coil::trim(value);
}

// Returns false in every case, so a caller can record the reason and leave in one statement.
bool fail(std::string& error, int& code, int what, const std::string& why) {
  error = why;
  code = what;
  return false;
}

// A sending thread each: enough for a 64 ms round trip at 1 kHz.
constexpr unsigned long long kMaxInFlight = 64;

using Settings = PublisherSettings;
// The empty name stands for an absent property, so leaving out the type means flush, and leaving
// out the push policy means new.
const std::pair<const char*, Settings::Subscription> kSubscriptions[] = {
    {"", Settings::FLUSH},
    {"flush", Settings::FLUSH},
    {"new", Settings::NEW},
    {"periodic", Settings::PERIODIC}};
const std::pair<const char*, Settings::PushPolicy> kPushPolicies[] = {
    {"", Settings::PUSH_NEW},
    {"new", Settings::PUSH_NEW},
    {"all", Settings::PUSH_ALL},
    {"fifo", Settings::PUSH_FIFO},
    {"skip", Settings::PUSH_SKIP}};

}  // namespace

bool firstEndianIsLittle(const coil::Properties& connection, bool& valid) {
  const std::string list = lookup(connection, "serializer.cdr.endian");
  const coil::vstring items = coil::split(list, ",", true);
  valid = true;
  // With no list at all the answer is little and valid.
  if (items.empty()) return true;
  const std::string first = coil::normalize(items[0]);
  if (first == "little") return true;
  // A false result means big-endian only if valid is true: "big,little" gives false with valid
  // true, while "other,little" gives false with valid false.
  valid = first == "big";
  return false;
}

bool parsePublisherSettings(const coil::Properties& connection, PublisherSettings& settings,
                            std::string& error, int& code) {
  const std::string type = coil::normalize(lookup(connection, "subscription_type"));
  if (!parseChoice(type, kSubscriptions, settings.subscription))
    return fail(error, code, RTC_ERROR,
                "subscription_type '" + type + "' is not flush, new or periodic");

  const std::string rate = lookup(connection, "publisher.push_rate");
  // For the other subscription types the rate is not even parsed, so a malformed one does no harm
  // there.
  if (settings.subscription == PublisherSettings::PERIODIC) {
    // Written as not greater than zero, so that a NaN is refused along with zero and negative
    // rates.
    if (!parseNumber(rate, settings.pushRate) || !(settings.pushRate > 0) ||
        settings.pushRate > 1e6)
      return fail(error, code, RTC_ERROR,
                  "periodic needs publisher.push_rate in Hz (> 0), not '" + rate + "'");
  }

  const std::string policy = coil::normalize(lookup(connection, "publisher.push_policy"));
  if (!parseChoice(policy, kPushPolicies, settings.pushPolicy))
    return fail(error, code, BAD_PARAMETER,
                "publisher.push_policy '" + policy + "' is not all, fifo, skip or new");
  const std::string skip = lookup(connection, "publisher.skip_count");
  unsigned long long skipCount = 0;
  if (!skip.empty()) {
    if (!parseCount(skip, skipCount) || skipCount > 1000000)
      return fail(error, code, BAD_PARAMETER, "publisher.skip_count '" + skip + "' is not a count");
    // The limit just checked guarantees that the count fits the narrower type.
    settings.skipCount = static_cast<decltype(settings.skipCount)>(skipCount);
  }

  const std::string inFlight = lookup(connection, "publisher.max_in_flight");
  if (!inFlight.empty()) {
    unsigned long long n = 0;
    if (!parseCount(inFlight, n) || n < 1 || n > kMaxInFlight)
      return fail(
          error, code, BAD_PARAMETER,
          "publisher.max_in_flight '" + inFlight + "' is not 1.." + std::to_string(kMaxInFlight));
    // An explicit 1 is accepted with any subscription type, as it equals the default; 2 or more is
    // refused unless the type is new.
    if (n > 1 && settings.subscription != PublisherSettings::NEW)
      return fail(error, code, BAD_PARAMETER,
                  "publisher.max_in_flight " + inFlight + " needs subscription_type new");
    settings.maxInFlight = n;
  }

  bool valid = true;
  settings.littleEndian = firstEndianIsLittle(connection, valid);
  if (!valid)
    return fail(error, code, UNSUPPORTED,
                "serializer.cdr.endian '" + lookup(connection, "serializer.cdr.endian") +
                    "' does not start with little or big");

  const std::string timeout = lookup(connection, "call_timeout");
  // parseNumber writes straight into settings, so a number refused for its range may remain there
  // after the failure. Zero passes, and the negated comparison also catches a NaN.
  if (!timeout.empty() && (!parseNumber(timeout, settings.callTimeout) ||
                           !(settings.callTimeout >= 0) || settings.callTimeout > 4.0e6))
    return fail(error, code, BAD_PARAMETER,
                "call_timeout must be a number of seconds, not '" + timeout + "'");

  // Reads only the common buffer key. A length set for the out-port alone counts only if the
  // caller has merged it in with outportBufferProperties, as makeConnection does.
  const std::string length = lookup(connection, "buffer.length");
  if (!length.empty()) {
    unsigned long long n = 0;
    if (!parseCount(length, n) || n < 1 || n > 65536)
      return fail(error, code, BAD_PARAMETER, "buffer.length '" + length + "' is not 1..65536");
    settings.queueLength = n;
  }
  return true;
}

}  // namespace RTC
