/*
 * Carries out a component's local side: its properties, ports, configuration sets, and the
 * callbacks an execution context drives through the on_ methods. Each on_ method wraps the
 * matching virtual onXxx in guarded, and some also refresh m_configsets or switch the ports'
 * interfaces. The CORBA operations do no work here: they fetch the component's object through
 * objectReference and forward to it. setProperties should come before adding a CorbaPort, whose
 * settings are read from m_properties, and before on_initialize, which reads the profile names and
 * the active set from there.
 */
#include <rtm/CorbaPort.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/RTObject.h>
#include <rtm/detail/Logger.h>

#include <exception>

#include "RemoteSide.h"

namespace RTC {

namespace {

// Runs one user callback and returns its code unchanged. The catch-all stops exceptions of any
// type here, so steps that follow the callback, such as a configuration update, still run.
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
  return m_properties.getProperty("type_name").c_str();
}

const char* RTObject_impl::getCategory() const {
  return m_properties.getProperty("category").c_str();
}

void RTObject_impl::setProperties(const coil::Properties& properties) {
  m_properties << properties;
  // Seeded from the merged m_properties rather than the argument, so values set by an earlier call
  // count too.
  m_configsets.seed(m_properties);
}

bool RTObject_impl::addPort(PortBase& port) {
  // Port names are unique within a component. The check comes before setOwner, so a refused port
  // keeps its previous owner. m_ports stores a bare pointer and the destructor deletes nothing, so
  // the port must outlive its use here.
  if (findPort(port.getName()) != nullptr) return false;
  port.setOwner(this);
  m_ports.push_back(&port);
  return true;
}

bool RTObject_impl::addPort(CorbaPort& port) {
  coil::Properties settings;
  // Merged first so that port.corba, merged next, wins: a key given as 1 under port.corbaport and
  // 2 under port.corba reaches init as 2. Either node may be absent.
  if (const coil::Properties* node = m_properties.findNode("port.corbaport")) settings << *node;
  if (const coil::Properties* node = m_properties.findNode("port.corba")) settings << *node;
  // The port is initialised before the name check, so a port refused as a duplicate has still been
  // through init.
  port.init(settings);
  return addPort(static_cast<PortBase&>(port));
}

// Two names must be free: the one passed here and, in addPort, the port's own getName(), which is
// the one findPort matches later. A null name is refused before findPort could build a string from
// it.
bool RTObject_impl::addInPort(const char* name, InPortBase& port) {
  return name != nullptr && findPort(name) == nullptr && addPort(port);
}
bool RTObject_impl::addOutPort(const char* name, OutPortBase& port) {
  return name != nullptr && findPort(name) == nullptr && addPort(port);
}

PortBase* RTObject_impl::findPort(const std::string& name) const {
  for (PortBase* port : m_ports)
    if (name == port->getName()) return port;
  return nullptr;
}

// An id that matches no context gives 0.0, so a caller cannot tell it from a context whose rate is
// 0.
double RTObject_impl::getExecutionRate(UniqueId ec_id) const {
  const ExecutionContextBase* context = executionContext(ec_id);
  return context ? context->getRate() : 0.0;
}

ReturnCode_t RTObject_impl::setExecutionRate(UniqueId ec_id, double rate) {
  ExecutionContextBase* context = executionContext(ec_id);
  return context ? context->setRate(rate) : RTC_ERROR;
}

// The state change belongs to the context; this only finds it and hands over the component. An
// unknown id gives RTC_ERROR, as in deactivate, reset and setExecutionRate.
ReturnCode_t RTObject_impl::activate(UniqueId ec_id) {
  ExecutionContextBase* context = executionContext(ec_id);
  return context ? context->activateComponent(this) : RTC_ERROR;
}

ReturnCode_t RTObject_impl::deactivate(UniqueId ec_id) {
  ExecutionContextBase* context = executionContext(ec_id);
  return context ? context->deactivateComponent(this) : RTC_ERROR;
}

ReturnCode_t RTObject_impl::reset(UniqueId ec_id) {
  ExecutionContextBase* context = executionContext(ec_id);
  return context ? context->resetComponent(this) : RTC_ERROR;
}

// --- the CORBA object ---------------------------------------------------------

RTObject_ptr RTObject_impl::objectReference() {
  Manager& manager = m_pManager ? *m_pManager : Manager::instance();
  std::string error;
  RTObject_var reference;
  ExecutionContextService_var context;
  if (!manager.remoteSide().objectsOf(*this, reference, context, error)) {
    RTM_LOG(manager.logger(), ERROR, getInstanceName() << " has no CORBA object: " << error);
    return RTObject::_nil();
  }
  // A nil m_objref marks the first success; later calls leave the members alone. The member takes
  // a duplicate because the original goes to the caller, while m_ecMine takes over the context's
  // reference through _retn. On later calls the context reference is released by its _var.
  if (CORBA::is_nil(m_objref)) {
    m_pORB = manager.getORB();
    m_pPOA = manager.getPOA();
    m_objref = RTObject::_duplicate(reference);
    m_ecMine.length(1);
    m_ecMine[0] = context._retn();
  }
  return reference._retn();
}

void RTObject_impl::fillProfileNames() {
  m_profile.instance_name = getInstanceName();
  m_profile.type_name = m_properties.getProperty("type_name").c_str();
  m_profile.description = m_properties.getProperty("description").c_str();
  m_profile.version = m_properties.getProperty("version").c_str();
  m_profile.vendor = m_properties.getProperty("vendor").c_str();
  m_profile.category = m_properties.getProperty("category").c_str();
}

ExecutionContext_ptr RTObject_impl::getExecutionContext(UniqueId ec_id) {
  // Checked locally first, so an unknown id gives nil without reaching objectReference, which
  // could start the ORB.
  if (executionContext(ec_id) == nullptr) return ExecutionContext::_nil();
  return get_context(ec_id);
}

namespace {

// A call on the component's own object: OBJECT_NOT_EXIST when it has none.
template <class Call>
auto onObject(RTObject_ptr object, Call&& call) -> decltype(call(object)) {
  // Takes over the reference from objectReference and releases it once the call returns or throws.
  RTObject_var held = object;
  if (CORBA::is_nil(held)) throw CORBA::OBJECT_NOT_EXIST();
  return call(held.in());
}

}  // namespace

RTObject_ptr RTObject_impl::getObjRef() { return objectReference(); }

// The lambda calls the operation on the CORBA reference, not on this object. The result passes
// through onObject untouched, so the caller owns it, as with the other forwarding operations
// below.
ComponentProfile* RTObject_impl::get_component_profile() {
  return onObject(objectReference(), [](RTObject_ptr o) { return o->get_component_profile(); });
}

PortServiceList* RTObject_impl::get_ports() {
  return onObject(objectReference(), [](RTObject_ptr o) { return o->get_ports(); });
}

ExecutionContextList* RTObject_impl::get_owned_contexts() {
  return onObject(objectReference(), [](RTObject_ptr o) { return o->get_owned_contexts(); });
}

ExecutionContextList* RTObject_impl::get_participating_contexts() {
  return onObject(objectReference(),
                  [](RTObject_ptr o) { return o->get_participating_contexts(); });
}

ExecutionContext_ptr RTObject_impl::get_context(ExecutionContextHandle_t handle) {
  return onObject(objectReference(), [handle](RTObject_ptr o) { return o->get_context(handle); });
}

SDOPackage::Configuration_ptr RTObject_impl::get_configuration() {
  return onObject(objectReference(), [](RTObject_ptr o) { return o->get_configuration(); });
}

char* RTObject_impl::get_sdo_id() {
  return onObject(objectReference(), [](RTObject_ptr o) { return o->get_sdo_id(); });
}

void RTObject_impl::attachExecutionContext(ExecutionContextBase* ec) {
  // The first context attached stays the component's own; later ones are ignored here. getState
  // reports from this one alone, and CREATED_STATE until there is one.
  if (m_ownContext == nullptr) m_ownContext = ec;
}

LifeCycleState RTObject_impl::getState() const {
  return m_ownContext ? m_ownContext->getComponentState(this) : CREATED_STATE;
}

ReturnCode_t RTObject_impl::on_initialize() {
  // Filled before onInitialize, so user code already finds the names in m_profile.
  fillProfileNames();
  Manager& manager = m_pManager ? *m_pManager : Manager::instance();
  // Objects are made here only if the ORB already runs; otherwise objectReference makes them on
  // first demand, and initialising a component does not start the ORB.
  if (manager.remoteSide().running()) {
    CORBA::Object_var made = objectReference();  // fills the CORBA members
  }
  ReturnCode_t rc = guarded([&] { return onInitialize(); });
  // A failed onInitialize ends here: no configuration set is chosen and no values are updated.
  if (rc != RTC_OK) return rc;
  // The set the profile names is the active one from the start, so its
  // values and the active id agree.
  const std::string& wanted = m_properties.getProperty("configuration.active_config");
  // Done after onInitialize, so sets added there can be named too. An unknown name only logs a
  // warning and rc stays RTC_OK; "default" is exempt from the warning. existingInstance may give
  // null, and then nothing is logged.
  if (!wanted.empty() && !m_configsets.activateConfigurationSet(wanted.c_str()) &&
      wanted != "default")
    if (Manager* manager = Manager::existingInstance())
      RTM_LOG(manager->logger(), WARN,
              getInstanceName() << ": configuration.active_config names no set '" << wanted
                                << "'; the set default is active");
  m_configsets.update();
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
  // Updated before the callback, so onActivated sees configuration changes made while the
  // component was inactive.
  m_configsets.update();
  const ReturnCode_t rc = guarded([&] { return onActivated(id); });
  // Served from now on; an activation that failed serves nothing.
  if (rc == RTC_OK)
    for (PortBase* port : m_ports) port->activateInterfaces();
  return rc;
}
ReturnCode_t RTObject_impl::on_deactivated(UniqueId id) {
  // The reverse of on_activated: interfaces are withdrawn before user code runs, so onDeactivated
  // can drop what they rely on. They stay withdrawn even if the callback fails.
  for (PortBase* port : m_ports) port->deactivateInterfaces();
  return guarded([&] { return onDeactivated(id); });
}
ReturnCode_t RTObject_impl::on_aborting(UniqueId id) {
  return guarded([&] { return onAborting(id); });
}
ReturnCode_t RTObject_impl::on_error(UniqueId id) {
  ReturnCode_t rc = guarded([&] { return onError(id); });
  // Updated after the callback and whatever it returned, so onError still sees the old values and
  // the next callback the new ones.
  m_configsets.update();
  return rc;
}
ReturnCode_t RTObject_impl::on_reset(UniqueId id) {
  return guarded([&] { return onReset(id); });
}
ReturnCode_t RTObject_impl::on_execute(UniqueId id) {
  return guarded([&] { return onExecute(id); });
}
ReturnCode_t RTObject_impl::on_state_update(UniqueId id) {
  ReturnCode_t rc = guarded([&] { return onStateUpdate(id); });
  // New parameter values take effect here, between cycles, so they do not change while onExecute
  // or onStateUpdate runs through this path.
  m_configsets.update();
  return rc;
}
// One whole cycle in a single call: onExecute, onStateUpdate, then the configuration update. If
// onExecute returns RTC_ERROR, the other two are skipped and pending parameter changes wait; if
// onStateUpdate fails, the update still runs and its code is returned.
ReturnCode_t RTObject_impl::on_period(UniqueId id) {
  ReturnCode_t rc = guarded([&] { return onExecute(id); });
  if (rc != RTC_OK) return rc;
  // on_state_update's work, without the call.
  rc = guarded([&] { return onStateUpdate(id); });
  m_configsets.update();
  return rc;
}
ReturnCode_t RTObject_impl::on_rate_changed(UniqueId id) {
  return guarded([&] { return onRateChanged(id); });
}

// The defaults all succeed, so a component overrides just the callbacks it needs.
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
