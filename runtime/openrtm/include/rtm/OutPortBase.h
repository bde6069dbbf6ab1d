#ifndef RTM_OUTPORTBASE_H
#define RTM_OUTPORTBASE_H

#include <rtm/ConnectorBase.h>
#include <rtm/ConnectorListener.h>
#include <rtm/Export.h>
#include <rtm/InPortBase.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

class InPortBase;
class SamplePublisher;
class SampleSource;

// The runtime's record of one connection of an out-port.
struct RTM_EXPORT PortConnection {
  PortConnection() : reader(0), flush(true), pull(false), littleEndian(true), announced(true) {}
  ConnectorInfo info;           // what the listeners are told
  std::string peer;             // "Instance.port" of the other end, as far as known
  coil::Properties properties;  // as the connection was asked for
  // In process: the port it feeds, to tell which one (never dereferenced:
  // the reader may be gone); null for a connection to another process.
  const InPortBase* reader;
  bool flush;         // delivered in the writer's call, not by a publisher's thread
  bool pull;          // taken by the reader when it reads
  bool littleEndian;  // the byte order of the samples' encoding
  // Whether the port's listeners hear of its coming and going (a host's
  // own tap on the port is not theirs to see).
  bool announced;
};

class RTM_EXPORT OutPortBase : public PortBase {
 public:
  virtual ~OutPortBase();

  virtual bool write() = 0;

  // As on InPortBase.
  void addConnectorDataListener(ConnectorDataListenerType type, ConnectorDataListener* listener,
                                bool autoclean = true);
  void removeConnectorDataListener(ConnectorDataListenerType type, ConnectorDataListener* listener);
  void addConnectorListener(ConnectorListenerType type, ConnectorListener* listener,
                            bool autoclean = true);
  void removeConnectorListener(ConnectorListenerType type, ConnectorListener* listener);

  // Connects this port to an in-port of the same process. False with a
  // message in `error` when the types differ or a buffer.* value is bad.
  virtual bool connect(InPortBase& in, const coil::Properties& properties, std::string& error,
                       std::string* connectorId = 0) = 0;
  virtual bool disconnect(const std::string& connectorId) = 0;
  virtual void disconnectAll() = 0;
  virtual std::vector<PortConnection> connectors() const = 0;

  // Runtime side: the listener lists; a connection to another process,
  // under `connection.info.id` (the publisher fires the delivery events); a
  // connection to `in` (of this process and of the same data type); and a
  // sample of the port's type in an Any, for the port's profile.
  const std::shared_ptr<ConnectorListeners>& listeners() const { return m_listeners; }
  virtual void addRemoteConnector(const PortConnection& connection,
                                  std::unique_ptr<SamplePublisher> publisher) = 0;
  virtual void addLocalConnector(InPortBase& in, const PortConnection& connection,
                                 const BufferPolicy& policy) = 0;
  // A pull connection: a buffer of its own (`policy`), which write() fills
  // and the reader takes from; and that buffer, by the connection's id.
  virtual std::shared_ptr<SampleSource> addPullConnector(const PortConnection& connection,
                                                         const BufferPolicy& policy) = 0;
  virtual std::shared_ptr<SampleSource> pullSource(const std::string& connectorId) const = 0;
  virtual void lastSample(CORBA::Any& out) const = 0;
  // A connection made in process, named after this port with a number.
  PortConnection makeConnection(const coil::Properties& properties, const std::string& peer);

 protected:
  OutPortBase(const char* name, CORBA::TypeCode_ptr typeCode);

 private:
  std::shared_ptr<ConnectorListeners> m_listeners;
  std::atomic<unsigned long> m_nextId;
};

}  // namespace RTC

#endif
