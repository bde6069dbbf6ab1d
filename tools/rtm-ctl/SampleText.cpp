/*
 * Decodes a CDR sample into "name=value" text by walking the layout of its type. sampleText calls
 * sampleFields, which hands a FieldVisitor to the layout's walk; the visitor tracks the path to
 * the current value and fills in one SampleField for a time, number or string it meets. The
 * visitor and the field list are thread_local and reused, so threads do not share them and strings
 * keep their memory from one sample to the next.
 */
#include "SampleText.h"

#include <CdrVisitor.h>
#include <frame/ArmFrame.h>

#include <cstdio>

namespace rtmctl {

namespace {

// Keeps the path to the value being walked: one segment per struct or
// sequence the walk is in. One per thread, reused: a steady stream of
// samples of one shape allocates nothing.
class FieldVisitor : public RTC::CdrVisitor {
 public:
  // Keeps only pointers, so both arguments must outlive the walk. m_path is not cleared, which is
  // what lets its strings be reused.
  void reset(const std::vector<std::string>& elementNames, std::vector<SampleField>& fields) {
    m_elementNames = &elementNames;
    m_fields = &fields;
    m_depth = 0;
    m_count = 0;
  }

  std::size_t count() const { return m_count; }

  void beginStruct() override { push(false, 0); }
  // Only the depth drops; the segment stays in m_path for the next push.
  void endStruct() override { --m_depth; }
  void member(const char* name) override { top().name = name; }

  void beginElements(std::uint32_t count) override { push(true, count); }
  void element(std::uint32_t index) override {
    Segment& segment = top();
    segment.name.assign(1, '[');
    // Names are used only when there is exactly one per element, which also keeps the index within
    // the list. With six names, a sequence of six is labelled by name and one of seven by number.
    if (segment.count == m_elementNames->size())
      segment.name += (*m_elementNames)[index];
    else
      segment.name += std::to_string(index);
    segment.name += ']';
  }
  void endElements() override { --m_depth; }

  void time(unsigned long sec, unsigned long nsec) override {
    char text[32];
    // Nanoseconds are padded to nine digits, so 3 s and 5000000 ns read 3.005000000 and not
    // 3.5000000.
    std::snprintf(text, sizeof text, "%lu.%09lu", sec, nsec);
    next().value = text;
  }

  void number(const std::string& text) override { next().value = text; }

  void text(const std::string& octets) override {
    std::string& out = next().value;
    out = '"';
    for (const char ch : octets) {
      // Where char is signed, bytes from 0x80 up would be negative and print wrongly as hex.
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c < 0x20 || c >= 0x7f) {
        char escaped[8];
        // Writes one byte as four characters: a newline becomes \x0a, and a two-byte UTF-8 letter
        // becomes two such escapes.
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
    bool index = false;
    std::uint32_t count = 0;  // of a sequence's or array's elements
    std::string name;         // a member's name, or "[i]"
  };

  // Valid only inside a struct or sequence, when the depth is at least 1. A later push may move
  // the segments, so the reference must not be kept across one.
  Segment& top() { return m_path[m_depth - 1]; }

  // A segment deeper; the strings of segments left before are reused.
  void push(bool index, std::uint32_t count) {
    if (m_depth == m_path.size()) m_path.emplace_back();
    Segment& segment = m_path[m_depth++];
    segment.index = index;
    segment.count = count;
    segment.name.clear();
  }

  // The next field, named after the path.
  SampleField& next() {
    if (m_count == m_fields->size()) m_fields->emplace_back();
    SampleField& field = (*m_fields)[m_count++];
    field.name.clear();
    for (std::size_t i = 0; i < m_depth; ++i) {
      // The dot goes before a member but not before an index: the segments "points", "[1]" and "x"
      // give "points[1].x".
      if (!m_path[i].index && !field.name.empty()) field.name += '.';
      field.name += m_path[i].name;
    }
    return field;
  }

  const std::vector<std::string>* m_elementNames = nullptr;
  std::vector<SampleField>* m_fields = nullptr;
  std::vector<Segment> m_path;  // the first m_depth are where the walk is
  std::size_t m_depth = 0;
  std::size_t m_count = 0;
};

}  // namespace

std::vector<std::string> elementNamesFor(const std::string& port, const std::string& dataType) {
  // Takes what follows the last dot or colon, so "Arm0.out" gives "out"; a name with neither is
  // used whole. An empty result from this function makes the visitor number the elements.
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
  thread_local FieldVisitor visitor;
  visitor.reset(elementNames, fields);
  const bool ok = layout.walk(data, length, littleEndian, visitor);
  // Drops fields left from an earlier, longer sample. After a failed walk, what remains is the
  // part decoded before the failure.
  fields.resize(visitor.count());
  return ok;
}

bool sampleText(const RTC::CdrLayout& layout, const unsigned char* data, std::size_t length,
                bool littleEndian, const std::vector<std::string>& elementNames, std::string& out) {
  thread_local std::vector<SampleField> fields;
  out.clear();
  // `out` was cleared first, so a failed decode leaves it empty. A sample with no fields also
  // gives empty text but returns true, so callers must go by the result.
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
