// The samples between processes: omniidl's CDR operators against octets
// captured from the platform's own ports, in both byte orders; the layout
// check against forged samples that must cost nothing; every basic type.
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <gtest/gtest.h>
#include <rtm/detail/CdrSample.h>
#include <rtm/detail/DataTypeCode.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Strings are marshalled through the ORB's code sets.
const CORBA::ORB_var kOrb = [] {
  // The variable is needed because ORB_init takes argc by reference. With no arguments the ORB
  // sees none of the test program's options, and it exists before main runs the first test.
  int argc = 0;
  return CORBA::ORB_init(argc, nullptr);
}();

// Takes the whole stream buffer as the sample, so the size comparisons in the tests also catch
// stray octets at the end. assign replaces what out held, so one Bytes serves several calls.
template <class T>
void encodeSample(const T& sample, bool littleEndian, Bytes& out) {
  cdrMemoryStream stream(0, true);  // cleared: omniORB leaves padding as it finds it
  RTC::encodeCdr(sample, littleEndian, stream);
  const unsigned char* octets = static_cast<const unsigned char*>(stream.bufPtr());
  // Copied because the buffer belongs to the stream, which is gone when this returns.
  out.assign(octets, octets + stream.bufSize());
}

// Builds the layout from T's own type code and lets decodeCdr hold the octets against it; false
// means they were refused. A new layout and scratch vector for each call keep one case from
// influencing the next.
template <class T>
bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian, T& out) {
  CORBA::TypeCode_var type = RTC::dataTypeCode<T>();
  const RTC::CdrLayout layout(type);
  std::vector<std::uint64_t> scratch;
  return RTC::decodeCdr(layout, data, length, littleEndian, scratch, out);
}

RTC::Time stamp(CORBA::ULong sec, CORBA::ULong nsec) {
  RTC::Time tm;
  tm.sec = sec;
  tm.nsec = nsec;
  return tm;
}

const Bytes kDoubleSeqLittle = {0x06, 0xf1, 0x53, 0x65, 0x15, 0xcd, 0x5b, 0x07, 0x03, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0xf8, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x02, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x40};
const Bytes kLongLittle = {0x03, 0xf1, 0x53, 0x65, 0x15, 0xcd, 0x5b, 0x07, 0x7b, 0x56, 0x34, 0x12};
const Bytes kShortLittle = {0x04, 0xf1, 0x53, 0x65, 0x15, 0xcd, 0x5b, 0x07, 0xd8, 0xfe};
const Bytes kLongBig = {0x6b, 0x49, 0xd2, 0x00, 0x3a, 0xde, 0x68, 0xb1, 0xff, 0xfe, 0x1d, 0xc0};

// The value whose octets are kDoubleSeqLittle. Encoding, decoding and the padding test all compare
// the two, so neither can be changed alone.
RTC::TimedDoubleSeq doubleSeq() {
  RTC::TimedDoubleSeq value;
  value.tm = stamp(1700000006, 123456789);
  value.data.length(3);
  value.data[0] = 1.5;
  value.data[1] = -2.25;
  value.data[2] = 6.0;
  return value;
}

TEST(SampleCodec, EncodesAsTheCapturedOctets) {
  Bytes out;
  encodeSample(doubleSeq(), true, out);
  EXPECT_EQ(out, kDoubleSeqLittle);

  RTC::TimedLong lng;
  lng.tm = stamp(1700000003, 123456789);
  lng.data = 305419899;
  encodeSample(lng, true, out);
  EXPECT_EQ(out, kLongLittle);

  // The big-endian capture holds another time and value than the little-endian one, so the sample
  // is refilled before it is encoded.
  lng.tm = stamp(1800000000, 987654321);
  lng.data = -123456;
  encodeSample(lng, false, out);
  EXPECT_EQ(out, kLongBig);

  RTC::TimedShort shrt;
  shrt.tm = stamp(1700000004, 123456789);
  shrt.data = -296;
  encodeSample(shrt, true, out);
  EXPECT_EQ(out, kShortLittle);  // no trailing padding: 10 octets
}

