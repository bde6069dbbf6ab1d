/*
 * Answers remote calls on one component out of the entry it shares with the runtime. A call that
 * reads the component or its entry first puts a ComponentUse on that entry, then reads from it or
 * asks m_runtime for the port servants, and returns a newly made result that the caller owns. The
 * refusals touch nothing, so they throw without that step. exit differs in timing, because it only
 * queues the removal for the worker thread. The longest path is get_component_profile, which joins
 * plain fields, one profile per port and the filled-in list from profileProperties.
 */
#include "RTObjectServant.h"

#include <coil/stringutil.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Manager.h>
#include <rtm/RTObject.h>
#include <rtm/detail/Logger.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "ManagerServant.h"
#include "NameValues.h"
#include "NamingBinder.h"
#include "PortServant.h"
#include "ServantHost.h"
#include "StrictValue.h"

namespace RTC {

namespace {

// Counted in bytes and inclusive: a value of 1024 bytes is still sent, one of 1025 is dropped with
// its key rather than cut short.
const std::size_t kMaxProfileValue = 1024;  // longer component properties are left out

// A nil on either side counts as different, even nil against nil, so a caller passing nil gets
// false from is_alive and -1 from get_context_handle.
bool sameObject(CORBA::Object_ptr a, CORBA::Object_ptr b) {
  return !CORBA::is_nil(a) && !CORBA::is_nil(b) && a->_is_equivalent(b);
}

}  // namespace

// The runtime is held by reference and must outlive the servant. The entry is shared, so its guard
// and flag stay valid for a call that arrives while the component is being removed. The component
// itself is not kept alive by this, which is why the methods need ComponentUse.
RTObjectServant::RTObjectServant(ServantHost& runtime,
                                 const std::shared_ptr<RemoteComponent>& entry)
    : m_runtime(runtime), m_entry(entry) {}

ReturnCode_t RTObjectServant::on_initialize() { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::on_finalize() { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::on_startup(ExecutionContextHandle_t) { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::on_shutdown(ExecutionContextHandle_t) { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::on_activated(ExecutionContextHandle_t) {
  throw CORBA::NO_IMPLEMENT();
}
ReturnCode_t RTObjectServant::on_deactivated(ExecutionContextHandle_t) {
  throw CORBA::NO_IMPLEMENT();
}
ReturnCode_t RTObjectServant::on_aborting(ExecutionContextHandle_t) { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::on_error(ExecutionContextHandle_t) { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::on_reset(ExecutionContextHandle_t) { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::on_execute(ExecutionContextHandle_t) { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::on_state_update(ExecutionContextHandle_t) {
  throw CORBA::NO_IMPLEMENT();
}
ReturnCode_t RTObjectServant::on_rate_changed(ExecutionContextHandle_t) {
  throw CORBA::NO_IMPLEMENT();
}

ReturnCode_t RTObjectServant::initialize() { throw CORBA::NO_IMPLEMENT(); }
ReturnCode_t RTObjectServant::finalize() { throw CORBA::NO_IMPLEMENT(); }

// Compares references only: the answer is true for the component's own context in whatever state
// the component is.
CORBA::Boolean RTObjectServant::is_alive(ExecutionContext_ptr context) {
  ComponentUse use(*m_entry);
  return sameObject(context, m_entry->context);
}

// RTC_OK means that the removal has been queued, not that it has happened. A component still in
// CREATED_STATE is refused and nothing is queued.
ReturnCode_t RTObjectServant::exit() {
  ComponentUse use(*m_entry);
  RTObject_impl& comp = m_entry->comp;
  if (comp.getState() == CREATED_STATE) return PRECONDITION_NOT_MET;
  // A component that has no manager of its own falls back to the process-wide one, so the task has
  // a manager to delete through.
  Manager* manager = comp.getManager() ? comp.getManager() : &Manager::instance();
  // The task runs after this call has let go of the component, so it takes the name as its own
  // copy and finds the component again by it. The logger goes in by reference and has to outlive
  // the task.
  const std::string name = comp.getInstanceName();
  Logger& logger = m_runtime.logger();
  // Not on this ORB thread: removing the component waits for calls like this one.
  m_runtime.post([manager, name, &logger] {
    RTM_LOG(logger, INFO, name << ": exit requested");
    manager->deleteComponent(name.c_str());
    bool shutdownOnNoComponents = true;  // the manager refused what is not a flag
    parseFlag(manager->getConfig().getProperty("manager.shutdown_on_nortcs"),
              shutdownOnNoComponents);
    // Checked after the deletion, so the last component's own exit counts. A master manager keeps
    // running without components, whatever the flag says.
    if (manager->getComponents().empty() && !isMasterManager(manager->getConfig()) &&
        shutdownOnNoComponents) {
      RTM_LOG(logger, INFO, "no components left: the process ends");
      kill(getpid(), SIGTERM);  // the host ends as on any other request to stop
    }
  });
  return RTC_OK;
}

ExecutionContextHandle_t RTObjectServant::attach_context(ExecutionContext_ptr) {
  throw CORBA::NO_IMPLEMENT();
}
ReturnCode_t RTObjectServant::detach_context(ExecutionContextHandle_t) {
  throw CORBA::NO_IMPLEMENT();
}

// Handle 0 stands for the one context, and any other handle gives nil rather than an exception.
// The caller releases what it gets, so it needs a duplicate while the entry keeps its own
// reference.
ExecutionContext_ptr RTObjectServant::get_context(ExecutionContextHandle_t handle) {
  ComponentUse use(*m_entry);
  if (handle == 0) return ExecutionContext::_duplicate(m_entry->context);
  return ExecutionContext::_nil();
}

ExecutionContextList* RTObjectServant::get_owned_contexts() {
  ComponentUse use(*m_entry);
  // The _var owns the list until _retn hands it over, so an exception in between does not leak it.
  ExecutionContextList_var list = new ExecutionContextList;
  list->length(1);
  list[0] = ExecutionContext::_duplicate(m_entry->context);
  return list._retn();
}

// An empty list, not a null pointer, which a CORBA operation may not return for a sequence. No
// foreign context can join, since attach_context is refused.
ExecutionContextList* RTObjectServant::get_participating_contexts() {
  ComponentUse use(*m_entry);
  return new ExecutionContextList;
}

// The reverse of get_context: 0 for the component's own context, -1 for a nil or foreign one, and
// get_context(-1) gives nil in turn.
ExecutionContextHandle_t RTObjectServant::get_context_handle(ExecutionContext_ptr context) {
  ComponentUse use(*m_entry);
  return sameObject(context, m_entry->context) ? 0 : -1;
}

SDOPackage::OrganizationList* RTObjectServant::get_owned_organizations() {
  ComponentUse use(*m_entry);
  return new SDOPackage::OrganizationList;
}

char* RTObjectServant::get_sdo_id() {
  ComponentUse use(*m_entry);
  // The ORB frees a returned string once it is sent, so this has to be a copy and not the
  // component's own buffer.
  return CORBA::string_dup(m_entry->comp.getInstanceName());
}

// The type reported here is the "description" property, the same text the component profile
// carries as its description, and not type_name.
char* RTObjectServant::get_sdo_type() {
  ComponentUse use(*m_entry);
  return CORBA::string_dup(m_entry->comp.getProperties().getProperty("description").c_str());
}

SDOPackage::DeviceProfile* RTObjectServant::get_device_profile() {
  ComponentUse use(*m_entry);
  SDOPackage::DeviceProfile_var profile = new SDOPackage::DeviceProfile;
  profile->device_type = "";
  profile->manufacturer = "";
  profile->model = "";
  profile->version = "";
  return profile._retn();
}

SDOPackage::ServiceProfileList* RTObjectServant::get_service_profiles() {
  ComponentUse use(*m_entry);
  return new SDOPackage::ServiceProfileList;
}

SDOPackage::ServiceProfile* RTObjectServant::get_service_profile(const char*) {
  throw CORBA::NO_IMPLEMENT();
}
SDOPackage::SDOService_ptr RTObjectServant::get_sdo_service(const char*) {
  throw CORBA::NO_IMPLEMENT();
}

SDOPackage::Configuration_ptr RTObjectServant::get_configuration() {
  ComponentUse use(*m_entry);
  return SDOPackage::Configuration::_duplicate(m_entry->configuration);
}

SDOPackage::Monitoring_ptr RTObjectServant::get_monitoring() {
  throw SDOPackage::InterfaceNotImplemented("no monitoring");
}

SDOPackage::OrganizationList* RTObjectServant::get_organizations() {
  ComponentUse use(*m_entry);
  return new SDOPackage::OrganizationList;
}

// The runtime's own counts, kept out of the ports' profiles (which tools
// compare with the middleware's): "<port>.rejected_samples" for each in-port.
SDOPackage::NVList* RTObjectServant::get_status_list() {
  ComponentUse use(*m_entry);
  SDOPackage::NVList_var list = new SDOPackage::NVList;
  // Asking the runtime also makes servants for ports added since, so a new in-port shows up
  // without further steps. An in-port whose getName() is "in" and that has rejected 3 samples
  // gives "in.rejected_samples" with the string "3".
  for (PortServant* port : m_runtime.ports(*m_entry))
    if (port->port().direction() == PORT_IN)
      appendString(list.inout(), std::string(port->port().getName()) + ".rejected_samples",
                   std::to_string(port->rejected()));
  return list._retn();
}

// Builds the full list and searches it, so the names and values are those of get_status_list. The
// ComponentUse ends inside that call, and the search works on a private copy. The value is copied
// again because the list dies with this method.
CORBA::Any* RTObjectServant::get_status(const char* name) {
  SDOPackage::NVList_var list = get_status_list();
  for (CORBA::ULong i = 0; i < list->length(); ++i)
    if (std::string(list[i].name.in()) == name) return new CORBA::Any(list[i].value);
  throw SDOPackage::InvalidParameter(CORBA::string_dup("no such status"));
}

// The component's properties, with what the middleware's profiles show
// beside them: versions, the host, naming and logging as the manager has
// them, the names the component is bound under, a key per data port, the
// service lists, and every parameter of every configuration set.
coil::Properties RTObjectServant::profileProperties(const std::vector<PortServant*>& ports) {
  // A copy, so nothing filled in below reaches the component's own properties.
  coil::Properties shown = m_entry->comp.getProperties();
  // Adds a key only where no node of that name exists, so the component's own entry wins even when
  // its value is empty. A node that is there only as the parent of others counts as present too.
  // Among several fills of one key the first stays.
  auto fill = [&shown](const std::string& key, const std::string& value) {
    if (!shown.findNode(key)) shown.setProperty(key, value);
  };
  fill("config.version", "1.1.2");
  fill("openrtm.version", "1.1.2");
  fill("openrtm.name", "OpenRTM-aist-1.1.2");
  struct utsname host;
  // If uname fails, the os keys not set by the component are left out and the rest is still
  // filled.
  if (uname(&host) == 0) {
    fill("os.name", host.sysname);
    fill("os.release", host.release);
    fill("os.version", host.version);
    fill("os.arch", host.machine);
    fill("os.hostname", host.nodename);
  }
  // Without a manager the naming and logger keys are not filled, and the profile is still
  // returned.
  if (Manager* manager = Manager::existingInstance()) {
    const coil::Properties& config = manager->getConfig();
    for (const char* key : {"naming.enable", "naming.formats", "logger.enable", "logger.log_level"})
      fill(key, config.getProperty(key));
    std::string names;
    // The formats are expanded against the properties as filled so far, so this has to come after
    // the host keys. The names are joined without spaces, as in "a.rtc,b.rtc", and no names give
    // an empty value.
    for (const std::string& name :
         expandNamingFormats(config.getProperty("naming.formats"), shown, config))
      names += (names.empty() ? "" : ",") + name;
    fill("naming.names", names);
  }
  fill("naming.type", "corba");
  fill("corba.id", "omniORB");
  fill("corba.endpoint", "");
  fill("config_file", "");
  fill("exec_cxt.evdriven.type", "EventDrivenExecutionContext");
  for (PortServant* port : ports) {
    const PortDirection direction = port->port().direction();
    // Service ports get no key. An in-port "in" gives an empty "port.inport.in" and
    // "port.inport.dataport", and the next in-port finds the second one already there.
    if (direction == PORT_SERVICE) continue;
    const std::string kind = direction == PORT_IN ? "port.inport." : "port.outport.";
    fill(kind + port->port().getName(), "");
    fill(kind + "dataport", "");
  }
  for (const char* key :
       {"sdo.service.consumer.available_services", "sdo.service.consumer.enabled_services",
        "sdo.service.provider.available_services", "sdo.service.provider.enabled_services"})
    fill(key, "");
  // Parameter p of set mode1 with the value 2 is shown as "conf.mode1.p" with "2".
  for (const coil::Properties* set : m_entry->comp.configuration().getConfigurationSets())
    for (const std::string& param : set->propertyNames())
      fill(std::string("conf.") + set->getName() + "." + param, set->getProperty(param));
  return shown;
}

ComponentProfile* RTObjectServant::get_component_profile() {
  ComponentUse use(*m_entry);
  const coil::Properties& properties = m_entry->comp.getProperties();
  ComponentProfile_var profile = new ComponentProfile;
  profile->instance_name = m_entry->comp.getInstanceName();
  profile->type_name = properties.getProperty("type_name").c_str();
  profile->description = properties.getProperty("description").c_str();
  profile->version = properties.getProperty("version").c_str();
  profile->vendor = properties.getProperty("vendor").c_str();
  profile->category = properties.getProperty("category").c_str();
  // Fetched once and used for both the port profiles and the keys per port, so the two describe
  // the same ports even if one is added meanwhile.
  const std::vector<PortServant*> ports = m_runtime.ports(*m_entry);
  profile->port_profiles.length(static_cast<CORBA::ULong>(ports.size()));
  for (std::size_t i = 0; i < ports.size(); ++i)
    profile->port_profiles[static_cast<CORBA::ULong>(i)] = ports[i]->profile();
  profile->parent = RTC::RTObject::_nil();
  const coil::Properties shown = profileProperties(ports);
  for (const std::string& key : shown.propertyNames()) {
    const std::string& value = shown.getProperty(key);
    if (value.size() <= kMaxProfileValue) appendString(profile->properties, key, value);
  }
  return profile._retn();
}

PortServiceList* RTObjectServant::get_ports() {
  ComponentUse use(*m_entry);
  PortServiceList_var list = new PortServiceList;
  const std::vector<PortServant*> ports = m_runtime.ports(*m_entry);
  list->length(static_cast<CORBA::ULong>(ports.size()));
  for (std::size_t i = 0; i < ports.size(); ++i)
    list[static_cast<CORBA::ULong>(i)] = ports[i]->reference();
  return list._retn();
}

}  // namespace RTC
