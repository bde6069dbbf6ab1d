#ifndef RTM_INPORTBASE_H
#define RTM_INPORTBASE_H

#include <rtm/ConnectorListener.h>
#include <rtm/Export.h>
#include <rtm/PortBase.h>

#include <memory>

namespace RTC {

class ConnectorEvents;
class SampleSink;

class RTM_EXPORT InPortBase : public PortBase {
 public:
  virtual ~InPortBase();

  virtual bool isNew() = 0;
  virtual bool read() = 0;

  // Listeners on every connection of the port, present and future. With
  // autoclean the port owns the listener and deletes it when it is removed
  // or the port goes. An unknown type is refused with a message.
  void addConnectorDataListener(ConnectorDataListenerType type, ConnectorDataListener* listener,
                                bool autoclean = true);
  void removeConnectorDataListener(ConnectorDataListenerType type, ConnectorDataListener* listener);
  void addConnectorListener(ConnectorListenerType type, ConnectorListener* listener,
                            bool autoclean = true);
  void removeConnectorListener(ConnectorListenerType type, ConnectorListener* listener);

  // Runtime side: the listener lists, which connections hold on to (they
  // may outlive the port); a connection from another process into the
  // buffer, firing `events`; and closing the buffer for good (waking every
  // writer waiting on it).
  const std::shared_ptr<ConnectorListeners>& listeners() const { return m_listeners; }
  virtual std::unique_ptr<SampleSink> makeSampleSink(const BufferPolicy& policy,
                                                     const ConnectorEvents& events) = 0;
  virtual void closeBuffer() = 0;

 protected:
  InPortBase(const char* name, CORBA::TypeCode_ptr typeCode);

 private:
  std::shared_ptr<ConnectorListeners> m_listeners;
};

}  // namespace RTC

#endif
