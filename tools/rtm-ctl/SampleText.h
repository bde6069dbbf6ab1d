// One received sample as one line of text: its time stamp, then its values.
// Decoding goes through the runtime's sample codec, so a sample that the
// runtime would refuse is refused here too.
#ifndef RTM_CTL_SAMPLETEXT_H
#define RTM_CTL_SAMPLETEXT_H

#include <cstddef>
#include <string>

namespace rtmctl {

// True for the data types (repository ids) that sampleText can show.
bool canShow(const std::string& dataType);
// The data types that can be shown, for messages.
std::string showableTypes();

// "SEC.NSEC VALUE..." for the sample in `data`; false when the octets are
// not a sample of `dataType`. Strings are quoted, with control characters
// and non-ASCII octets escaped, so a peer cannot drive the terminal.
bool sampleText(const std::string& dataType, const unsigned char* data, std::size_t length,
                bool littleEndian, std::string& out);

}  // namespace rtmctl

#endif
