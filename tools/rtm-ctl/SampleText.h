// One received sample as one line of text: its time stamp, then its values.
// Decoding walks the sample along its type code, with the checks the
// runtime makes, so a sample that the runtime would refuse is refused here
// too; any IDL type whose parts are all walkable can be shown.
#ifndef RTM_CTL_SAMPLETEXT_H
#define RTM_CTL_SAMPLETEXT_H

#include <rtm/detail/CdrSample.h>

#include <cstddef>
#include <string>

namespace rtmctl {

// "SEC.NSEC VALUE..." for the sample in `data`, its values in member order
// (a sequence's elements in place); false when the octets are not a
// sample of the type. Strings are quoted, with control characters and
// non-ASCII octets escaped, so a peer cannot drive the terminal.
bool sampleText(const RTC::CdrLayout& layout, const unsigned char* data, std::size_t length,
                bool littleEndian, std::string& out);

}  // namespace rtmctl

#endif
