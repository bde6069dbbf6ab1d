/*
 * Holds what components have in common: their properties, ports and execution context, and the
 * callbacks they run through. Each on_ method runs the matching user callback through guarded(),
 * so an exception there comes back as RTC_ERROR. Some of them also update the configuration sets,
 * before or after the callback. Ports are kept as plain pointers and are not deleted here, so they
 * must live as long as the component uses them.
 */
#include <rtm/ExecutionContext.h>
#include <rtm/RTObject.h>

#include <exception>

namespace RTC {

namespace {

template <class Callback>
ReturnCode_t guarded(Callback&& callback) {
  try {
    return callback();
  } catch (...) {
    return RTC_ERROR;  // an escaping exception counts as a failed callback
  }
}

}  // namespace

RTObject_impl::RTObject_impl(Manager* manager) : m_pManager(manager), m_ownContext(nullptr) {}

RTObject_impl::~RTObject_impl() {}

const char* RTObject_impl::getTypeName() const {
  // The pointer leads into m_properties and does not survive a change of that property.
  return m_properties.getProperty("type_name").c_str();
}

const char* RTObject_impl::getCategory() const {
  return m_properties.getProperty("category").c_str();
}

void RTObject_impl::setProperties(const coil::Properties& properties) {
  // The new properties are merged over the old ones first, so the configuration sets are seeded
  // from the combined result.
  m_properties << properties;
  m_configsets.seed(m_properties);
}

// The name argument serves only the check for duplicates. findPort() compares each port's own
// getName(), so the two names must agree for a port to be found under the name it was added with.
bool RTObject_impl::addPort(const char* name, PortBase& port) {
  if (name == nullptr || findPort(name) != nullptr) return false;
  port.setOwner(this);
  m_ports.push_back(&port);
  return true;
}

bool RTObject_impl::addInPort(const char* name, InPortBase& port) { return addPort(name, port); }
bool RTObject_impl::addOutPort(const char* name, OutPortBase& port) { return addPort(name, port); }

PortBase* RTObject_impl::findPort(const std::string& name) const {
  for (PortBase* port : m_ports)
    if (name == port->getName()) return port;
  return nullptr;
}

ExecutionContextBase* RTObject_impl::getExecutionContext(UniqueId id) const {
  // A component has one context of its own, under id 0; other ids give null.
  return id == 0 ? m_ownContext : nullptr;
}

void RTObject_impl::attachExecutionContext(ExecutionContextBase* ec) {
  // The first context attached stays; later ones are ignored.
  if (m_ownContext == nullptr) m_ownContext = ec;
}

LifeCycleState RTObject_impl::getState() const {
  // The state is kept by the context, so a component without one reports CREATED_STATE.
  return m_ownContext ? m_ownContext->getComponentState(this) : CREATED_STATE;
}

ReturnCode_t RTObject_impl::on_initialize() {
  ReturnCode_t rc = guarded([&] { return onInitialize(); });
  // A failed initialization leaves the configuration sets without this update.
  if (rc == RTC_OK) m_configsets.update();
  return rc;
}

ReturnCode_t RTObject_impl::on_finalize() {
  return guarded([&] { return onFinalize(); });
}
ReturnCode_t RTObject_impl::on_startup(UniqueId id) {
  return guarded([&] { return onStartup(id); });
}
ReturnCode_t RTObject_impl::on_shutdown(UniqueId id) {
  return guarded([&] { return onShutdown(id); });
}
ReturnCode_t RTObject_impl::on_activated(UniqueId id) {
  // Updating first means onActivated() already runs with the updated configuration. guarded()
  // covers the user callback only, not the update.
  m_configsets.update();
  return guarded([&] { return onActivated(id); });
}
ReturnCode_t RTObject_impl::on_deactivated(UniqueId id) {
  return guarded([&] { return onDeactivated(id); });
}
ReturnCode_t RTObject_impl::on_aborting(UniqueId id) {
  return guarded([&] { return onAborting(id); });
}
ReturnCode_t RTObject_impl::on_error(UniqueId id) {
  ReturnCode_t rc = guarded([&] { return onError(id); });
  // The update follows whatever onError() returned, and the callback's result is still what the
  // caller gets.
  m_configsets.update();
  return rc;
}
ReturnCode_t RTObject_impl::on_reset(UniqueId id) {
  return guarded([&] { return onReset(id); });
}
// No update happens here; in the running cycle that is left to on_state_update(), after its
// callback.
ReturnCode_t RTObject_impl::on_execute(UniqueId id) {
  return guarded([&] { return onExecute(id); });
}
ReturnCode_t RTObject_impl::on_state_update(UniqueId id) {
  ReturnCode_t rc = guarded([&] { return onStateUpdate(id); });
  m_configsets.update();
  return rc;
}
ReturnCode_t RTObject_impl::on_rate_changed(UniqueId id) {
  return guarded([&] { return onRateChanged(id); });
}

// The default callbacks report success, so a component needs to override only those it uses.
ReturnCode_t RTObject_impl::onInitialize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onFinalize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onStartup(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onShutdown(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onActivated(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onDeactivated(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onExecute(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onAborting(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onError(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onReset(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onStateUpdate(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onRateChanged(UniqueId) { return RTC_OK; }

}  // namespace RTC
