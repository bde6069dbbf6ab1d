// The receiving end of one remote connection into an in-port of DataType:
// decodes each put into a sample it keeps (so a steady stream allocates
// nothing here) and writes it into the port's buffer under the
// connection's buffer policy.
#ifndef RTM_SRC_TYPEDSAMPLESINK_H
#define RTM_SRC_TYPEDSAMPLESINK_H

#include <rtm/InPort.h>

#include <memory>
#include <mutex>

#include "SampleCodec.h"
#include "SampleSink.h"

namespace RTC {

template <class DataType>
class TypedSampleSink : public SampleSink {
 public:
  TypedSampleSink(const std::shared_ptr<RingBuffer<DataType> >& buffer, const BufferPolicy& policy)
      : m_buffer(buffer), m_policy(policy), m_decoded() {
    m_buffer->attach(policy);
  }
  ~TypedSampleSink() { m_buffer->detach(); }

  Result put(const unsigned char* data, std::size_t length, bool littleEndian) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!decodeSample(data, length, littleEndian, m_decoded)) return UNDECODABLE;
    switch (m_buffer->write(m_decoded, m_policy.fullPolicy, m_policy.writeTimeout)) {
      case BUFFER_OK:
        return TAKEN;
      case BUFFER_TIMEOUT:
        return TIMED_OUT;
      case BUFFER_CLOSED:
        return CLOSED;
      default:
        return FULL;
    }
  }

 private:
  std::shared_ptr<RingBuffer<DataType> > m_buffer;
  BufferPolicy m_policy;
  std::mutex m_mutex;
  DataType m_decoded;
};

}  // namespace RTC

#endif
