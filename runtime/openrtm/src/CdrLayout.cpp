/*
 * Turns a CORBA type code into a flat table of nodes once, then follows that table through
 * CDR-encoded octets without building the value. One walk goes over a plain buffer, checking it
 * and, if given a visitor, reporting each value; the other skips a value in an ORB stream and
 * throws when it does not hold. Both test a count against the octets left before they loop over
 * it. A part the table cannot describe is marked opaque, and a walk stops there.
 */
#include <rtm/detail/CdrSample.h>

#include <cstdio>
#include <string>

#include "CdrVisitor.h"

namespace RTC {

namespace {

// Deeper than any data type a port carries; a recursive type ends here.
const int kMaxDepth = 32;

// How a node is walked, which is coarser than its TCKind: the numbers, boolean, char and octet
// share PRIMITIVE and differ by size. OPAQUE is the starting value, so a kind that add() does not
// handle ends up as that.
enum class Part { PRIMITIVE, STRING, WSTRING, WCHAR, STRUCT, SEQUENCE, ARRAY, ENUM, OPAQUE };

// Looks at the lowest-addressed octet of a 16-bit 1: it holds 1 on a little-endian host and 0 on a
// big-endian one.
bool hostIsLittle() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace

// The type as a table. Nodes refer to each other by index, not by pointer, because the vector
// moves its elements as it grows.
struct CdrLayout::Plan {
  struct Node {
    Part part = Part::OPAQUE;
    CORBA::TCKind kind = CORBA::tk_null;
    std::uint32_t size = 0;   // a primitive's octets (and its alignment, up to 8)
    std::uint32_t count = 0;  // array length, sequence bound (0: none), enumerators
    std::uint32_t first = 0;  // struct: its first member in `members`; else the element node
    std::uint32_t members = 0;
    // Stays 0 for an opaque node, so the sum for a struct that holds one is still a lower bound.
    std::uint64_t minSize = 0;  // the fewest octets a value takes, alignment aside
    bool isTime = false;
    std::vector<std::string> names;  // struct members or enumerators
  };
  std::vector<Node> nodes;
  // Node indices of the struct members, each struct's in one unbroken run that starts at its
  // `first`.
  std::vector<std::uint32_t> members;
  std::uint32_t root = 0;
  // False as soon as one node is opaque, wherever it stands in the type.
  bool complete = true;

