/*
 * Reads a connection's buffer policy from its properties and implements what in-ports and
 * out-ports do whatever their data type: registering listeners, keeping the list of pull feeds and
 * describing a new connection. Both port classes pass listener calls to the same two templates,
 * which check the type and report a refusal through the manager's logger or stderr. Pull feeds
 * change only under m_pullMutex, and connect and disconnect events are fired after it is released.
 */
#include <coil/stringutil.h>
#include <rtm/InPortBase.h>
#include <rtm/Manager.h>
#include <rtm/OutPortBase.h>
#include <rtm/PortBase.h>
#include <rtm/detail/CdrSample.h>
#include <rtm/detail/ConnectorEvents.h>
#include <rtm/detail/Logger.h>

#include <iostream>
#include <string>

#include "PublisherSettings.h"
#include "StrictValue.h"

namespace RTC {

namespace {

const std::string& lookup(const coil::Properties& props, const std::string& key) {
  // An empty "dataport." value counts as absent and falls back to the plain key.
  const std::string& prefixed = props.getProperty("dataport." + key);
  return prefixed.empty() ? props.getProperty(key) : prefixed;
}

// There is no entry for an empty name in either table; parseBufferPolicy skips the search then, so
// the caller's preset policy stays.
const std::pair<const char*, BufferFullPolicy> kFullPolicies[] = {
    {"overwrite", FULL_OVERWRITE}, {"do_nothing", FULL_DO_NOTHING}, {"block", FULL_BLOCK}};
const std::pair<const char*, BufferEmptyPolicy> kEmptyPolicies[] = {
    {"readback", EMPTY_READBACK}, {"do_nothing", EMPTY_DO_NOTHING}, {"block", EMPTY_BLOCK}};

}  // namespace

namespace {

coil::Properties sideBufferProperties(const coil::Properties& connection, const char* side) {
  // Starts from a copy of all the properties, then lays this side's own buffer settings over the
  // common ones. With side "outport", dataport.outport.buffer.length=4 becomes
  // dataport.buffer.length=4, the key that lookup tries first.
  coil::Properties merged = connection;
  if (const coil::Properties* own =
          connection.findNode(std::string("dataport.") + side + ".buffer")) {
    for (const std::string& key : own->propertyNames())
      merged.setProperty("dataport.buffer." + key, own->getProperty(key));
  }
  return merged;
}

}  // namespace

coil::Properties outportBufferProperties(const coil::Properties& connection) {
  return sideBufferProperties(connection, "outport");
}

coil::Properties inportBufferProperties(const coil::Properties& connection) {
  return sideBufferProperties(connection, "inport");
}

// A property that is absent leaves its field in policy as the caller set it, so policy must come
// in with defaults. On false, error holds the reason, and fields read before the bad one have
// already been changed.
bool parseBufferPolicy(const coil::Properties& connection, BufferPolicy& policy,
                       std::string& error) {
  const std::string& length = lookup(connection, "buffer.length");
  if (!length.empty()) {
    // Digits only: "3x", "1e3" and "2.5" are not read as their leading number.
    const std::string digits = coil::trim(length);
    long value = 0;
    // Seven digits are enough for the limit of 1000000 and keep std::stol from overflowing and
    // throwing. Leading zeros count: "0000008" gives 8, but one more zero is refused.
    bool ok = !digits.empty() && digits.size() <= 7;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (ok) value = std::stol(digits);
    if (!ok || value < 1 || value > 1000000) {
      error = "buffer.length must be a positive integer, not '" + length + "'";
      return false;
    }
    policy.length = static_cast<int>(value);
  }
  const std::string full = coil::normalize(lookup(connection, "buffer.write.full_policy"));
  if (!full.empty() && !parseChoice(full, kFullPolicies, policy.fullPolicy)) {
    error = "buffer.write.full_policy must be overwrite, do_nothing or block, not '" + full + "'";
    return false;
  }
  const std::string empty = coil::normalize(lookup(connection, "buffer.read.empty_policy"));
  if (!empty.empty() && !parseChoice(empty, kEmptyPolicies, policy.emptyPolicy)) {
    error = "buffer.read.empty_policy must be readback, do_nothing or block, not '" + empty + "'";
    return false;
  }
  // Both timeouts follow the same rule: zero and fractions are accepted, negative numbers are
  // refused, and the key picks the field to set.
  for (const char* key : {"buffer.write.timeout", "buffer.read.timeout"}) {
    const std::string& text = lookup(connection, key);
    if (text.empty()) continue;
    double seconds = 0;
    if (!parseNumber(text, seconds) || seconds < 0) {
      error = std::string(key) + " must be a number of seconds, not '" + text + "'";
      return false;
    }
    (std::string(key) == "buffer.write.timeout" ? policy.writeTimeout : policy.readTimeout) =
        seconds;
  }
  return true;
}

namespace {

void report(const PortBase& port, Logger::Level level, const std::string& why) {
  // With no manager there is no log level to ask, so the message goes to stderr whatever its
  // level.
  if (Manager* manager = Manager::existingInstance()) {
    if (manager->logger().enabled(level))
      manager->logger().write(level, std::string(port.getName()) + ": " + why);
  } else {
    std::cerr << port.getName() << ": " << why << std::endl;
  }
}

void refuse(const PortBase& port, const std::string& why) { report(port, Logger::ERROR, why); }

// A refused listener that the port was to own is deleted, not leaked.
template <class Listener, class Type>
void addListener(const PortBase& port, ListenerList<Listener>* lists, int count, Type type,
                 const char* (*name)(Type), Listener* listener, bool autoclean) {
  std::string why;
  // The range check must come first, since type then indexes lists and is handed to name().
  if (type < 0 || type >= count) {
    why = "no listener type " + std::to_string(static_cast<int>(type)) + "; listener ignored";
  } else if (listener == 0) {
    why = std::string("a null ") + name(type) + " listener; ignored";
  } else if (!lists[type].addListener(listener, autoclean)) {
    why = std::string("a ") + name(type) +
          " listener was added from within a listener of the same type; ignored";
  } else {
    // Success leaves here, so the code below runs only for a refused listener.
    return;
  }
  refuse(port, why);
  // After a refusal with autoclean the caller's pointer is dangling and must not be used again.
  // For a null listener the delete does nothing.
  if (autoclean) delete listener;
}

template <class Listener, class Type>
void removeListener(const PortBase& port, ListenerList<Listener>* lists, int count, Type type,
                    const char* (*name)(Type), Listener* listener) {
  // As when adding, the range is checked before type is used as an index. The call-in-progress
  // test then has to precede the removal, so that a list is left unchanged while its own listeners
  // run.
  if (type < 0 || type >= count) {
    refuse(port, "no listener type " + std::to_string(static_cast<int>(type)));
  } else if (lists[type].calledFromListener()) {
    refuse(port, std::string("a ") + name(type) +
                     " listener was removed from within a listener of the same type; ignored");
  } else {
    lists[type].removeListener(listener);  // one that is not there: nothing to do
  }
}

}  // namespace

InPortBase::InPortBase(const char* name, CORBA::TypeCode_ptr typeCode)
    : PortBase(name, PORT_IN, typeCode),
      m_listeners(std::make_shared<ConnectorListeners>()),
      m_pulls(0),
      m_warnedIsNew(false),
      m_readStatus(DataPortStatus::PORT_OK) {}

DataPortStatus::Enum InPortBase::getStatus(int index) {
  // An index outside the current connections is an error, so a port with no connection gives
  // PORT_ERROR even for index 0.
  if (index < 0 || index >= connectionCount()) return DataPortStatus::PORT_ERROR;
  // The port keeps one read status, which is reported for connection 0; the others in range report
  // PORT_OK.
  return index == 0 ? static_cast<DataPortStatus::Enum>(m_readStatus.load())
                    : DataPortStatus::PORT_OK;
}

DataPortStatusList InPortBase::getStatusList() {
  DataPortStatusList list;
  for (int i = 0; i < connectionCount(); ++i) list.push_back(getStatus(i));
  return list;
}

// Connections may outlive the port: they keep the lists, emptied here.
InPortBase::~InPortBase() { m_listeners->clear(); }

void InPortBase::addPullSource(const ConnectorInfo& info,
                               const std::shared_ptr<SampleSource>& source, bool littleEndian) {
  PullFeed feed{info.id, source, std::make_shared<const ConnectorEvents>(m_listeners, info),
                littleEndian};
  {
    std::lock_guard<std::mutex> lock(m_pullMutex);
    // The list gets a copy, which leaves the local feed usable for firing the event once the lock
    // is gone.
    m_pullFeeds.push_back(feed);
    // m_pulls mirrors the size of the list and is updated under the same lock wherever the list
    // changes. A new place that adds or erases feeds must do this too.
    m_pulls.store(static_cast<int>(m_pullFeeds.size()), std::memory_order_release);
  }
  // Fired without the lock: a listener that called removePullSource from here would otherwise
  // block on a mutex its own thread holds.
  feed.events->fire(ON_CONNECT);
}

bool InPortBase::removePullSource(const std::string& connectorId) {
  std::shared_ptr<const ConnectorEvents> events;
  {
    std::lock_guard<std::mutex> lock(m_pullMutex);
    for (std::size_t i = 0; i < m_pullFeeds.size(); ++i) {
      if (m_pullFeeds[i].id != connectorId) continue;
      // Erasing the feed drops its reference to the events, so one is kept here for the call after
      // the lock.
      events = m_pullFeeds[i].events;
      m_pullFeeds.erase(m_pullFeeds.begin() + static_cast<long>(i));
      break;
    }
    m_pulls.store(static_cast<int>(m_pullFeeds.size()), std::memory_order_release);
  }
  // No events means no feed had this id: it was unknown or already dropped. Whichever of this
  // method and firstPull erases a feed fires its ON_DISCONNECT, so the event comes once per feed.
  if (!events) return false;
  events->fire(ON_DISCONNECT);
  return true;
}

// Drops the feeds whose source is gone, then copies the first one left into feed. On false the
// list is empty and feed is untouched.
bool InPortBase::firstPull(PullFeed& feed) {
  std::vector<std::shared_ptr<const ConnectorEvents> > gone;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_pullMutex);
    // The index moves on only past a feed that is kept, because erasing shifts the next one into
    // its place. With a gone feed followed by a live one, the first is erased at 0, the live one
    // is then checked at 0 as well, and the loop ends at 1.
    for (std::size_t i = 0; i < m_pullFeeds.size();) {
      if (!m_pullFeeds[i].source->gone()) {
        ++i;
        continue;
      }
      gone.push_back(m_pullFeeds[i].events);
      m_pullFeeds.erase(m_pullFeeds.begin() + static_cast<long>(i));
    }
    m_pulls.store(static_cast<int>(m_pullFeeds.size()), std::memory_order_release);
    if (!m_pullFeeds.empty()) {
      // Copying the feed shares ownership of its source, so the caller can go on using it after
      // the lock is released, even if another thread removes the connection.
      feed = m_pullFeeds.front();
      found = true;
    }
  }
  for (const auto& events : gone) events->fire(ON_DISCONNECT);
  return found;
}