TEST(SampleCodec, PaddingIsZeroInAStreamThatIsReused) {
  // As a connection encodes: one stream for every sample. Octets 12 to 15
  // of the double sequence are padding; a shorter sample before it, then a
  // longer one, leave other values where that padding falls.
  RTC::TimedULongSeq ones;
  // All bits set, so an octet left over from this sample cannot pass for zero padding.
  ones.tm = stamp(0xffffffff, 0xffffffff);
  // Made without the clearing that encodeSample asks for: the zeros have to come from encodeCdr
  // itself.
  cdrMemoryStream stream;
  // One element gives 12 + 4 = 16 octets, the last four exactly where the padding falls; eight
  // give 12 + 32 = 44, more than the 40 of the double sequence.
  for (CORBA::ULong length : {1u, 8u}) {
    ones.data.length(length);
    for (CORBA::ULong i = 0; i < length; ++i) ones.data[i] = 0xffffffff;
    RTC::encodeCdr(ones, true, stream);
    RTC::encodeCdr(doubleSeq(), true, stream);
    const unsigned char* octets = static_cast<const unsigned char*>(stream.bufPtr());
    // Compares the whole buffer, so encodeCdr must also start over for each sample: octets
    // appended to the previous sample would fail here.
    EXPECT_EQ(Bytes(octets, octets + stream.bufSize()), kDoubleSeqLittle) << length;
  }
}

TEST(SampleCodec, DecodesTheCapturedOctets) {
  RTC::TimedDoubleSeq seq;
  ASSERT_TRUE(decodeSample(kDoubleSeqLittle.data(), kDoubleSeqLittle.size(), true, seq));
  EXPECT_EQ(seq.tm.sec, 1700000006u);
  EXPECT_EQ(seq.tm.nsec, 123456789u);
  ASSERT_EQ(seq.data.length(), 3u);
  EXPECT_EQ(seq.data[0], 1.5);
  EXPECT_EQ(seq.data[1], -2.25);
  EXPECT_EQ(seq.data[2], 6.0);

  // Padding octets carry anything.
  Bytes padded = kDoubleSeqLittle;
  // Octet 15 is the last of the four between the count and the first double. Refusing it would
  // turn away samples from writers that do not clear their padding.
  padded[15] = 0x80;
  ASSERT_TRUE(decodeSample(padded.data(), padded.size(), true, seq));
  EXPECT_EQ(seq.data[2], 6.0);

  RTC::TimedLong lng;
  ASSERT_TRUE(decodeSample(kLongLittle.data(), kLongLittle.size(), true, lng));
  EXPECT_EQ(lng.tm.sec, 1700000003u);
  EXPECT_EQ(lng.data, 305419899);
  // Decodes into the same variable, so the values of the first sample must all be replaced.
  ASSERT_TRUE(decodeSample(kLongBig.data(), kLongBig.size(), false, lng));
  EXPECT_EQ(lng.tm.sec, 1800000000u);
  EXPECT_EQ(lng.tm.nsec, 987654321u);
  EXPECT_EQ(lng.data, -123456);

  RTC::TimedShort shrt;
  ASSERT_TRUE(decodeSample(kShortLittle.data(), kShortLittle.size(), true, shrt));
  EXPECT_EQ(shrt.data, -296);
}

// Encodes and decodes in the same byte order and checks the size between the two, which shows
// padding that is missing or too much even if the decoder would accept it. The checks are EXPECT
// because a fatal assertion cannot be used in a function that returns a value.
template <class T>
T roundTrip(const T& value, bool littleEndian, std::size_t expectedSize) {
  Bytes octets;
  encodeSample(value, littleEndian, octets);
  EXPECT_EQ(octets.size(), expectedSize);
  T back;
  EXPECT_TRUE(decodeSample(octets.data(), octets.size(), littleEndian, back));
  return back;
}

TEST(SampleCodec, EveryTypeRoundTripsInBothByteOrders) {
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "little" : "big");
    // 40 octets: 8 for the time, 4 for the count, 4 of padding to bring the doubles to a multiple
    // of 8, and 3 * 8 of data.
    RTC::TimedDoubleSeq seq = roundTrip(doubleSeq(), little, 40);
    ASSERT_EQ(seq.data.length(), 3u);
    EXPECT_EQ(seq.data[1], -2.25);

    RTC::TimedDoubleSeq empty;
    empty.tm = stamp(1, 2);
    EXPECT_EQ(roundTrip(empty, little, 12).data.length(), 0u);  // no padding after the length

    RTC::TimedULong ulong;
    ulong.tm = stamp(3, 4);
    // Four different octets with the top bit set, so a wrong byte order shows in the value.
    ulong.data = 0xdeadbeef;
    EXPECT_EQ(roundTrip(ulong, little, 12).data, 0xdeadbeefu);

    RTC::TimedString text;
    text.tm = stamp(5, 6);
    text.data = "pad";
    // length 4 (with the NUL), then the octets
    EXPECT_STREQ(roundTrip(text, little, 16).data.in(), "pad");
    text.data = "";
    EXPECT_STREQ(roundTrip(text, little, 13).data.in(), "");
  }
}

