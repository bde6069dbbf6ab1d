// One received sample as one line of text: its time stamp, then its values,
// each named after where it sits in the sample. Decoding walks the sample
// along its type code, with the checks the runtime makes, so a sample that
// the runtime would refuse is refused here too; any IDL type whose parts
// are all walkable can be shown.
#ifndef RTM_CTL_SAMPLETEXT_H
#define RTM_CTL_SAMPLETEXT_H

#include <rtm/detail/CdrSample.h>

#include <cstddef>
#include <string>
#include <vector>

namespace rtmctl {

// One value of a sample: its name ("tm", "data", "data[2]",
// "pose.position.x"; a sequence's or array's element by its index, or by
// the name given for it) and its text.
struct SampleField {
  std::string name;
  std::string value;
};

// The names a port's sequence elements take instead of their index: the
// joints' for the arm's joint vectors (ports "q" and "u" of
// RTC::TimedDoubleSeq; `port` may carry its owner, "Tessavar0.q"), none
// for any other port. They apply to a sequence of exactly that many
// elements; any other keeps its indices.
std::vector<std::string> elementNamesFor(const std::string& port, const std::string& dataType);

// The values of the sample in `data` in member order (a sequence's
// elements in place); false when the octets are not a sample of the type.
// Strings are quoted, with control characters and non-ASCII octets
// escaped, so a peer cannot drive the terminal. `fields` is reused: a
// steady stream of samples of one shape does not allocate.
bool sampleFields(const RTC::CdrLayout& layout, const unsigned char* data, std::size_t length,
                  bool littleEndian, const std::vector<std::string>& elementNames,
                  std::vector<SampleField>& fields);

// "tm=SEC.NSEC NAME=VALUE ...": the fields of sampleFields on one line.
bool sampleText(const RTC::CdrLayout& layout, const unsigned char* data, std::size_t length,
                bool littleEndian, const std::vector<std::string>& elementNames, std::string& out);

}  // namespace rtmctl

#endif
