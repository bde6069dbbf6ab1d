// An in-port bound to a data variable of its component. All connections
// feed one ring buffer; isNew() and read() take samples out of it.
#ifndef RTM_INPORT_H
#define RTM_INPORT_H

#pragma push_macro("RTM_INTERNAL")
#undef RTM_INTERNAL
#define RTM_INTERNAL 1
#include <rtm/detail/CdrSample.h>
#include <rtm/detail/DataTypeCode.h>
#include <rtm/detail/RingBuffer.h>
#pragma pop_macro("RTM_INTERNAL")
#include <rtm/InPortBase.h>

#include <memory>

namespace RTC {

template <class DataType>
class InPort : public InPortBase {
 public:
  // The buffer and blocking arguments exist for source compatibility; the
  // buffer is set by the connections (buffer.* properties).
  InPort(const char* name, DataType& value, int bufsize = 64, bool read_block = false,
         bool write_block = false, int read_timeout = 0, int write_timeout = 0)
      : InPortBase(name, dataTypeCode<DataType>()),
        m_value(value),
        m_buffer(std::make_shared<RingBuffer<DataType> >()) {
    (void)bufsize;
    (void)read_block;
    (void)write_block;
    (void)read_timeout;
    (void)write_timeout;
  }

  ~InPort() { m_buffer->close(); }

  // Unread data in the buffer; false with no connection.
  bool isNew() { return m_buffer->connections() > 0 && m_buffer->isNew(); }
  bool isEmpty() { return !m_buffer->isNew(); }

  // The oldest unread sample into the bound variable. False with no
  // connection or before any data arrived; an empty buffer reads back the
  // last sample (with the default read policy).
  bool read() {
    if (m_buffer->connections() == 0) return false;
    return m_buffer->read(m_value) == BUFFER_OK;
  }

  int connectionCount() const { return m_buffer->connections(); }

  // Runtime side: the buffer that connectors write into.
  const std::shared_ptr<RingBuffer<DataType> >& sharedBuffer() const { return m_buffer; }

  std::unique_ptr<SampleSink> makeSampleSink(const BufferPolicy& policy) {
    return std::unique_ptr<SampleSink>(new CdrSampleSink<DataType>(typeCode(), m_buffer, policy));
  }
  void closeBuffer() { m_buffer->close(); }

 private:
  DataType& m_value;
  std::shared_ptr<RingBuffer<DataType> > m_buffer;
};

}  // namespace RTC

#endif
