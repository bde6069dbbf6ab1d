// Callbacks on a data port's connections: the data listeners get each
// sample's encoding (ConnectorDataListenerT decodes it), the others only
// the connection. A port keeps one list per kind of event; every connection
// of the port uses its lists.
#ifndef RTM_CONNECTORLISTENER_H
#define RTM_CONNECTORLISTENER_H

#include <omniORB4/CORBA.h>
#include <rtm/ConnectorBase.h>
#include <rtm/Export.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace RTC {

enum ConnectorDataListenerType {
  ON_BUFFER_WRITE = 0,
  ON_BUFFER_FULL,
  ON_BUFFER_WRITE_TIMEOUT,
  ON_BUFFER_OVERWRITE,
  ON_BUFFER_READ,
  ON_SEND,
  ON_RECEIVED,
  ON_RECEIVER_FULL,
  ON_RECEIVER_TIMEOUT,
  ON_RECEIVER_ERROR,
  CONNECTOR_DATA_LISTENER_NUM
};

class RTM_EXPORT ConnectorDataListener {
 public:
  // The event's name; "" for a value that names none.
  static const char* toString(ConnectorDataListenerType type);
  virtual ~ConnectorDataListener();
  // `data`: the sample's encoding, in the byte order of the connection's
  // serializer.cdr.endian property.
  virtual void operator()(const ConnectorInfo& info, const cdrMemoryStream& data) = 0;
};

// Hands each sample over decoded, as a copy: what the listener does to it
// changes nothing.
template <class DataType>
class ConnectorDataListenerT : public ConnectorDataListener {
 public:
  virtual ~ConnectorDataListenerT() {}

  virtual void operator()(const ConnectorInfo& info, const cdrMemoryStream& cdrdata) {
    // A copy of its own: the decoding moves the stream's read position.
    cdrMemoryStream in(cdrdata, 0);
    std::string endian = info.properties.getProperty("serializer.cdr.endian", "little");
    endian = endian.substr(0, endian.find(','));
    in.setByteSwapFlag(coil::normalize(endian) != "big");
    DataType data;
    data <<= in;
    operator()(info, data);
  }

  virtual void operator()(const ConnectorInfo& info, const DataType& data) = 0;
};

enum ConnectorListenerType {
  ON_BUFFER_EMPTY = 0,
  ON_BUFFER_READ_TIMEOUT,
  ON_SENDER_EMPTY,
  ON_SENDER_TIMEOUT,
  ON_SENDER_ERROR,
  ON_CONNECT,
  ON_DISCONNECT,
  CONNECTOR_LISTENER_NUM
};

class RTM_EXPORT ConnectorListener {
 public:
  static const char* toString(ConnectorListenerType type);
  virtual ~ConnectorListener();
  virtual void operator()(const ConnectorInfo& info) = 0;
};

// One kind of event's listeners, called in the order they were added, on
// the thread the event happens on. The list is locked while they run: a
// listener that adds or removes one of the same kind on the same port is
// refused (with a message), since it would wait on itself.
template <class Listener>
class ListenerList {
 public:
  ListenerList() : m_count(0), m_total(0) {}
  ~ListenerList() { clear(); }

  // With autoclean, the list owns the listener from now on and deletes it
  // when it is removed or when the port goes.
  bool addListener(Listener* listener, bool autoclean) {
    if (listener == 0 || calledFromListener()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::make_pair(listener, autoclean));
    m_count.store(m_entries.size(), std::memory_order_release);
    if (m_total) m_total->fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  bool removeListener(Listener* listener) {
    if (calledFromListener()) return false;
    Entry gone(static_cast<Listener*>(0), false);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (typename std::vector<Entry>::iterator it = m_entries.begin(); it != m_entries.end();
           ++it) {
        if (it->first != listener) continue;
        gone = *it;
        m_entries.erase(it);
        if (m_total) m_total->fetch_sub(1, std::memory_order_acq_rel);
        break;
      }
      m_count.store(m_entries.size(), std::memory_order_release);
    }
    if (gone.second) delete gone.first;
    return gone.first != 0;
  }
  // Removes every listener, deleting the ones the list owns.
  void clear() {
    std::vector<Entry> gone;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      gone.swap(m_entries);
      m_count.store(0, std::memory_order_release);
      if (m_total) m_total->fetch_sub(gone.size(), std::memory_order_acq_rel);
    }
    for (std::size_t i = 0; i < gone.size(); ++i)
      if (gone[i].second) delete gone[i].first;
  }
  // Read without the lock: the ports ask it on every sample.
  bool empty() const { return m_count.load(std::memory_order_acquire) == 0; }
  std::size_t size() const { return m_count.load(std::memory_order_acquire); }
  // Whether this thread is inside one of the list's listeners.
  bool calledFromListener() const {
    return m_notifying.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 protected:
  // Also counts the listeners into `total` (the port's count of all lists).
  void countInto(std::atomic<std::size_t>* total) { m_total = total; }

  template <class Call>
  void notifyAll(const Call& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notifying.store(std::this_thread::get_id(), std::memory_order_relaxed);
    for (std::size_t i = 0; i < m_entries.size(); ++i) call(*m_entries[i].first);
    m_notifying.store(std::thread::id(), std::memory_order_relaxed);
  }

 private:
  typedef std::pair<Listener*, bool> Entry;
  ListenerList(const ListenerList&);
  ListenerList& operator=(const ListenerList&);

  std::mutex m_mutex;
  std::vector<Entry> m_entries;
  std::atomic<std::size_t> m_count;
  std::atomic<std::size_t>* m_total;
  std::atomic<std::thread::id> m_notifying;
};

class ConnectorListeners;

class RTM_EXPORT ConnectorDataListenerHolder : public ListenerList<ConnectorDataListener> {
 public:
  void notify(const ConnectorInfo& info, const cdrMemoryStream& cdrdata);

 private:
  friend class ConnectorListeners;
};

class RTM_EXPORT ConnectorListenerHolder : public ListenerList<ConnectorListener> {
 public:
  void notify(const ConnectorInfo& info);
};

// Every list of one port.
class RTM_EXPORT ConnectorListeners {
  // First, so that it outlives the lists that count into it.
  std::atomic<std::size_t> m_dataListeners;

 public:
  ConnectorListeners();
  ~ConnectorListeners() { clear(); }

  ConnectorDataListenerHolder connectorData_[CONNECTOR_DATA_LISTENER_NUM];
  ConnectorListenerHolder connector_[CONNECTOR_LISTENER_NUM];

  // Whether any data listener is registered: with none, a sample is never
  // encoded for them.
  bool hasDataListeners() const { return m_dataListeners.load(std::memory_order_acquire) != 0; }
  // The same count, for a connection to watch without going through the port.
  const std::atomic<std::size_t>& dataListenerCount() const { return m_dataListeners; }
  // Removes every listener, deleting the ones the port owns.
  void clear();

 private:
  ConnectorListeners(const ConnectorListeners&);
  ConnectorListeners& operator=(const ConnectorListeners&);
};

}  // namespace RTC

#endif
