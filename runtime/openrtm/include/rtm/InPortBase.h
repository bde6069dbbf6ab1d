#ifndef RTM_INPORTBASE_H
#define RTM_INPORTBASE_H

#include <rtm/ConnectorListener.h>
#include <rtm/DataPortStatus.h>
#include <rtm/Export.h>
#include <rtm/PortBase.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {

class ConnectorEvents;
class SampleSink;
class SampleSource;

class RTM_EXPORT InPortBase : public PortBase {
 public:
  virtual ~InPortBase();

  virtual bool isNew() = 0;
  virtual bool read() = 0;

  // What the last read() came to on connection `index` (only the first is
  // read: the others are PORT_OK), PORT_ERROR for an index beyond them.
  DataPortStatus::Enum getStatus(int index);
  DataPortStatusList getStatusList();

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
  // A pull connection: read() takes from `source`, whose samples are
  // encoded in the given byte order. Removing it by id says whether it was there.
  void addPullSource(const ConnectorInfo& info, const std::shared_ptr<SampleSource>& source,
                     bool littleEndian);
  bool removePullSource(const std::string& connectorId);

 protected:
  InPortBase(const char* name, CORBA::TypeCode_ptr typeCode);

  struct PullFeed {
    std::string id;
    std::shared_ptr<SampleSource> source;
    std::shared_ptr<const ConnectorEvents> events;
    bool littleEndian;
  };
  // Read on every isNew() and read(): a port with no pull connection pays
  // one load.
  bool hasPullConnections() const { return m_pulls.load(std::memory_order_acquire) > 0; }
  int pullConnections() const { return m_pulls.load(std::memory_order_acquire); }
  // The first pull connection, as a copy the caller may use unlocked;
  // connections whose writer went in the meantime are dropped first.
  bool firstPull(PullFeed& feed);
  void setReadStatus(DataPortStatus::Enum status) {
    m_readStatus.store(status, std::memory_order_relaxed);
  }
  // Once per port: isNew() is false on a pull connection, which a
  // `while (isNew()) read();` loop never reads.
  void warnIsNewOnPull();

 private:
  std::shared_ptr<ConnectorListeners> m_listeners;
  mutable std::mutex m_pullMutex;
  std::vector<PullFeed> m_pullFeeds;
  std::atomic<int> m_pulls;
  std::atomic<bool> m_warnedIsNew;
  std::atomic<int> m_readStatus;
};

}  // namespace RTC

#endif
