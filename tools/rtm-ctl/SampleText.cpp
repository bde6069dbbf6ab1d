#include "SampleText.h"

#include <CdrVisitor.h>

#include <cstdio>

namespace rtmctl {

namespace {

class LineVisitor : public RTC::CdrVisitor {
 public:
  explicit LineVisitor(std::string& out) : m_out(out) { m_out.clear(); }

  void time(unsigned long sec, unsigned long nsec) override {
    char text[32];
    std::snprintf(text, sizeof text, "%lu.%09lu", sec, nsec);
    separate();
    m_out += text;
  }

  void number(const std::string& text) override {
    separate();
    m_out += text;
  }

  void text(const std::string& octets) override {
    separate();
    m_out += '"';
    for (const char ch : octets) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        m_out += '\\';
        m_out += ch;
      } else if (c < 0x20 || c >= 0x7f) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        m_out += escaped;
      } else {
        m_out += ch;
      }
    }
    m_out += '"';
  }

 private:
  void separate() {
    if (!m_out.empty()) m_out += ' ';
  }

  std::string& m_out;
};

}  // namespace

bool sampleText(const RTC::CdrLayout& layout, const unsigned char* data, std::size_t length,
                bool littleEndian, std::string& out) {
  LineVisitor visitor(out);
  return layout.walk(data, length, littleEndian, visitor);
}

}  // namespace rtmctl
