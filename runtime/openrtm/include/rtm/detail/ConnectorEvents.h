// One end of a connection as its port's listeners see it: the port's
// lists and the connection's info. Every call costs one atomic load when
// nobody listens; a sample is copied or encoded for the listeners only
// when one of them is registered.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_CONNECTOREVENTS_H
#define RTM_DETAIL_CONNECTOREVENTS_H

#include <rtm/ConnectorListener.h>
#include <rtm/Export.h>
#include <rtm/PortBase.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace RTC {

class RTM_EXPORT ConnectorEvents {
 public:
  ConnectorEvents() {}  // fires nothing
  ConnectorEvents(const std::shared_ptr<ConnectorListeners>& listeners, const ConnectorInfo& info)
      : m_listeners(listeners), m_info(info) {}

  const ConnectorInfo& info() const { return m_info; }

  bool wants(ConnectorDataListenerType type) const {
    return m_listeners && !m_listeners->connectorData_[type].empty();
  }
  bool wantsData() const { return m_listeners && m_listeners->hasDataListeners(); }
  bool wants(ConnectorListenerType type) const {
    return m_listeners && !m_listeners->connector_[type].empty();
  }

  void fire(ConnectorDataListenerType type, const cdrMemoryStream& data) const {
    if (wants(type)) m_listeners->connectorData_[type].notify(m_info, data);
  }
  // From bare octets, copied into a stream only when someone listens.
  void fire(ConnectorDataListenerType type, const unsigned char* data, std::size_t length) const {
    if (!wants(type)) return;
    cdrMemoryStream stream(static_cast<CORBA::ULong>(length));
    stream.put_octet_array(data, static_cast<int>(length));
    m_listeners->connectorData_[type].notify(m_info, stream);
  }
  void fire(ConnectorListenerType type) const {
    if (wants(type)) m_listeners->connector_[type].notify(m_info);
  }

  // What a writer's listeners hear of one sample's delivery. A lost
  // connection is a timeout to a flush connection and an error to one
  // with a publisher thread, as the middleware reports them.
  template <class Data>
  void fireDelivery(WriteStatus status, bool flush, const Data& data) const {
    switch (status) {
      case WRITE_OK:
        fireData(ON_RECEIVED, data);
        break;
      case WRITE_FULL:
        fireData(ON_RECEIVER_FULL, data);
        break;
      case WRITE_TIMEOUT:
        fireData(ON_RECEIVER_TIMEOUT, data);
        break;
      case WRITE_CONNECTION_LOST:
        fireData(flush ? ON_RECEIVER_TIMEOUT : ON_RECEIVER_ERROR, data);
        break;
      default:
        fireData(ON_RECEIVER_ERROR, data);
        break;
    }
  }

  void fireData(ConnectorDataListenerType type, const cdrMemoryStream& data) const {
    fire(type, data);
  }
  void fireData(ConnectorDataListenerType type, const std::vector<unsigned char>& data) const {
    fire(type, data.data(), data.size());
  }

 private:
  std::shared_ptr<ConnectorListeners> m_listeners;
  ConnectorInfo m_info;
};

}  // namespace RTC

#endif
