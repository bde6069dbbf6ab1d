// An out-port bound to a data variable of its component; write() hands the
// variable to every connection, synchronously.
#ifndef RTM_OUTPORT_H
#define RTM_OUTPORT_H

#pragma push_macro("RTM_INTERNAL")
#undef RTM_INTERNAL
#define RTM_INTERNAL 1
#include <rtm/detail/DataTypeCode.h>
#include <rtm/detail/OutConnector.h>
#pragma pop_macro("RTM_INTERNAL")
#include <rtm/InPort.h>
#include <rtm/OutPortBase.h>

#include <memory>
#include <mutex>
#include <vector>

namespace RTC {

template <class DataType>
class OutPort : public OutPortBase {
 public:
  typedef OutConnector<DataType> Connector;

  OutPort(const char* name, DataType& value)
      : OutPortBase(name, dataTypeCode<DataType>()), m_value(value), m_last(value) {}
  ~OutPort() { disconnectAll(); }

  bool write() { return write(m_value); }

  // True only if every connection took the sample; false with none. A
  // connection whose reader is gone is dropped.
  bool write(DataType& value) {
    bool all = true, lost = false;
    {
      std::lock_guard<PortLock> lock(m_mutex);
      if (m_connectors.empty()) {
        keepLast(value, nullptr);
        return false;
      }
      m_encodings.begin(value);
      for (std::size_t i = 0; i < m_connectors.size();) {
        WriteStatus status = m_connectors[i]->writeShared(value, m_encodings);
        if (status != WRITE_OK) all = false;
        if (status == WRITE_CONNECTION_LOST) {
          m_lost.push_back(std::move(m_connectors[i]));
          m_connectors.erase(m_connectors.begin() + i);
          lost = true;
        } else {
          ++i;
        }
      }
      keepLast(value, static_cast<const Connector*>(m_encodings.keptBy));
    }
    if (lost) dropLost();
    return all;
  }

  bool connect(InPortBase& in, const coil::Properties& properties, std::string& error,
               std::string* connectorId = 0) {
    if (std::string(in.dataType()) != dataType()) {
      error = std::string("data types differ: ") + getName() + " carries " + dataType() + ", " +
              in.getName() + " carries " + in.dataType();
      return false;
    }
    PortConnection connection = makeConnection(properties, in.getName());
    connection.reader = &in;
    BufferPolicy policy;
    if (!parseBufferPolicy(connection.pull ? outportBufferProperties(properties)
                                           : inportBufferProperties(properties),
                           policy, error))
      return false;
    if (connection.pull) {
      in.addPullSource(connection.info, addPullConnector(connection, policy),
                       connection.littleEndian);
    } else {
      addLocalConnector(in, connection, policy);
    }
    if (connectorId) *connectorId = connection.info.id;
    return true;
  }

  std::shared_ptr<SampleSource> addPullConnector(const PortConnection& connection,
                                                 const BufferPolicy& policy) {
    std::shared_ptr<PullBuffer<DataType> > buffer = std::make_shared<PullBuffer<DataType> >(
        ConnectorEvents(listeners(), connection.info), policy, connection.littleEndian);
    addConnector(std::unique_ptr<Connector>(new PullConnector<DataType>(connection, buffer)));
    return buffer;
  }

  std::shared_ptr<SampleSource> pullSource(const std::string& connectorId) const {
    std::lock_guard<PortLock> lock(m_mutex);
    for (std::size_t i = 0; i < m_connectors.size(); ++i)
      if (m_connectors[i]->connection().info.id == connectorId) return m_connectors[i]->source();
    return std::shared_ptr<SampleSource>();
  }

  void addRemoteConnector(const PortConnection& connection,
                          std::unique_ptr<SamplePublisher> publisher) {
    addConnector(std::unique_ptr<Connector>(
        new CdrOutConnector<DataType>(connection, std::move(publisher))));
  }

  void addLocalConnector(InPortBase& in, const PortConnection& connection,
                         const BufferPolicy& policy) {
    addConnector(std::unique_ptr<Connector>(new InProcessConnector<DataType>(
        connection, listeners(), in.listeners(), static_cast<InPort<DataType>&>(in).sharedBuffer(),
        policy)));
  }