  std::uint32_t add(CORBA::TypeCode_ptr type, int depth);
};

// Adds the nodes below a type before the type's own, and returns the index of the latter. For a
// struct of a long and a string, the long becomes node 0, the string node 1 and the struct node 2,
// with members {0, 1} and a minSize of 4 + 5 = 9. The node is kept in a local until the end, since
// the recursion appends to `nodes` and would invalidate a reference into it.
std::uint32_t CdrLayout::Plan::add(CORBA::TypeCode_ptr type, int depth) {
  Node node;
  try {
    CORBA::TypeCode_var tc = CORBA::TypeCode::_duplicate(type);
    node.kind = tc->kind();
    // An alias has no encoding of its own, and one may name another, so they are peeled off until
    // a real kind is left.
    while (node.kind == CORBA::tk_alias) {
      tc = tc->content_type();
      node.kind = tc->kind();
    }
    std::uint32_t size = 0;
    switch (node.kind) {
      case CORBA::tk_boolean:
      case CORBA::tk_char:
      case CORBA::tk_octet:
        size = 1;
        break;
      case CORBA::tk_short:
      case CORBA::tk_ushort:
        size = 2;
        break;
      case CORBA::tk_long:
      case CORBA::tk_ulong:
      case CORBA::tk_float:
        size = 4;
        break;
      case CORBA::tk_longlong:
      case CORBA::tk_ulonglong:
      case CORBA::tk_double:
        size = 8;
        break;
      // Takes 16 octets but is aligned to 8, as align() caps it.
      case CORBA::tk_longdouble:
        size = 16;
        break;
      case CORBA::tk_string:
        node.part = Part::STRING;
        node.count = tc->length();
        node.minSize = 5;  // its length, then at least the terminating zero
        break;
      case CORBA::tk_wstring:
        node.part = Part::WSTRING;
        node.count = tc->length();
        // Only the octet count is certain: an empty wide string has no terminator here.
        node.minSize = 4;
        break;
      case CORBA::tk_wchar:
        node.part = Part::WCHAR;
        // One octet that gives the length, which may be 0.
        node.minSize = 1;
        break;
      case CORBA::tk_enum:
        node.part = Part::ENUM;
        node.count = tc->member_count();
        node.minSize = 4;
        for (CORBA::ULong i = 0; i < node.count; ++i) node.names.push_back(tc->member_name(i));
        break;
      case CORBA::tk_struct:
      case CORBA::tk_except: {
        // Leaving the switch here keeps the node OPAQUE, which ends the recursion and clears
        // `complete`.
        if (depth >= kMaxDepth) break;
        node.part = Part::STRUCT;
        node.isTime = std::strcmp(tc->id(), "IDL:RTC/Time:1.0") == 0;
        std::vector<std::uint32_t> children;
        for (CORBA::ULong i = 0; i < tc->member_count(); ++i) {
          CORBA::TypeCode_var member = tc->member_type(i);
          children.push_back(add(member.in(), depth + 1));
          node.names.push_back(tc->member_name(i));
          node.minSize += nodes[children.back()].minSize;
        }
        // Taken only after the loop: nested structs have put their own runs into `members`
        // meanwhile, and this struct's run has to be contiguous.
        node.first = static_cast<std::uint32_t>(members.size());
        node.members = static_cast<std::uint32_t>(children.size());
        members.insert(members.end(), children.begin(), children.end());
        break;
      }
      case CORBA::tk_sequence:
      case CORBA::tk_array: {
        if (depth >= kMaxDepth) break;
        const bool sequence = node.kind == CORBA::tk_sequence;
        node.part = sequence ? Part::SEQUENCE : Part::ARRAY;
        node.count = tc->length();
        CORBA::TypeCode_var element = tc->content_type();
        node.first = add(element.in(), depth + 1);
        // A sequence may be empty, so only its 4-octet count is sure to be there. An array has a
        // fixed length: 10 shorts take at least 20 octets.
        node.minSize = sequence ? 4 : std::uint64_t(node.count) * nodes[node.first].minSize;
        break;
      }
      default:
        break;  // unions, object references, anys, type codes, value types
    }
    if (size != 0) {
      node.part = Part::PRIMITIVE;
      node.size = size;
      node.minSize = size;
    }
  } catch (const CORBA::Exception&) {
    // The type code could not be read in full. Children already added stay in the table, but an
    // opaque node is not descended into.
    node.part = Part::OPAQUE;
  }
  if (node.part == Part::OPAQUE) complete = false;
  nodes.push_back(std::move(node));
  return static_cast<std::uint32_t>(nodes.size() - 1);
}

namespace {

typedef CdrLayout::Plan Plan;
typedef Plan::Node Node;

// BAD means the octets contradict the type; OPAQUE means the walk met a part it cannot judge and
// stopped, with what came before it accepted.
enum class Walked { OK, BAD, OPAQUE };

// Goes through a buffer with one moving position. Each step checks that its octets are there
// before it reads or passes them, so m_pos stays at or below m_length. The visitor may be null,
// and then the walk only checks. The plan and the buffer are referred to, not copied, and must
// outlive the walker.
class Walker {
 public:
  Walker(const Plan& plan, const unsigned char* data, std::size_t length, bool littleEndian,
         CdrVisitor* visitor)
      : m_plan(plan),
        m_data(data),
        m_length(length),
        m_swap(littleEndian != hostIsLittle()),
        m_visitor(visitor) {}

