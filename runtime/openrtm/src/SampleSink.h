// The receiving end of one remote connection into an in-port, whatever the
// port's data type: takes a sample's octets into the port's buffer.
#ifndef RTM_SRC_SAMPLESINK_H
#define RTM_SRC_SAMPLESINK_H

#include <cstddef>

namespace RTC {

class SampleSink {
 public:
  enum Result { TAKEN, FULL, TIMED_OUT, CLOSED, UNDECODABLE };
  virtual ~SampleSink() {}
  virtual Result put(const unsigned char* data, std::size_t length, bool littleEndian) = 0;
};

}  // namespace RTC

#endif
