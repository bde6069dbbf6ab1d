// The decoder of samples that arrive from other processes: whatever the
// octets, it refuses or decodes without reading past them or sizing anything
// from an unchecked length, and a decoded sample encodes to the same octets
// but for padding (so it decodes to the same sample). The first octet picks
// the data type (low three bits) and the byte order (bit 3); the rest is the
// sample.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/detail/CdrSample.h>
#include <rtm/detail/DataTypeCode.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <class T>
void roundTrip(const unsigned char* data, std::size_t size, bool littleEndian) {
  static CORBA::TypeCode_var type = RTC::dataTypeCode<T>();
  static const RTC::CdrLayout layout(type);
  std::vector<std::uint64_t> scratch;
  T sample;
  if (!RTC::decodeCdr(layout, data, size, littleEndian, scratch, sample)) return;
  cdrMemoryStream encoded;
  RTC::encodeCdr(sample, littleEndian, encoded);
  const unsigned char* octets = static_cast<const unsigned char*>(encoded.bufPtr());
  T again;
  if (!RTC::decodeCdr(layout, octets, encoded.bufSize(), littleEndian, scratch, again))
    std::abort();
  cdrMemoryStream reencoded;
  RTC::encodeCdr(again, littleEndian, reencoded);
  if (reencoded.bufSize() != encoded.bufSize() ||
      std::memcmp(reencoded.bufPtr(), encoded.bufPtr(), encoded.bufSize()) != 0)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Wide characters need the ORB's code sets.
  static CORBA::ORB_var orb = CORBA::ORB_init(*argc, *argv);
  return 0;
}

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
    case 4:
      roundTrip<RTC::TimedDoubleSeq>(sample, length, littleEndian);
      break;
    case 5:
      roundTrip<RTC::TimedWString>(sample, length, littleEndian);
      break;
    case 6:
      roundTrip<RTC::TimedStringSeq>(sample, length, littleEndian);
      break;
    default:
      roundTrip<RTC::TimedWCharSeq>(sample, length, littleEndian);
      break;
  }
  return 0;
}
