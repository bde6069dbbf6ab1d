// The runtime's own settings, read strictly: the whole text (blanks around
// it aside) is the value, or it is refused, so "1e20" is never read as 1 nor
// "abc" as a default. Components' parameters keep coil::stringTo's lenient
// reading.
#ifndef RTM_SRC_STRICTVALUE_H
#define RTM_SRC_STRICTVALUE_H

#include <coil/Properties.h>

#include <cstddef>
#include <string>
#include <utility>

namespace RTC {

// YES or NO, in any case, as the middleware spells its flags; TRUE/FALSE
// and 1/0 are taken too.
bool parseFlag(const std::string& text, bool& value);
// A finite decimal number: an optional sign, digits with an optional point,
// an optional exponent. No hexadecimal, no inf or nan.
bool parseNumber(const std::string& text, double& value);
// Decimal digits only.
bool parseCount(const std::string& text, unsigned long long& value);

// The setting `key` of `config`: absent or empty leaves `value` as it is;
// otherwise it must parse and lie within [low, high], or `error` says
// "<key> must be ..., not '<text>'". `what` names the number ("a number of
// seconds").
bool readFlag(const coil::Properties& config, const std::string& key, bool& value,
              std::string& error);
bool readNumber(const coil::Properties& config, const std::string& key, double low, double high,
                const std::string& what, double& value, std::string& error);
bool readCount(const coil::Properties& config, const std::string& key, unsigned long long low,
               unsigned long long high, unsigned long long& value, std::string& error);

// An enumerated setting: true with the value of the name `text` is (names
// as coil::normalize leaves them, "" for the absent key where that has a
// meaning), false when it is none of them.
template <typename Value, std::size_t N>
bool parseChoice(const std::string& text, const std::pair<const char*, Value> (&choices)[N],
                 Value& value) {
  for (const auto& choice : choices) {
    if (text == choice.first) {
      value = choice.second;
      return true;
    }
  }
  return false;
}

// "1e+06", "0.5": the shortest text of a bound, for messages.
std::string boundText(double value);

}  // namespace RTC

#endif