void InPortBase::warnIsNewOnPull() {
  // exchange returns the old value, so when several threads get here at once just one of them logs
  // the warning.
  if (m_warnedIsNew.exchange(true)) return;
  report(*this, Logger::WARN,
         "isNew() is false on a pull connection, which has no data waiting: read() takes a "
         "sample from the writer (a loop 'while (isNew()) read();' never reads)");
}

void InPortBase::addConnectorDataListener(ConnectorDataListenerType type,
                                          ConnectorDataListener* listener, bool autoclean) {
  // The list array and the count must belong together, since the count is the bound addListener
  // checks type against.
  addListener(*this, m_listeners->connectorData_, CONNECTOR_DATA_LISTENER_NUM, type,
              &ConnectorDataListener::toString, listener, autoclean);
}
void InPortBase::removeConnectorDataListener(ConnectorDataListenerType type,
                                             ConnectorDataListener* listener) {
  removeListener(*this, m_listeners->connectorData_, CONNECTOR_DATA_LISTENER_NUM, type,
                 &ConnectorDataListener::toString, listener);
}
void InPortBase::addConnectorListener(ConnectorListenerType type, ConnectorListener* listener,
                                      bool autoclean) {
  addListener(*this, m_listeners->connector_, CONNECTOR_LISTENER_NUM, type,
              &ConnectorListener::toString, listener, autoclean);
}
void InPortBase::removeConnectorListener(ConnectorListenerType type, ConnectorListener* listener) {
  removeListener(*this, m_listeners->connector_, CONNECTOR_LISTENER_NUM, type,
                 &ConnectorListener::toString, listener);
}

