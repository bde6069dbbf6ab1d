/*
 * Trims, splits and compares text; the other helpers build on trim. The normalize overload for a
 * non-const string changes its argument as well as returning it, while the const one works on a
 * copy.
 */
#include <coil/stringutil.h>

#include <algorithm>
#include <cctype>

namespace coil {

std::string trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Empty input gives no parts, but "a,," split at "," gives "a" and two empty parts unless
// ignoreEmpty is set. The delimiter must not be empty, or start would not advance.
vstring split(const std::string& input, const std::string& delimiter, bool ignoreEmpty) {
  vstring parts;
  if (input.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = input.find(delimiter, start);
    std::string part = trim(input.substr(start, pos == std::string::npos ? pos : pos - start));
    if (!(ignoreEmpty && part.empty())) parts.push_back(part);
    if (pos == std::string::npos) break;
    start = pos + delimiter.size();
  }
  return parts;
}

std::string normalize(std::string& text) {
  text = trim(text);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string normalize(const std::string& text) {
  std::string copy = text;
  return normalize(copy);
}

void eraseBothEndsBlank(std::string& text) { text = trim(text); }

// Ignores case and outer blanks; text that matches neither word gives defaultValue.
bool toBool(std::string text, const std::string& yes, const std::string& no, bool defaultValue) {
  text = normalize(text);
  if (text == normalize(yes)) return true;
  if (text == normalize(no)) return false;
  return defaultValue;
}

}  // namespace coil
