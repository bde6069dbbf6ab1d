// Samples inside a data port's CdrData: the bare CDR encoding of the data
// type, field after field, aligned from the first octet, with no byte-order
// octet (the connection's endian property says which order). Decoding is a
// pure function of (octets, length, byte order): it checks every length
// against the octets that remain before it sizes anything, so a forged
// length costs nothing, and refuses octets left over after the sample.
#ifndef RTM_SRC_SAMPLECODEC_H
#define RTM_SRC_SAMPLECODEC_H

#include <rtm/idl/BasicDataType.hh>

#include <cstddef>
#include <vector>

namespace RTC {

// Each decodeSample fills `out` and returns true, or returns false and
// leaves `out` in some valid but unspecified state.
bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedShort& out);
bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian, TimedLong& out);
bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedULong& out);
bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedString& out);
bool decodeSample(const unsigned char* data, std::size_t length, bool littleEndian,
                  TimedDoubleSeq& out);

// Replaces `out` with the encoding of `sample` (its capacity is kept, so a
// reused buffer stops allocating once it is large enough).
void encodeSample(const TimedShort& sample, bool littleEndian, std::vector<unsigned char>& out);
void encodeSample(const TimedLong& sample, bool littleEndian, std::vector<unsigned char>& out);
void encodeSample(const TimedULong& sample, bool littleEndian, std::vector<unsigned char>& out);
void encodeSample(const TimedString& sample, bool littleEndian, std::vector<unsigned char>& out);
void encodeSample(const TimedDoubleSeq& sample, bool littleEndian, std::vector<unsigned char>& out);

}  // namespace RTC

#endif
