#include "SampleText.h"

#include <SampleCodec.h>

#include <cstdio>

namespace rtmctl {

namespace {

void appendTime(const RTC::Time& tm, std::string& out) {
  char text[32];
  std::snprintf(text, sizeof text, "%lu.%09lu", static_cast<unsigned long>(tm.sec),
                static_cast<unsigned long>(tm.nsec));
  out += text;
}

void appendNumber(double value, std::string& out) {
  char text[32];
  std::snprintf(text, sizeof text, " %.6g", value);
  out += text;
}

void appendQuoted(const char* text, std::string& out) {
  out += " \"";
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
      out += static_cast<char>(*c);
    } else if (*c < 0x20 || *c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", *c);
      out += escaped;
    } else {
      out += static_cast<char>(*c);
    }
  }
  out += '"';
}

template <class Sample>
bool decode(const unsigned char* data, std::size_t length, bool little, Sample& sample,
            std::string& out) {
  if (!RTC::decodeSample(data, length, little, sample)) return false;
  out.clear();
  appendTime(sample.tm, out);
  return true;
}

struct Shown {
  const char* type;
  bool (*text)(const unsigned char*, std::size_t, bool, std::string&);
};

const Shown kShown[] = {
    {"IDL:RTC/TimedDoubleSeq:1.0",
     [](const unsigned char* d, std::size_t n, bool little, std::string& out) {
       RTC::TimedDoubleSeq s;
       if (!decode(d, n, little, s, out)) return false;
       for (CORBA::ULong i = 0; i < s.data.length(); ++i) appendNumber(s.data[i], out);
       return true;
     }},
    {"IDL:RTC/TimedULong:1.0",
     [](const unsigned char* d, std::size_t n, bool little, std::string& out) {
       RTC::TimedULong s;
       if (!decode(d, n, little, s, out)) return false;
       out += " " + std::to_string(static_cast<unsigned long>(s.data));
       return true;
     }},
    {"IDL:RTC/TimedLong:1.0",
     [](const unsigned char* d, std::size_t n, bool little, std::string& out) {
       RTC::TimedLong s;
       if (!decode(d, n, little, s, out)) return false;
       out += " " + std::to_string(static_cast<long>(s.data));
       return true;
     }},
    {"IDL:RTC/TimedShort:1.0",
     [](const unsigned char* d, std::size_t n, bool little, std::string& out) {
       RTC::TimedShort s;
       if (!decode(d, n, little, s, out)) return false;
       out += " " + std::to_string(static_cast<int>(s.data));
       return true;
     }},
    {"IDL:RTC/TimedString:1.0",
     [](const unsigned char* d, std::size_t n, bool little, std::string& out) {
       RTC::TimedString s;
       if (!decode(d, n, little, s, out)) return false;
       appendQuoted(s.data.in(), out);
       return true;
     }},
};

const Shown* find(const std::string& dataType) {
  for (const Shown& shown : kShown)
    if (dataType == shown.type) return &shown;
  return nullptr;
}

}  // namespace

bool canShow(const std::string& dataType) { return find(dataType) != nullptr; }

std::string showableTypes() {
  std::string list;
  for (const Shown& shown : kShown) list += (list.empty() ? "" : ", ") + std::string(shown.type);
  return list;
}

bool sampleText(const std::string& dataType, const unsigned char* data, std::size_t length,
                bool littleEndian, std::string& out) {
  const Shown* shown = find(dataType);
  return shown != nullptr && shown->text(data, length, littleEndian, out);
}

}  // namespace rtmctl
