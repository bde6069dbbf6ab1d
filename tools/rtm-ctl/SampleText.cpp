#include "SampleText.h"

#include <CdrVisitor.h>
#include <frame/ArmFrame.h>

#include <cstdio>

namespace rtmctl {

namespace {

// Keeps the path to the value being walked: one segment per struct or
// sequence the walk is in.
class FieldVisitor : public RTC::CdrVisitor {
 public:
  FieldVisitor(const std::vector<std::string>& elementNames, std::vector<SampleField>& fields)
      : m_elementNames(elementNames), m_fields(fields) {}

  std::size_t count() const { return m_count; }

  void beginStruct() override { m_path.push_back(Segment{false, 0, ""}); }
  void endStruct() override { m_path.pop_back(); }
  void member(const char* name) override { m_path.back().name = name; }

  void beginElements(std::uint32_t count) override { m_path.push_back(Segment{true, count, ""}); }
  void element(std::uint32_t index) override {
    Segment& segment = m_path.back();
    segment.name.assign(1, '[');
    if (segment.count == m_elementNames.size())
      segment.name += m_elementNames[index];
    else
      segment.name += std::to_string(index);
    segment.name += ']';
  }
  void endElements() override { m_path.pop_back(); }

  void time(unsigned long sec, unsigned long nsec) override {
    char text[32];
    std::snprintf(text, sizeof text, "%lu.%09lu", sec, nsec);
    next().value = text;
  }

  void number(const std::string& text) override { next().value = text; }

  void text(const std::string& octets) override {
    std::string& out = next().value;
    out = '"';
    for (const char ch : octets) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c < 0x20 || c >= 0x7f) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        out += escaped;
      } else {
        out += ch;
      }
    }
    out += '"';
  }

 private:
  struct Segment {
    bool index;
    std::uint32_t count;  // of a sequence's or array's elements
    std::string name;     // a member's name, or "[i]"
  };

  // The next field, named after the path.
  SampleField& next() {
    if (m_count == m_fields.size()) m_fields.emplace_back();
    SampleField& field = m_fields[m_count++];
    field.name.clear();
    for (const Segment& segment : m_path) {
      if (!segment.index && !field.name.empty()) field.name += '.';
      field.name += segment.name;
    }
    return field;
  }

  const std::vector<std::string>& m_elementNames;
  std::vector<SampleField>& m_fields;
  std::vector<Segment> m_path;
  std::size_t m_count = 0;
};

}  // namespace

std::vector<std::string> elementNamesFor(const std::string& port, const std::string& dataType) {
  const std::size_t dot = port.find_last_of(".:");
  const std::string name = dot == std::string::npos ? port : port.substr(dot + 1);
  if (dataType != "IDL:RTC/TimedDoubleSeq:1.0" ||
      (name != armframe::kJointAnglePort && name != armframe::kCommandPort))
    return {};
  return std::vector<std::string>(armframe::kJointLinkNames,
                                  armframe::kJointLinkNames + armframe::kNumJoints);
}

bool sampleFields(const RTC::CdrLayout& layout, const unsigned char* data, std::size_t length,
                  bool littleEndian, const std::vector<std::string>& elementNames,
                  std::vector<SampleField>& fields) {
  FieldVisitor visitor(elementNames, fields);
  const bool ok = layout.walk(data, length, littleEndian, visitor);
  fields.resize(visitor.count());
  return ok;
}

bool sampleText(const RTC::CdrLayout& layout, const unsigned char* data, std::size_t length,
                bool littleEndian, const std::vector<std::string>& elementNames, std::string& out) {
  thread_local std::vector<SampleField> fields;
  out.clear();
  if (!sampleFields(layout, data, length, littleEndian, elementNames, fields)) return false;
  for (const SampleField& field : fields) {
    if (!out.empty()) out += ' ';
    out += field.name;
    out += '=';
    out += field.value;
  }
  return true;
}

}  // namespace rtmctl
