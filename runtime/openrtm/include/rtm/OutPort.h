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
#include <sstream>
#include <vector>

namespace RTC {

template <class DataType>
class OutPort : public OutPortBase {
 public:
  typedef OutConnector<DataType> Connector;

  OutPort(const char* name, DataType& value)
      : OutPortBase(name, dataTypeCode<DataType>()),
        m_value(value),
        m_initial(value),
        m_nextId(0) {}
  ~OutPort() { disconnectAll(); }

  bool write() { return write(m_value); }

  // True only if every connection took the sample; false with none. A
  // connection whose reader is gone is dropped.
  bool write(DataType& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connectors.empty()) return false;
    bool all = true;
    for (std::size_t i = 0; i < m_connectors.size();) {
      WriteStatus status = m_connectors[i]->write(value);
      if (status != WRITE_OK) all = false;
      if (status == WRITE_CONNECTION_LOST) {
        m_connectors.erase(m_connectors.begin() + i);
      } else {
        ++i;
      }
    }
    return all;
  }

  bool connect(InPortBase& in, const coil::Properties& properties, std::string& error,
               std::string* connectorId = 0) {
    if (std::string(in.dataType()) != dataType()) {
      error = std::string("data types differ: ") + getName() + " carries " + dataType() + ", " +
              in.getName() + " carries " + in.dataType();
      return false;
    }
    BufferPolicy policy;
    if (!parseBufferPolicy(properties, policy, error)) return false;
    const std::shared_ptr<RingBuffer<DataType> >& buffer =
        static_cast<InPort<DataType>&>(in).sharedBuffer();
    ConnectorInfo profile = makeProfile(properties, in.getName());
    profile.reader = &in;
    addConnector(
        std::unique_ptr<Connector>(new InProcessConnector<DataType>(profile, buffer, policy)));
    if (connectorId) *connectorId = profile.id;
    return true;
  }

  void addRemoteConnector(const ConnectorInfo& profile, std::unique_ptr<SamplePublisher> publisher,
                          bool littleEndian) {
    addConnector(std::unique_ptr<Connector>(
        new CdrOutConnector<DataType>(profile, std::move(publisher), littleEndian)));
  }

  void addLocalConnector(InPortBase& in, const ConnectorInfo& profile, const BufferPolicy& policy) {
    addConnector(std::unique_ptr<Connector>(new InProcessConnector<DataType>(
        profile, static_cast<InPort<DataType>&>(in).sharedBuffer(), policy)));
  }

  // The bound variable's value when the port was made: its type code is
  // what tools read; keeping every written sample would cost each write.
  void lastSample(CORBA::Any& out) const { out <<= m_initial; }

  // Runtime side: adds a connection of any kind.
  void addConnector(std::unique_ptr<Connector> connector) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectors.push_back(std::move(connector));
  }

  ConnectorInfo makeProfile(const coil::Properties& properties, const std::string& peer) {
    ConnectorInfo profile;
    std::ostringstream id;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      id << getName() << "#" << m_nextId++;
    }
    profile.id = id.str();
    profile.peer = peer;
    profile.properties = properties;
    return profile;
  }

  bool disconnect(const std::string& connectorId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_connectors.size(); ++i) {
      if (m_connectors[i]->profile().id == connectorId) {
        m_connectors.erase(m_connectors.begin() + i);
        return true;
      }
    }
    return false;
  }

  void disconnectAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectors.clear();
  }

  std::vector<ConnectorInfo> connectors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ConnectorInfo> profiles;
    for (std::size_t i = 0; i < m_connectors.size(); ++i)
      profiles.push_back(m_connectors[i]->profile());
    return profiles;
  }

  int connectionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_connectors.size());
  }

 private:
  DataType& m_value;
  mutable std::mutex m_mutex;
  const DataType m_initial;
  std::vector<std::unique_ptr<Connector> > m_connectors;
  unsigned long m_nextId;
};

}  // namespace RTC

#endif
