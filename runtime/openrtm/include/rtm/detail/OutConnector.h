// One connection of an out-port. The in-process kind copies the sample into
// the reader's buffer; the one to another process encodes it; the port
// cannot tell them apart.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_OUTCONNECTOR_H
#define RTM_DETAIL_OUTCONNECTOR_H

#include <rtm/OutPortBase.h>
#include <rtm/detail/CdrSample.h>
#include <rtm/detail/RingBuffer.h>

#include <memory>
#include <vector>

namespace RTC {

template <class DataType>
class OutConnector {
 public:
  explicit OutConnector(const ConnectorInfo& profile) : m_profile(profile) {}
  virtual ~OutConnector() {}
  virtual WriteStatus write(const DataType& sample) = 0;
  const ConnectorInfo& profile() const { return m_profile; }

 private:
  ConnectorInfo m_profile;
};

template <class DataType>
class InProcessConnector : public OutConnector<DataType> {
 public:
  InProcessConnector(const ConnectorInfo& profile,
                     const std::shared_ptr<RingBuffer<DataType> >& target,
                     const BufferPolicy& policy)
      : OutConnector<DataType>(profile), m_target(target), m_policy(policy) {
    m_target->attach(policy);
  }
  ~InProcessConnector() { m_target->detach(); }

  WriteStatus write(const DataType& sample) {
    switch (m_target->write(sample, m_policy.fullPolicy, m_policy.writeTimeout)) {
      case BUFFER_OK:
        return WRITE_OK;
      case BUFFER_TIMEOUT:
        return WRITE_TIMEOUT;
      case BUFFER_CLOSED:
        return WRITE_CONNECTION_LOST;
      default:
        return WRITE_FULL;
    }
  }

 private:
  std::shared_ptr<RingBuffer<DataType> > m_target;
  BufferPolicy m_policy;
};

// A connection to another process: encodes each sample in the
// connection's byte order and hands the octets to the publisher.
template <class DataType>
class CdrOutConnector : public OutConnector<DataType> {
 public:
  CdrOutConnector(const ConnectorInfo& profile, std::unique_ptr<SamplePublisher> publisher,
                  bool littleEndian)
      : OutConnector<DataType>(profile),
        m_publisher(std::move(publisher)),
        m_littleEndian(littleEndian),
        m_stream(256) {
    m_encoded.reserve(256);
  }

  // The port calls this under its own lock, so the buffers are never shared.
  WriteStatus write(const DataType& sample) {
    try {
      encodeCdr(sample, m_littleEndian, m_stream);
    } catch (const CORBA::SystemException&) {
      return WRITE_UNENCODABLE;
    }
    const unsigned char* octets = static_cast<const unsigned char*>(m_stream.bufPtr());
    m_encoded.assign(octets, octets + m_stream.bufSize());
    return m_publisher->publish(m_encoded);
  }

 private:
  std::unique_ptr<SamplePublisher> m_publisher;
  bool m_littleEndian;
  cdrMemoryStream m_stream;
  std::vector<unsigned char> m_encoded;
};

}  // namespace RTC

#endif