OutPortBase::OutPortBase(const char* name, CORBA::TypeCode_ptr typeCode)
    : PortBase(name, PORT_OUT, typeCode),
      m_listeners(std::make_shared<ConnectorListeners>()),
      m_nextId(0) {}

// Clears the shared lists as the in-port does, so a connection still holding them finds no
// listeners.
OutPortBase::~OutPortBase() { m_listeners->clear(); }

void OutPortBase::addConnectorDataListener(ConnectorDataListenerType type,
                                           ConnectorDataListener* listener, bool autoclean) {
  addListener(*this, m_listeners->connectorData_, CONNECTOR_DATA_LISTENER_NUM, type,
              &ConnectorDataListener::toString, listener, autoclean);
}
void OutPortBase::removeConnectorDataListener(ConnectorDataListenerType type,
                                              ConnectorDataListener* listener) {
  removeListener(*this, m_listeners->connectorData_, CONNECTOR_DATA_LISTENER_NUM, type,
                 &ConnectorDataListener::toString, listener);
}
void OutPortBase::addConnectorListener(ConnectorListenerType type, ConnectorListener* listener,
                                       bool autoclean) {
  addListener(*this, m_listeners->connector_, CONNECTOR_LISTENER_NUM, type,
              &ConnectorListener::toString, listener, autoclean);
}
void OutPortBase::removeConnectorListener(ConnectorListenerType type, ConnectorListener* listener) {
  removeListener(*this, m_listeners->connector_, CONNECTOR_LISTENER_NUM, type,
                 &ConnectorListener::toString, listener);
}

