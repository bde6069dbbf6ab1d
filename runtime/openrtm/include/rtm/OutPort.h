// An out-port bound to a data variable of its component; write() hands the
// variable to every connection, synchronously.
#ifndef RTM_OUTPORT_H
#define RTM_OUTPORT_H

#pragma push_macro("RTM_INTERNAL")
#undef RTM_INTERNAL
#define RTM_INTERNAL 1
#include <rtm/detail/DataTypeCode.h>
#include <rtm/detail/OutConnector.h>
#include <rtm/detail/PortInstances.h>
#include <rtm/detail/SampleCopy.h>
#include <rtm/detail/WriteSection.h>
#pragma pop_macro("RTM_INTERNAL")
#include <rtm/InPort.h>
#include <rtm/OutPortBase.h>

#include <atomic>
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
  // When every connection is in process and nobody listens, the write
  // takes no lock of the port: it reads the published connection list
  // inside a write section (see WriteSection), and only the buffers lock.
  // Never inlined: the shipped types' write is one copy in libRTC that
  // every module's ports share.
  __attribute__((noinline)) bool write(DataType& value) {
    WriteSection::Slot* const section = WriteSection::enter();
    const Route* route = m_route.load(std::memory_order_seq_cst);
    if (route == nullptr || !route->direct || heard(*route)) {
      WriteSection::leave(section);
      return writeLocked(value);
    }
    bool all = true, lost = false;
    const Connector* keptBy = nullptr;
    for (InProcessConnector<DataType>* connector : route->inProcess) {
      bool kept = false;
      const BufferStatus buffered = connector->writeDirect(value, keptBy == nullptr, kept);
      if (kept) keptBy = connector;
      if (buffered != BUFFER_OK) {
        all = false;
        if (buffered == BUFFER_CLOSED) lost = true;
      }
    }
    // Inside the section: a change of connections lets go of this keeper
    // only after this write left.
    if (keptBy != nullptr) m_keptBy.store(keptBy, std::memory_order_release);
    WriteSection::leave(section);
    if (keptBy == nullptr) {
      std::lock_guard<PortLock> lock(m_mutex);
      keepLast(value, nullptr);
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
    const Connector* const keptBy = m_keptBy.load(std::memory_order_acquire);
    if (keptBy == nullptr) {
      out <<= m_last;
      return;
    }
    DataType last;
    keptBy->lastKept(last);
    out <<= last;
  }

  // Runtime side: adds a connection of any kind.
  void addConnector(std::unique_ptr<Connector> connector) {
    const bool announced = connector->connection().announced;
    const ConnectorEvents events(listeners(), connector->connection().info);
    {
      std::lock_guard<PortLock> lock(m_mutex);
      m_connectors.push_back(std::move(connector));
      publish();
    }
    if (announced) events.fire(ON_CONNECT);
  }

  bool disconnect(const std::string& connectorId) {
    std::vector<std::unique_ptr<Connector> > gone;
    {
      std::lock_guard<PortLock> lock(m_mutex);
      for (std::size_t i = 0; i < m_connectors.size(); ++i) {
        if (m_connectors[i]->connection().info.id == connectorId) {
          gone.push_back(std::move(m_connectors[i]));
          m_connectors.erase(m_connectors.begin() + i);
          break;
        }
      }
      unpublish(gone);
    }
    if (gone.empty()) return false;
    dropped(gone);
    return true;
  }

  void disconnectAll() {
    std::vector<std::unique_ptr<Connector> > gone;
    {
      std::lock_guard<PortLock> lock(m_mutex);
      gone.swap(m_connectors);
      unpublish(gone);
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
  // What a write reads without the port's lock: the connections in process,
  // when there are only such. Never changed once published.
  struct Route {
    std::vector<InProcessConnector<DataType>*> inProcess;
    bool direct = true;
  };

  static bool heard(const Route& route) {
    for (const InProcessConnector<DataType>* connector : route.inProcess)
      if (connector->heard()) return true;
    return false;
  }

  // Every other write: under the port's lock, which keeps the connection
  // list and the shared encodings still.
  bool writeLocked(DataType& value) {
    bool all = true;
    std::vector<std::unique_ptr<Connector> > gone;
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
          gone.push_back(std::move(m_connectors[i]));
          m_connectors.erase(m_connectors.begin() + i);
        } else {
          ++i;
        }
      }
      keepLast(value, static_cast<const Connector*>(m_encodings.keptBy));
      if (!gone.empty()) unpublish(gone);
    }
    dropped(gone);
    return all;
  }

  // With m_mutex held, after m_connectors changed: the list writes read.
  // The old one goes once no write may still be reading it.
  void publish() {
    Route* route = nullptr;
    if (!m_connectors.empty()) {
      route = new Route;
      for (std::size_t i = 0; i < m_connectors.size(); ++i) {
        InProcessConnector<DataType>* connector = m_connectors[i]->inProcess();
        if (connector == nullptr) route->direct = false;
        route->inProcess.push_back(connector);
      }
    }
    const Route* old = m_route.exchange(route, std::memory_order_seq_cst);
    if (old == nullptr) return;
    WriteSection::waitForWriters();
    delete old;
  }
  // With m_mutex held, once `gone` left m_connectors: no write reaches them
  // any more, and the port takes back its last sample if one kept it.
  void unpublish(const std::vector<std::unique_ptr<Connector> >& gone) {
    if (gone.empty()) return;
    publish();
    for (std::size_t i = 0; i < gone.size(); ++i) letGo(*gone[i]);
  }

  // With m_mutex held: what the profile shows, connected or not. A
  // connection that kept the sample in its reader's buffer spares the copy.
  void keepLast(const DataType& value, const Connector* keptBy) {
    if (keptBy == nullptr) copySample(m_last, value);
    m_keptBy.store(keptBy, std::memory_order_release);
  }
  // With m_mutex held, before a connection goes: the port takes back its
  // last sample if that connection kept it.
  void letGo(const Connector& connector) {
    if (m_keptBy.load(std::memory_order_acquire) != &connector) return;
    connector.lastKept(m_last);
    m_keptBy.store(nullptr, std::memory_order_release);
  }

  // Connections whose reader went, found by a write without the lock.
  void dropLost() {
    std::vector<std::unique_ptr<Connector> > gone;
    {
      std::lock_guard<PortLock> lock(m_mutex);
      for (std::size_t i = 0; i < m_connectors.size();) {
        if (m_connectors[i]->lost()) {
          gone.push_back(std::move(m_connectors[i]));
          m_connectors.erase(m_connectors.begin() + i);
        } else {
          ++i;
        }
      }
      unpublish(gone);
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
  DataType m_last;  // under m_mutex; the last sample unless m_keptBy holds it
  // Stored by writes (a lock-free one inside its section), cleared under
  // m_mutex; read under m_mutex, which keeps the connection alive.
  std::atomic<const Connector*> m_keptBy{nullptr};
  std::vector<std::unique_ptr<Connector> > m_connectors;  // under m_mutex
  std::atomic<const Route*> m_route{nullptr};             // m_connectors as writes see them
  SampleEncodings<DataType> m_encodings;  // under m_mutex: one write's, for every remote connection
};

// The shipped types' out-ports and their in-process connections are
// libRTC's (see rtm/detail/PortInstances.h), when they were declared
// before this header.
#ifdef __BasicDataType_hh__
#define RTM_EXTERN_OUTPORT(T)                             \
  extern template class RTM_EXPORT OutConnector<T>;       \
  extern template class RTM_EXPORT InProcessConnector<T>; \
  extern template class RTM_EXPORT OutPort<T>;
RTM_SHIPPED_DATA_TYPES(RTM_EXTERN_OUTPORT)
#undef RTM_EXTERN_OUTPORT
#endif

}  // namespace RTC

#endif
