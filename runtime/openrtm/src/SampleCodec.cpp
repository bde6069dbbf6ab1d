/*
 * Converts the sample types to and from CDR octets. Each decodeSample runs a Reader over the
 * input, timestamp first and payload second, and each encodeSample runs a Writer in the same
 * order, so the two sides must change together. Reader and Writer compare the requested byte order
 * with the host's once, on construction, and reverse scalars only when they differ. Nothing is
 * kept between calls.
 */
#include "SampleCodec.h"

#include <cstdint>
#include <cstring>

namespace RTC {

namespace {

// Looks at the first octet of a 16-bit 1 in memory: 01 on a little-endian host, 00 on a big-endian
// one.
bool hostIsLittle() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Works on a byte array through memcpy, so T must be trivially copyable; a 16-bit 0x1234 becomes
// 0x3412.
template <class T>
T swapped(T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// A cursor over octets it does not own, so the input must outlive it. read and align keep m_pos at
// or below m_length; remaining() relies on that, as its subtraction is unsigned.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t length, bool littleEndian)
      : m_data(data), m_length(length), m_swap(littleEndian != hostIsLittle()) {}

  template <class T>
  bool read(T& value) {
    // Padding uses up input too, so it is skipped before the size check. A failed read leaves
    // value alone, though the position may already have moved past the padding.
    if (!align(sizeof(T)) || remaining() < sizeof(T)) return false;
    std::memcpy(&value, m_data + m_pos, sizeof(T));
    if (m_swap) value = swapped(value);
    m_pos += sizeof(T);
    return true;
  }
  // Rounds the position up to a multiple of n: from 12, an 8-octet field starts at 16. The
  // padding's content is not looked at.
  bool align(std::size_t n) {
    const std::size_t padded = (m_pos + n - 1) / n * n;
    if (padded > m_length) return false;
    m_pos = padded;
    return true;
  }
  std::size_t remaining() const { return m_length - m_pos; }
  const unsigned char* here() const { return m_data + m_pos; }
  void skip(std::size_t n) { m_pos += n; }
  bool swap() const { return m_swap; }
  bool done() const { return m_pos == m_length; }
  bool time(Time& tm) { return read(tm.sec) && read(tm.nsec); }

 private:
  const unsigned char* m_data;
  std::size_t m_length;
  std::size_t m_pos = 0;
  bool m_swap;
};

// Appends to a vector it borrows. Emptying it on construction makes the vector's size double as
// the CDR position that align works from.
class Writer {
 public:
  Writer(std::vector<unsigned char>& out, bool littleEndian)
      : m_out(out), m_swap(littleEndian != hostIsLittle()) {
    m_out.clear();
  }
  template <class T>
  void write(T value) {
    align(sizeof(T));
    if (m_swap) value = swapped(value);
    // Taken after align, which may have lengthened the vector.
    const std::size_t at = m_out.size();
    m_out.resize(at + sizeof(T));
    std::memcpy(&m_out[at], &value, sizeof(T));
  }
  // Padding octets are zero.
  void align(std::size_t n) { m_out.resize((m_out.size() + n - 1) / n * n, 0); }
  void octets(const void* data, std::size_t n) {
    const std::size_t at = m_out.size();
    m_out.resize(at + n);
    // With n zero there is no element at index at, so the copy is skipped.
    if (n) std::memcpy(&m_out[at], data, n);
  }
  void time(const Time& tm) {
    write<CORBA::ULong>(tm.sec);
    write<CORBA::ULong>(tm.nsec);
  }

 private:
  std::vector<unsigned char>& m_out;
  bool m_swap;
};

// Field fixes the width on the wire: a short sample is 10 octets, 8 of time and 2 of value. The
// time goes straight into out, so a later failure can leave a new time beside old data.
template <class Sample, class Field>
bool decodeScalar(const unsigned char* data, std::size_t length, bool littleEndian, Sample& out) {
  Reader in(data, length, littleEndian);
  Field value;
  if (!in.time(out.tm) || !in.read(value) || !in.done()) return false;
  out.data = value;
  return true;
}

}  // namespace

bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedShort& out) {
  return decodeScalar<TimedShort, CORBA::Short>(data, length, littleEndian, out);
}

bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedLong& out) {
  return decodeScalar<TimedLong, CORBA::Long>(data, length, littleEndian, out);
}

bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedULong& out) {
  return decodeScalar<TimedULong, CORBA::ULong>(data, length, littleEndian, out);
}

bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedString& out) {
  Reader in(data, length, littleEndian);
  CORBA::ULong size = 0;  // octets, the terminating NUL included
  if (!in.time(out.tm) || !in.read(size)) return false;
  // The size must cover exactly the rest of the input. That also makes text[size - 1] below a
  // valid index.
  if (size == 0 || size != in.remaining()) return false;
  const char* text = reinterpret_cast<const char*>(in.here());
  // The last octet must be the only NUL. The assignment below copies up to the first one, so an
  // inner NUL would silently cut the text.
  if (text[size - 1] != '\0' || std::memchr(text, '\0', size - 1) != nullptr) return false;
  out.data = text;
  return true;
}

bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedDoubleSeq& out) {
  Reader in(data, length, littleEndian);
  CORBA::ULong count = 0;
  if (!in.time(out.tm) || !in.read(count)) return false;
  // An empty sequence ends right after its count, at 12 octets; padding belongs to a first
  // element, and there is none.
  if (count == 0) {
    if (!in.done()) return false;
    out.data.length(0);
    return true;
  }
  // Checked before anything is sized: the elements must all be here.
  if (!in.align(8) || in.remaining() / 8 < count || in.remaining() != std::size_t(count) * 8)
    return false;
  // The division in the test bounds count before count * 8 is relied on, so a wrapped product
  // cannot pass. Two elements lie as time 0-7, count 8-11, padding 12-15, doubles 16-31.
  out.data.length(count);
  CORBA::Double* target = out.data.get_buffer();
  std::memcpy(target, in.here(), std::size_t(count) * 8);
  if (in.swap())
    for (CORBA::ULong i = 0; i < count; ++i) target[i] = swapped(target[i]);
  return true;
}

void encodeSample(const TimedShort& sample, bool littleEndian, std::vector<unsigned char>& out) {
  Writer w(out, littleEndian);
  w.time(sample.tm);
  w.write<CORBA::Short>(sample.data);
}

void encodeSample(const TimedLong& sample, bool littleEndian, std::vector<unsigned char>& out) {
  Writer w(out, littleEndian);
  w.time(sample.tm);
  w.write<CORBA::Long>(sample.data);
}

void encodeSample(const TimedULong& sample, bool littleEndian, std::vector<unsigned char>& out) {
  Writer w(out, littleEndian);
  w.time(sample.tm);
  w.write<CORBA::ULong>(sample.data);
}

void encodeSample(const TimedString& sample, bool littleEndian, std::vector<unsigned char>& out) {
  Writer w(out, littleEndian);
  w.time(sample.tm);
  // A null string goes out as an empty one: size 1 and a single NUL, the shortest text the decoder
  // accepts.
  const char* text = sample.data.in() ? sample.data.in() : "";
  const std::size_t size = std::strlen(text) + 1;
  w.write<CORBA::ULong>(static_cast<CORBA::ULong>(size));
  w.octets(text, size);
}

void encodeSample(const TimedDoubleSeq& sample, bool littleEndian,
                  std::vector<unsigned char>& out) {
  Writer w(out, littleEndian);
  w.time(sample.tm);
  const CORBA::ULong count = sample.data.length();
  w.write<CORBA::ULong>(count);
  // The first write pads from octet 12 to 16 and the later ones are aligned already. With no
  // elements no padding is written, as the decoder expects.
  for (CORBA::ULong i = 0; i < count; ++i) w.write<CORBA::Double>(sample.data[i]);
}

}  // namespace RTC