// Describes a new connection without opening it: the id, the properties and the few settings that
// decide how it sends.
PortConnection OutPortBase::makeConnection(const coil::Properties& properties,
                                           const std::string& peer) {
  PortConnection connection;
  // The counter makes ids unique within this port: the first connection of a port named "out" is
  // "out#0", the next "out#1".
  const std::string id = std::string(getName()) + "#" + std::to_string(m_nextId++);
  connection.info.name = id;
  connection.info.id = id;
  const coil::Properties* dataport = properties.findNode("dataport");
  // The info gets the subtree below "dataport", so its keys lose that prefix; without such a node
  // it gets the whole set. connection.properties below keeps the full keys in both cases.
  connection.info.properties = dataport ? *dataport : properties;
  connection.peer = peer;
  connection.properties = properties;
  PublisherSettings settings;
  std::string error;
  int code = 0;
  // The out-port's own buffer settings are merged in first, because the parser looks only at the
  // common buffer keys. The result, error and code are not used here, so after a refusal the
  // fields not yet read keep their defaults, such as little-endian.
  parsePublisherSettings(outportBufferProperties(properties), settings, error, code);
  // Also true when no subscription type is given, since the parser maps an empty one to FLUSH.
  connection.flush = settings.subscription == PublisherSettings::FLUSH;
  // Anything other than "pull", an absent value included, makes this a push connection.
  connection.pull = coil::normalize(lookup(properties, "dataflow_type")) == "pull";
  connection.littleEndian = settings.littleEndian;
  return connection;
}

}  // namespace RTC