  Walked walk(std::uint32_t index) {
    const Node& node = m_plan.nodes[index];
    switch (node.part) {
      case Part::PRIMITIVE:
        return primitive(node) ? Walked::OK : Walked::BAD;
      case Part::STRING:
        return string(node) ? Walked::OK : Walked::BAD;
      case Part::WSTRING:
        return wideString(node) ? Walked::OK : Walked::BAD;
      case Part::WCHAR:
        return wideChar() ? Walked::OK : Walked::BAD;
      case Part::ENUM: {
        std::uint32_t value;
        // The range check also guards the lookup in `names`, which has one entry for each
        // enumerator.
        if (!read(value) || value >= node.count) return Walked::BAD;
        if (m_visitor) m_visitor->number(node.names[value]);
        return Walked::OK;
      }
      case Part::STRUCT:
        // With a visitor, a time is reported as one value instead of a struct of two members.
        // Without one, the members are walked like any other struct's.
        if (node.isTime && m_visitor) {
          std::uint32_t sec, nsec;
          if (!read(sec) || !read(nsec)) return Walked::BAD;
          m_visitor->time(sec, nsec);
          return Walked::OK;
        }
        if (m_visitor) m_visitor->beginStruct();
        for (std::uint32_t i = 0; i < node.members; ++i) {
          if (m_visitor) m_visitor->member(node.names[i].c_str());
          const Walked walked = walk(m_plan.members[node.first + i]);
          if (walked != Walked::OK) return walked;
        }
        if (m_visitor) m_visitor->endStruct();
        return Walked::OK;
      case Part::SEQUENCE: {
        std::uint32_t count;
        if (!read(count)) return Walked::BAD;
        // A bound of 0 means an unbounded sequence, so the count is then limited only by the
        // octets left, in elements().
        if (node.count != 0 && count > node.count) return Walked::BAD;
        return elements(node, count);
      }
      case Part::ARRAY:
        return elements(node, node.count);
      case Part::OPAQUE:
        break;
    }
    return Walked::OPAQUE;
  }

  // Octets left over after the value mean the data is not of this type, so callers test this as
  // well as the result of walk().
  bool done() const { return m_pos == m_length; }

 private:
  Walked elements(const Node& node, std::uint32_t count) {
    const Node& element = m_plan.nodes[node.first];
    // Before anything is sized by it: does the count fit what is left?
    if (std::uint64_t(count) * element.minSize > remaining()) return Walked::BAD;
    // With nobody to report to, a run of primitives is passed in one step. After a count in octets
    // 0 to 3, three doubles start at 8, past the padding, and end at 32.
    if (element.part == Part::PRIMITIVE && m_visitor == 0) {
      // Returns before aligning: an empty sequence of doubles may end the data right after its
      // count, with no padding behind it.
      if (count == 0) return Walked::OK;
      if (!align(element.size)) return Walked::BAD;
      return skip(std::size_t(count) * element.size) ? Walked::OK : Walked::BAD;
    }
    if (m_visitor) m_visitor->beginElements(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (m_visitor) m_visitor->element(i);
      const Walked walked = walk(node.first);
      if (walked != Walked::OK) return walked;
    }
    if (m_visitor) m_visitor->endElements();
    return Walked::OK;
  }

  bool primitive(const Node& node) {
    // align() moves m_pos over the padding first, so remaining() is what is left from the value
    // itself.
    if (!align(node.size) || remaining() < node.size) return false;
    if (m_visitor) show(node);
    m_pos += node.size;
    return true;
  }

  // Reads at the current position without moving it; the caller has checked that sizeof(T) octets
  // are there. The copy through `bytes` is needed because CDR alignment counts from the start of
  // the data, not from a memory address.
  template <class T>
  T value() const {
    T v;
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, m_data + m_pos, sizeof(T));
    if (m_swap)
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    std::memcpy(&v, bytes, sizeof(T));
    return v;
  }