struct Forged {
  const char* name;
  Bytes octets;
};

// A time of 1 s and 2 ns, then the count with its lowest octet first, then zeros. The octets are
// therefore meant for decoding as little-endian only. The payload is independent of the count:
// withCount(3, 20) is 32 octets long where three doubles need 40.
Bytes withCount(std::uint32_t count, std::size_t payload) {
  Bytes octets = {1, 0, 0, 0, 2, 0, 0, 0};
  for (int i = 0; i < 4; ++i) octets.push_back(static_cast<unsigned char>(count >> (8 * i)));
  octets.resize(octets.size() + payload, 0);
  return octets;
}

TEST(SampleCodec, ForgedDoubleSeqsAreRefusedBeforeAnythingIsSized) {
  const Forged cases[] = {
      {"count 2^29 in 4 octets (8 * 2^29 wraps to 0 in 32 bits)", withCount(1u << 29, 4)},
      {"count 2^32 - 1", withCount(0xffffffffu, 12)},
      {"count 3 with two doubles", withCount(3, 4 + 16)},
      {"count 0 with trailing octets", withCount(0, 8)},
      {"count 1 with a trailing octet", withCount(1, 4 + 8 + 1)},
      {"no padding before the doubles", withCount(1, 8)},
      {"no count", Bytes(8, 0)},
      {"nothing", Bytes()},
  };
  for (const Forged& forged : cases) {
    // A new sequence for each case, so the capacity checked below can come from this decode alone.
    RTC::TimedDoubleSeq out;
    EXPECT_FALSE(decodeSample(forged.octets.data(), forged.octets.size(), true, out))
        << forged.name;
    // maximum() is the allocated capacity. A buffer made for a count of 3 or more fails here; one
    // made for a count of 1 would not.
    EXPECT_LE(out.data.maximum(), 1u) << forged.name << ": sized by a forged length";
  }
  // Every truncation of a good sample is refused too.
  for (std::size_t n = 0; n < kDoubleSeqLittle.size(); ++n) {
    RTC::TimedDoubleSeq out;
    EXPECT_FALSE(decodeSample(kDoubleSeqLittle.data(), n, true, out)) << n << " octets";
  }
}

TEST(SampleCodec, ForgedStringsAndScalarsAreRefused) {
  // The string counterpart of withCount: the tail is appended as given, so the length can disagree
  // with it in either direction.
  const auto text = [](std::uint32_t length, const Bytes& tail) {
    Bytes octets = {1, 0, 0, 0, 2, 0, 0, 0};
    for (int i = 0; i < 4; ++i) octets.push_back(static_cast<unsigned char>(length >> (8 * i)));
    octets.insert(octets.end(), tail.begin(), tail.end());
    return octets;
  };
  const Forged strings[] = {
      {"length 0 (not even the NUL)", text(0, {})},
      {"no NUL", text(2, {'a', 'b'})},
      {"a NUL inside", text(3, {'a', 0, 0})},
      {"longer than what is there", text(1u << 30, {'a', 0})},
      {"shorter than what is there", text(2, {'a', 0, 'b', 0})},
  };
  for (const Forged& forged : strings) {
    RTC::TimedString out;
    EXPECT_FALSE(decodeSample(forged.octets.data(), forged.octets.size(), true, out))
        << forged.name;
  }
  RTC::TimedShort shrt;
  // One octet short of the ten, which cuts the value itself in half.
  EXPECT_FALSE(decodeSample(kShortLittle.data(), 9, true, shrt));
  const Bytes longer = {4, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0};  // a TimedULong is not a TimedShort
  EXPECT_FALSE(decodeSample(longer.data(), longer.size(), true, shrt));
}

}  // namespace
