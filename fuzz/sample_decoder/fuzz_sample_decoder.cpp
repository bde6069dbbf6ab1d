// The decoder of samples that arrive from other processes: whatever the
// octets, it refuses or decodes without reading past them or sizing anything
// from an unchecked length, and a decoded sample encodes to octets that
// decode to the same sample. The first octet picks the data type (low three
// bits) and the byte order (bit 3); the rest is the sample.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SampleCodec.h"

namespace {

bool same(const RTC::TimedShort& a, const RTC::TimedShort& b) { return a.data == b.data; }
bool same(const RTC::TimedLong& a, const RTC::TimedLong& b) { return a.data == b.data; }
bool same(const RTC::TimedULong& a, const RTC::TimedULong& b) { return a.data == b.data; }
bool same(const RTC::TimedString& a, const RTC::TimedString& b) {
  return std::strcmp(a.data.in(), b.data.in()) == 0;
}
bool same(const RTC::TimedDoubleSeq& a, const RTC::TimedDoubleSeq& b) {
  if (a.data.length() != b.data.length()) return false;
  // Bitwise: a NaN must come back as the same NaN.
  return a.data.length() == 0 ||
         std::memcmp(&a.data[0], &b.data[0], a.data.length() * sizeof(double)) == 0;
}

template <class T>
void roundTrip(const unsigned char* data, std::size_t size, bool littleEndian) {
  T sample;
  if (!RTC::decodeSample(data, size, littleEndian, sample)) return;
  std::vector<unsigned char> encoded;
  RTC::encodeSample(sample, littleEndian, encoded);
  T again;
  if (!RTC::decodeSample(encoded.data(), encoded.size(), littleEndian, again)) std::abort();
  if (sample.tm.sec != again.tm.sec || sample.tm.nsec != again.tm.nsec || !same(sample, again))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool littleEndian = (data[0] & 0x8) == 0;
  const unsigned char* sample = data + 1;
  const std::size_t length = size - 1;
  switch (data[0] & 0x7) {
    case 0:
      roundTrip<RTC::TimedShort>(sample, length, littleEndian);
      break;
    case 1:
      roundTrip<RTC::TimedLong>(sample, length, littleEndian);
      break;
    case 2:
      roundTrip<RTC::TimedULong>(sample, length, littleEndian);
      break;
    case 3:
      roundTrip<RTC::TimedString>(sample, length, littleEndian);
      break;
    default:
      roundTrip<RTC::TimedDoubleSeq>(sample, length, littleEndian);
      break;
  }
  return 0;
}
