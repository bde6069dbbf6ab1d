// An in-port bound to a data variable of its component. All connections
// feed one ring buffer; isNew() and read() take samples out of it.
#ifndef RTM_INPORT_H
#define RTM_INPORT_H

#pragma push_macro("RTM_INTERNAL")
#undef RTM_INTERNAL
#define RTM_INTERNAL 1
#include <rtm/detail/CdrSample.h>
#include <rtm/detail/ConnectorEvents.h>
#include <rtm/detail/DataTypeCode.h>
#include <rtm/detail/PortInstances.h>
#include <rtm/detail/RingBuffer.h>
#pragma pop_macro("RTM_INTERNAL")
#include <rtm/InPortBase.h>

#include <cstdint>
#include <memory>
#include <vector>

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

  // Unread data in the buffer; false with no connection, and on pull
  // connections, which hold nothing until read() asks.
  bool isNew() {
    if (hasPullConnections() && m_buffer->connections() == 0) {
      warnIsNewOnPull();
      return false;
    }
    return m_buffer->connections() > 0 && m_buffer->isNew();
  }
  bool isEmpty() { return !m_buffer->isNew(); }

  // The oldest unread sample into the bound variable. False with no
  // connection or before any data arrived; an empty buffer reads back the
  // last sample (with the default read policy).
  // On a pull connection (the first, if there are several) each read()
  // takes one sample from the writer; false, with the variable untouched,
  // when it has none or cannot be reached.
  bool read() {
    if (hasPullConnections()) return readPulled();
    if (m_buffer->connections() == 0) {
      setReadStatus(DataPortStatus::PRECONDITION_NOT_MET);
      return false;
    }
    const BufferStatus status = m_buffer->read(m_value);
    setReadStatus(status == BUFFER_OK        ? DataPortStatus::PORT_OK
                  : status == BUFFER_EMPTY   ? DataPortStatus::BUFFER_EMPTY
                  : status == BUFFER_TIMEOUT ? DataPortStatus::BUFFER_TIMEOUT
                                             : DataPortStatus::BUFFER_ERROR);
    return status == BUFFER_OK;
  }

  int connectionCount() const { return m_buffer->connections() + pullConnections(); }

  // Runtime side: the buffer that connectors write into.
  const std::shared_ptr<RingBuffer<DataType> >& sharedBuffer() const { return m_buffer; }

  std::unique_ptr<SampleSink> makeSampleSink(const BufferPolicy& policy,
                                             const ConnectorEvents& events) {
    return std::unique_ptr<SampleSink>(
        new CdrSampleSink<DataType>(typeCode(), m_buffer, policy, events));
  }
  void closeBuffer() { m_buffer->close(); }

 private:
  bool readPulled() {
    PullFeed feed;
    if (!firstPull(feed)) {
      setReadStatus(DataPortStatus::PRECONDITION_NOT_MET);
      return false;
    }
    switch (feed.source->take(m_pulled)) {
      case SampleSource::TAKEN:
        break;
      case SampleSource::EMPTY:
        setReadStatus(DataPortStatus::BUFFER_EMPTY);
        feed.events->fire(ON_SENDER_EMPTY);
        return false;
      case SampleSource::TIMED_OUT:
        setReadStatus(DataPortStatus::BUFFER_TIMEOUT);
        feed.events->fire(ON_SENDER_TIMEOUT);
        return false;
      case SampleSource::FAILED:
        setReadStatus(DataPortStatus::PORT_ERROR);
        feed.events->fire(ON_SENDER_ERROR);
        return false;
      default:  // the writer is not reachable: no listener hears of it
        setReadStatus(DataPortStatus::CONNECTION_LOST);
        return false;
    }
    if (!m_layout) m_layout.reset(new CdrLayout(typeCode()));
    if (!decodeCdr(*m_layout, m_pulled.data(), m_pulled.size(), feed.littleEndian, m_aligned,
                   m_decoded)) {
      setReadStatus(DataPortStatus::PORT_ERROR);
      feed.events->fire(ON_SENDER_ERROR);
      return false;
    }
    setReadStatus(DataPortStatus::PORT_OK);
    feed.events->fire(ON_RECEIVED, m_pulled.data(), m_pulled.size());
    feed.events->fire(ON_BUFFER_WRITE, m_pulled.data(), m_pulled.size());
    m_value = m_decoded;
    return true;
  }

  DataType& m_value;
  std::shared_ptr<RingBuffer<DataType> > m_buffer;
  // Pull only: the octets taken, their decoding, and the type's layout.
  std::vector<unsigned char> m_pulled;
  std::vector<std::uint64_t> m_aligned;
  DataType m_decoded;
  std::unique_ptr<CdrLayout> m_layout;
};

// The shipped types' buffers and in-ports are libRTC's (see
// rtm/detail/PortInstances.h), when they were declared before this header,
// as a component declares them.
#ifdef __BasicDataType_hh__
#define RTM_EXTERN_INPORT(T)                      \
  extern template class RTM_EXPORT RingBuffer<T>; \
  extern template class RTM_EXPORT InPort<T>;
RTM_SHIPPED_DATA_TYPES(RTM_EXTERN_INPORT)
#undef RTM_EXTERN_INPORT
#endif

}  // namespace RTC

#endif