  // The sample written last (at first the bound variable's value when the
  // port was made), built into the Any only when asked.
  void lastSample(CORBA::Any& out) const {
    std::lock_guard<PortLock> lock(m_mutex);
    if (m_keptBy == nullptr) {
      out <<= m_last;
      return;
    }
    DataType last;
    m_keptBy->lastKept(last);
    out <<= last;
  }

  // Runtime side: adds a connection of any kind.
  void addConnector(std::unique_ptr<Connector> connector) {
    const bool announced = connector->connection().announced;
    const ConnectorEvents events(listeners(), connector->connection().info);
    {
      std::lock_guard<PortLock> lock(m_mutex);
      m_connectors.push_back(std::move(connector));
    }
    if (announced) events.fire(ON_CONNECT);
  }

  bool disconnect(const std::string& connectorId) {
    std::vector<std::unique_ptr<Connector> > gone;
    {
      std::lock_guard<PortLock> lock(m_mutex);
      for (std::size_t i = 0; i < m_connectors.size(); ++i) {
        if (m_connectors[i]->connection().info.id == connectorId) {
          letGo(*m_connectors[i]);
          gone.push_back(std::move(m_connectors[i]));
          m_connectors.erase(m_connectors.begin() + i);
          break;
        }
      }
    }
    if (gone.empty()) return false;
    dropped(gone);
    return true;
  }

  void disconnectAll() {
    std::vector<std::unique_ptr<Connector> > gone;
    {
      std::lock_guard<PortLock> lock(m_mutex);
      if (m_keptBy != nullptr) letGo(*m_keptBy);
      gone.swap(m_connectors);
    }
    dropped(gone);
  }

  std::vector<PortConnection> connectors() const {
    std::lock_guard<PortLock> lock(m_mutex);
    std::vector<PortConnection> connections;
    for (std::size_t i = 0; i < m_connectors.size(); ++i)
      connections.push_back(m_connectors[i]->connection());
    return connections;
  }

  int connectionCount() const {
    std::lock_guard<PortLock> lock(m_mutex);
    return static_cast<int>(m_connectors.size());
  }

 private:
  // With m_mutex held: what the profile shows, connected or not. A
  // connection that kept the sample in its reader's buffer spares the copy.
  void keepLast(const DataType& value, const Connector* keptBy) {
    if (keptBy == nullptr) m_last = value;
    m_keptBy = keptBy;
  }
  // With m_mutex held, before a connection goes: the port takes back its
  // last sample if that connection kept it.
  void letGo(const Connector& connector) {
    if (m_keptBy != &connector) return;
    connector.lastKept(m_last);
    m_keptBy = nullptr;
  }

  void dropLost() {
    std::vector<std::unique_ptr<Connector> > gone;
    {
      std::lock_guard<PortLock> lock(m_mutex);
      gone.swap(m_lost);
    }
    dropped(gone);
  }

  // Connections taken off the port end outside its lock: each tells the
  // reader's listeners in going, then the port's own hear of it.
  void dropped(std::vector<std::unique_ptr<Connector> >& gone) {
    for (std::size_t i = 0; i < gone.size(); ++i) {
      const bool announced = gone[i]->connection().announced;
      const ConnectorEvents events(listeners(), gone[i]->connection().info);
      gone[i].reset();
      if (announced) events.fire(ON_DISCONNECT);
    }
  }

  DataType& m_value;
  mutable PortLock m_mutex;
  DataType m_last;                      // under m_mutex; the last sample unless m_keptBy holds it
  const Connector* m_keptBy = nullptr;  // under m_mutex
  std::vector<std::unique_ptr<Connector> > m_connectors;
  SampleEncodings<DataType> m_encodings;  // under m_mutex: one write's, for every remote connection
  std::vector<std::unique_ptr<Connector> > m_lost;  // by write(), until it lets go of the lock
};

}  // namespace RTC

#endif
