// Pull connections between processes. The writer's side serves an
// OutPortCdr per connection, published in the connector as
// dataport.corba_cdr.outport_ior and outport_ref, whose get takes a sample
// from the connection's buffer; the reader's side calls get once a read().
#ifndef RTM_SRC_PULLCDR_H
#define RTM_SRC_PULLCDR_H

#include <rtm/detail/CdrSample.h>

#include <atomic>
#include <memory>
#include <rtm/idl/DataPort.hh>
#include <string>
#include <vector>

#include "RemoteComponent.h"

namespace RTC {

class OutPortCdrServant : public POA_OpenRTM::OutPortCdr {
 public:
  OutPortCdrServant(const std::shared_ptr<RemoteComponent>& owner,
                    const std::shared_ptr<SampleSource>& source);

  OpenRTM::PortStatus get(OpenRTM::CdrData_out data) override;
  // Stops serving samples: a get from now on finds the connection gone.
  void close() { m_closed = true; }

 private:
  std::shared_ptr<RemoteComponent> m_owner;
  std::shared_ptr<SampleSource> m_source;
  std::atomic<bool> m_closed{false};
};

// The reader's side: a get on the writer's OutPortCdr, within the call timeout.
class PullClient : public SampleSource {
 public:
  PullClient(OpenRTM::OutPortCdr_ptr writer, double callTimeout, std::size_t maxSampleSize);
  Result take(std::vector<unsigned char>& octets) override;

 private:
  OpenRTM::OutPortCdr_var m_writer;
  std::size_t m_maxSampleSize;
};

}  // namespace RTC

#endif