  // Runs before primitive() advances, so m_pos is still at the value. Booleans and chars return
  // early because they are not formatted into `text`.
  void show(const Node& node) {
    char text[64];
    switch (node.kind) {
      case CORBA::tk_boolean:
        m_visitor->number(m_data[m_pos] ? "true" : "false");
        return;
      case CORBA::tk_char:
        m_visitor->text(std::string(1, static_cast<char>(m_data[m_pos])));
        return;
      case CORBA::tk_octet:
        std::snprintf(text, sizeof text, "%u", unsigned(m_data[m_pos]));
        break;
      case CORBA::tk_short:
        std::snprintf(text, sizeof text, "%d", int(value<std::int16_t>()));
        break;
      case CORBA::tk_ushort:
        std::snprintf(text, sizeof text, "%u", unsigned(value<std::uint16_t>()));
        break;
      case CORBA::tk_long:
        std::snprintf(text, sizeof text, "%ld", long(value<std::int32_t>()));
        break;
      case CORBA::tk_ulong:
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value<std::uint32_t>()));
        break;
      case CORBA::tk_longlong:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value<std::int64_t>()));
        break;
      case CORBA::tk_ulonglong:
        std::snprintf(text, sizeof text, "%llu",
                      static_cast<unsigned long long>(value<std::uint64_t>()));
        break;
      case CORBA::tk_float:
        std::snprintf(text, sizeof text, "%.6g", double(value<float>()));
        break;
      case CORBA::tk_double:
        std::snprintf(text, sizeof text, "%.6g", value<double>());
        break;
      default:
        std::snprintf(text, sizeof text, "?");
        break;
    }
    m_visitor->number(text);
  }

  bool string(const Node& node) {
    std::uint32_t length;
    // The length includes the terminating zero, so an empty string has 1 and a length of 0 is
    // invalid. "abc" travels with 4, which a bound of 3 admits.
    if (!read(length) || length == 0 || length > remaining()) return false;
    if (node.count != 0 && length - 1 > node.count) return false;
    // One terminating zero, and no other.
    if (std::memchr(m_data + m_pos, 0, length) != m_data + m_pos + length - 1) return false;
    if (m_visitor)
      m_visitor->text(std::string(reinterpret_cast<const char*>(m_data + m_pos), length - 1));
    m_pos += length;
    return true;
  }

  // Wide characters travel as UTF-16 octets (GIOP 1.2), in the order a
  // byte-order mark gives, else big-endian.
  bool wideString(const Node& node) {
    std::uint32_t octets;
    if (!read(octets) || octets > remaining() || octets % 2 != 0) return false;
    // The bound counts characters of two octets; one more is let through, which leaves room for a
    // byte-order mark.
    if (node.count != 0 && octets / 2 > node.count + 1) return false;
    if (m_visitor) m_visitor->text(utf8(m_data + m_pos, octets));
    m_pos += octets;
    return true;
  }

  bool wideChar() {
    if (remaining() < 1) return false;
    // A wide character carries its length in a single octet, so no alignment comes before it.
    const std::size_t octets = m_data[m_pos++];
    if (octets > remaining()) return false;
    if (m_visitor) m_visitor->text(utf8(m_data + m_pos, octets));
    m_pos += octets;
    return true;
  }

  // Turns UTF-16 octets into UTF-8. A byte-order mark is used and dropped; an odd octet at the end
  // is ignored.
  static std::string utf8(const unsigned char* p, std::size_t octets) {
    bool little = false;
    if (octets >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff))) {
      little = p[0] == 0xff;
      p += 2;
      octets -= 2;
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < octets; i += 2) {
      std::uint32_t c = little ? (p[i] | p[i + 1] << 8) : (p[i] << 8 | p[i + 1]);
      // A high surrogate followed by a low one makes one character: d83d de00 gives 10000 + (3d <<
      // 10) + 200 = 1f600 in hex, written as f0 9f 98 80. A surrogate without its partner is
      // encoded alone, in three octets.
      if (c >= 0xd800 && c < 0xdc00 && i + 3 < octets) {
        const std::uint32_t low = little ? (p[i + 2] | p[i + 3] << 8) : (p[i + 2] << 8 | p[i + 3]);
        if (low >= 0xdc00 && low < 0xe000) {
          c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
          i += 2;
        }
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
      } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
      }
    }
    return out;
  }

  bool read(std::uint32_t& v) {
    if (!align(4) || remaining() < 4) return false;
    v = value<std::uint32_t>();
    m_pos += 4;
    return true;
  }
  // Alignment is counted from the first octet; nothing is wider than 8.
  bool align(std::size_t n) {
    // Rounds the position up to a multiple of n: from 5 with n = 4 it goes to 8, and from 8 it
    // stays. Padding that would run past the end fails and leaves the position alone.
    if (n > 8) n = 8;
    const std::size_t padded = (m_pos + n - 1) / n * n;
    if (padded > m_length) return false;
    m_pos = padded;
    return true;
  }
  bool skip(std::size_t n) {
    if (n > remaining()) return false;
    m_pos += n;
    return true;
  }
  std::size_t remaining() const { return m_length - m_pos; }

  const Plan& m_plan;
  const unsigned char* m_data;
  std::size_t m_length;
  std::size_t m_pos = 0;
  bool m_swap;
  CdrVisitor* m_visitor;
};

// The same checks on a stream of the ORB's, for values it would otherwise
// unmarshal with lengths checked in 32 bits.
class StreamSkipper {
 public:
  // Keeps references to both; the stream's own position is the only state that moves, and skip()
  // leaves it behind the value.
  StreamSkipper(const Plan& plan, cdrStream& in) : m_plan(plan), m_in(in) {}

