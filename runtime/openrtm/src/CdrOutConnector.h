// An out-port's connection to another process: encodes each sample in the
// connection's byte order and hands it to the publisher.
#ifndef RTM_SRC_CDROUTCONNECTOR_H
#define RTM_SRC_CDROUTCONNECTOR_H

#include <rtm/detail/OutConnector.h>

#include <memory>
#include <vector>

#include "CdrPublisher.h"
#include "SampleCodec.h"

namespace RTC {

template <class DataType>
class CdrOutConnector : public OutConnector<DataType> {
 public:
  CdrOutConnector(const ConnectorInfo& profile, std::unique_ptr<CdrPublisher> publisher,
                  bool littleEndian)
      : OutConnector<DataType>(profile),
        m_publisher(std::move(publisher)),
        m_littleEndian(littleEndian) {
    m_encoded.reserve(256);
  }

  // The port calls this under its own lock, so the buffer is never shared.
  WriteStatus write(const DataType& sample) override {
    encodeSample(sample, m_littleEndian, m_encoded);
    return m_publisher->publish(m_encoded);
  }

 private:
  std::unique_ptr<CdrPublisher> m_publisher;
  bool m_littleEndian;
  std::vector<unsigned char> m_encoded;
};

}  // namespace RTC

#endif
