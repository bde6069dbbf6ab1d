/*
 * Turns listener types into names and passes connector events on to listeners. Each holder's
 * notify wraps its arguments in a lambda that notifyAll applies to the listeners, and
 * ConnectorListeners groups the holders in two arrays indexed by listener type.
 */
#include <rtm/ConnectorListener.h>

namespace RTC {

const char* ConnectorDataListener::toString(ConnectorDataListenerType type) {
  // Indexed by the enum's value, so the names must keep the enum's order. A type out of range
  // gives "" instead of a read past the array.
  static const char* const names[CONNECTOR_DATA_LISTENER_NUM] = {
      "ON_BUFFER_WRITE",     "ON_BUFFER_FULL",   "ON_BUFFER_WRITE_TIMEOUT",
      "ON_BUFFER_OVERWRITE", "ON_BUFFER_READ",   "ON_SEND",
      "ON_RECEIVED",         "ON_RECEIVER_FULL", "ON_RECEIVER_TIMEOUT",
      "ON_RECEIVER_ERROR"};
  return type >= 0 && type < CONNECTOR_DATA_LISTENER_NUM ? names[type] : "";
}

ConnectorDataListener::~ConnectorDataListener() {}

const char* ConnectorListener::toString(ConnectorListenerType type) {
  static const char* const names[CONNECTOR_LISTENER_NUM] = {
      "ON_BUFFER_EMPTY",   "ON_BUFFER_READ_TIMEOUT", "ON_SENDER_EMPTY",
      "ON_SENDER_TIMEOUT", "ON_SENDER_ERROR",        "ON_CONNECT",
      "ON_DISCONNECT"};
  return type >= 0 && type < CONNECTOR_LISTENER_NUM ? names[type] : "";
}

ConnectorListener::~ConnectorListener() {}

void ConnectorDataListenerHolder::notify(const ConnectorInfo& info,
                                         const cdrMemoryStream& cdrdata) {
  notifyAll([&](ConnectorDataListener& listener) { listener(info, cdrdata); });
}

void ConnectorListenerHolder::notify(const ConnectorInfo& info) {
  notifyAll([&](ConnectorListener& listener) { listener(info); });
}

// The data holders all get the address of one counter, m_dataListeners; the holders in connector_
// get none.
ConnectorListeners::ConnectorListeners() : m_dataListeners(0) {
  for (int i = 0; i < CONNECTOR_DATA_LISTENER_NUM; ++i)
    connectorData_[i].countInto(&m_dataListeners);
}

void ConnectorListeners::clear() {
  for (int i = 0; i < CONNECTOR_DATA_LISTENER_NUM; ++i) connectorData_[i].clear();
  for (int i = 0; i < CONNECTOR_LISTENER_NUM; ++i) connector_[i].clear();
}

}  // namespace RTC
