// One connection of an out-port. The in-process kind copies the sample into
// the reader's buffer; other kinds (across processes) share this interface,
// so the port cannot tell them apart.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_OUTCONNECTOR_H
#define RTM_DETAIL_OUTCONNECTOR_H

#include <rtm/OutPortBase.h>
#include <rtm/detail/RingBuffer.h>

#include <memory>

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

}  // namespace RTC

#endif