  void skip(std::uint32_t index) {
    const Node& node = m_plan.nodes[index];
    switch (node.part) {
      case Part::PRIMITIVE:
        octets(node.size, node.size);
        return;
      case Part::STRING: {
        const std::uint32_t length = count();
        if (length == 0 || (node.count != 0 && length - 1 > node.count)) bad();
        octets(length, 1);
        return;
      }
      case Part::WSTRING:
        octets(count(), 1);
        return;
      case Part::WCHAR:
        octets(m_in.unmarshalOctet(), 1);
        return;
      case Part::ENUM:
        // count() serves here to read the enumerator's number, which has the same 32-bit encoding
        // as a length.
        if (count() >= node.count) bad();
        return;
      case Part::STRUCT:
        for (std::uint32_t i = 0; i < node.members; ++i) skip(m_plan.members[node.first + i]);
        return;
      case Part::SEQUENCE: {
        const std::uint32_t n = count();
        if (node.count != 0 && n > node.count) bad();
        elements(node, n);
        return;
      }
      case Part::ARRAY:
        elements(node, node.count);
        return;
      case Part::OPAQUE:
        break;
    }
    // An opaque part has no known length, so the stream cannot be moved past it. This is a
    // different exception from the MARSHAL that malformed data raises.
    throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  }

 private:
  void elements(const Node& node, std::uint32_t n) {
    const Node& element = m_plan.nodes[node.first];
    const std::uint64_t least = std::uint64_t(n) * element.minSize;
    // The product is formed in 64 bits, as the stream's check takes a 32-bit number: 0x20000000
    // doubles would come to 0x100000000, which wraps to 0.
    if (least > 0xffffffffu || !m_in.checkInputOverrun(1, static_cast<std::uint32_t>(least))) bad();
    if (element.part == Part::PRIMITIVE) {
      // This product cannot wrap, because a primitive's minSize equals its size and `least` has
      // passed the check above. Nothing is aligned for an empty sequence, as in Walker.
      if (n != 0) octets(n * element.size, element.size);
      return;
    }
    for (std::uint32_t i = 0; i < n; ++i) skip(node.first);
  }

  // The ORB's own operator takes care of alignment and byte order here.
  std::uint32_t count() {
    CORBA::ULong value = 0;
    value <<= m_in;
    return value;
  }

  void octets(std::uint32_t n, std::uint32_t alignment) {
    const omni::alignment_t align = static_cast<omni::alignment_t>(alignment > 8 ? 8 : alignment);
    // The check is given the alignment too, so that the padding is counted before alignInput() and
    // skipInput() move the stream.
    if (!m_in.checkInputOverrun(1, n, align)) bad();
    if (align != omni::ALIGN_1) m_in.alignInput(align);
    m_in.skipInput(n);
  }

  static void bad() { throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO); }

  const Plan& m_plan;
  cdrStream& m_in;
};

}  // namespace

// Leaves the stream just behind the value, or throws if the value is malformed or has an opaque
// part.
void CdrLayout::skip(cdrStream& in) const { StreamSkipper(*m_plan, in).skip(m_plan->root); }

// The plan is filled completely before it goes into m_plan; the walks only read it after that.
CdrLayout::CdrLayout(CORBA::TypeCode_ptr type) {
  std::unique_ptr<Plan> plan(new Plan);
  plan->root = plan->add(type, 0);
  m_plan = std::move(plan);
}

CdrLayout::~CdrLayout() {}

// Tells whether the octets can be a value of this type. An opaque part counts as fitting, since
// nothing after it can be judged, so a true result covers the whole value only when complete() is
// true.
bool CdrLayout::fits(const unsigned char* data, std::size_t length, bool littleEndian) const {
  Walker walker(*m_plan, data, length, littleEndian, 0);
  const Walked walked = walker.walk(m_plan->root);
  return walked == Walked::OPAQUE || (walked == Walked::OK && walker.done());
}

// Stricter than fits(): an opaque part or leftover octets give false. The visitor is called while
// the walk goes on, so it may have received part of a value by the time false is returned.
bool CdrLayout::walk(const unsigned char* data, std::size_t length, bool littleEndian,
                     CdrVisitor& visitor) const {
  Walker walker(*m_plan, data, length, littleEndian, &visitor);
  return walker.walk(m_plan->root) == Walked::OK && walker.done();
}

bool CdrLayout::complete() const { return m_plan->complete; }

}  // namespace RTC
