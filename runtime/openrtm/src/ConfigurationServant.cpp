/*
 * Serves a component's configuration sets to remote callers through the SDO Configuration
 * interface, on top of the component's ConfigAdmin. Values that a caller sets are checked, then
 * held in m_pending per set; activate_configuration_set moves them into ConfigAdmin and makes the
 * set active. Queries overlay the pending values on the stored ones, so a caller reads back what
 * it set before it takes effect. m_mutex guards the pending values and the flag that says whether
 * the active set may be reported. Operations without support here throw NO_IMPLEMENT.
 */
#include "ConfigurationServant.h"

#include <rtm/RTObject.h>

#include <algorithm>

#include "BoundedCalls.h"
#include "CorbaRuntime.h"
#include "NameValues.h"

namespace RTC {

ConfigurationServant::ConfigurationServant(CorbaRuntime& runtime,
                                           const std::shared_ptr<RemoteComponent>& entry)
    : m_runtime(runtime), m_entry(entry) {}

namespace {

// Runs on the servant during handle.upcall() and leaves the return value in the call descriptor,
// from which the reply is made.
void callSetValues(omniCallDescriptor* descriptor, omniServant* servant) {
  ConfigurationSetCall* call = static_cast<ConfigurationSetCall*>(descriptor);
  ConfigurationServant* self =
      static_cast<ConfigurationServant*>(static_cast<POA_SDOPackage::Configuration*>(
          servant->_ptrToInterface(SDOPackage::Configuration::_PD_repoId)));
  call->result = self->set_configuration_set_values(call->set);
}

}  // namespace

// Sees each request before the generated skeleton does. Setting values goes through this code's
// own call descriptor, and the operations listed below are refused by name before the skeleton
// reads their arguments. Other operations take the skeleton's normal path.
CORBA::Boolean ConfigurationServant::_dispatch(omniCallHandle& handle) {
  const char* operation = handle.operation_name();
  if (omni::strMatch(operation, "set_configuration_set_values")) {
    ConfigurationSetCall call(&callSetValues, operation);
    handle.upcall(this, call);
    return true;
  }
  for (const char* refused : {"set_device_profile", "add_service_profile",
                              "set_configuration_parameter", "add_configuration_set"})
    if (omni::strMatch(operation, refused)) throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
  return POA_SDOPackage::Configuration::_dispatch(handle);
}

CORBA::Boolean ConfigurationServant::set_device_profile(const SDOPackage::DeviceProfile&) {
  throw CORBA::NO_IMPLEMENT();
}
CORBA::Boolean ConfigurationServant::add_service_profile(const SDOPackage::ServiceProfile&) {
  throw CORBA::NO_IMPLEMENT();
}
CORBA::Boolean ConfigurationServant::add_organization(SDOPackage::Organization_ptr) {
  throw CORBA::NO_IMPLEMENT();
}
CORBA::Boolean ConfigurationServant::remove_service_profile(const char*) {
  throw CORBA::NO_IMPLEMENT();
}
CORBA::Boolean ConfigurationServant::remove_organization(const char*) {
  throw CORBA::NO_IMPLEMENT();
}

SDOPackage::ParameterList* ConfigurationServant::get_configuration_parameters() {
  ComponentUse use(*m_entry);
  return new SDOPackage::ParameterList;
}

SDOPackage::NVList* ConfigurationServant::get_configuration_parameter_values() {
  ComponentUse use(*m_entry);
  return new SDOPackage::NVList;
}

CORBA::Any* ConfigurationServant::get_configuration_parameter_value(const char*) {
  throw CORBA::NO_IMPLEMENT();
}
CORBA::Boolean ConfigurationServant::set_configuration_parameter(const char*, const CORBA::Any&) {
  throw CORBA::NO_IMPLEMENT();
}

// The set's values (pending ones over the stored ones), every bound
// parameter that has one, in the order the component bound them.
SDOPackage::ConfigurationSet ConfigurationServant::describe(const std::string& set) {
  ConfigAdmin& config = m_entry->comp.configuration();
  SDOPackage::ConfigurationSet result;
  result.id = set.c_str();
  result.description = "";
  const auto pending = m_pending.find(set);
  for (const std::string& name : config.parameterNames()) {
    std::string value;
    bool have = config.getParameter(name, value, set);
    if (pending != m_pending.end()) {
      const auto given = pending->second.find(name);
      if (given != pending->second.end()) {
        value = given->second;
        have = true;
      }
    }
    if (have) appendString(result.configuration_data, name, value);
  }
  return result;
}

SDOPackage::ConfigurationSetList* ConfigurationServant::get_configuration_sets() {
  ComponentUse use(*m_entry);
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::vector<std::string> names = m_entry->comp.configuration().setNames();
  // The _var owns the list until _retn(), so an exception from describe() does not leak it.
  SDOPackage::ConfigurationSetList_var list = new SDOPackage::ConfigurationSetList;
  list->length(static_cast<CORBA::ULong>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i)
    list[static_cast<CORBA::ULong>(i)] = describe(names[i]);
  return list._retn();
}

SDOPackage::ConfigurationSet* ConfigurationServant::get_configuration_set(const char* id) {
  ComponentUse use(*m_entry);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_entry->comp.configuration().haveConfig(id))
    throw SDOPackage::InternalError((std::string("no configuration set ") + id).c_str());
  return new SDOPackage::ConfigurationSet(describe(id));
}

// Works in two passes: the first checks the whole request, the second stores it, so a refused
// request leaves no part of itself behind. Accepted values wait in m_pending and do not reach
// ConfigAdmin before activate_configuration_set. If a name occurs twice, the later string value
// wins.
CORBA::Boolean ConfigurationServant::set_configuration_set_values(
    const SDOPackage::ConfigurationSet& set) {
  ComponentUse use(*m_entry);
  const std::string id = set.id.in();
  if (id.empty()) throw SDOPackage::InvalidParameter("empty configuration set id");
  std::string error;
  if (!checkNameValues(set.configuration_data, m_runtime.limits(), error))
    throw SDOPackage::InvalidParameter(error.c_str());
  const ConfigAdmin& config = m_entry->comp.configuration();
  const std::vector<std::string> names = config.parameterNames();
  // A value its parameter cannot take is refused with the whole set, not
  // left to turn into the default at the next update.
  for (CORBA::ULong i = 0; i < set.configuration_data.length(); ++i) {
    // Entries that do not hold a string pass this check, and the second loop skips them.
    const char* text = nullptr;
    const std::string name = set.configuration_data[i].name.in();
    if ((set.configuration_data[i].value >>= text) && !config.converts(name, text))
      throw SDOPackage::InvalidParameter(
          (name + ": '" + text + "' does not convert to the parameter's type").c_str());
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  std::map<std::string, std::string>& pending = m_pending[id];
  for (CORBA::ULong i = 0; i < set.configuration_data.length(); ++i) {
    const char* text = nullptr;
    const std::string name = set.configuration_data[i].name.in();
    // Only string values, and only parameters the component has.
    if (!(set.configuration_data[i].value >>= text)) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    pending[name] = text;
  }
  // Cleared by every accepted call, whichever set it names and even if no value was kept.
  // get_active_configuration_set then throws NotAvailable until a set is activated.
  m_activeAvailable = false;
  return true;
}

SDOPackage::ConfigurationSet* ConfigurationServant::get_active_configuration_set() {
  ComponentUse use(*m_entry);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_activeAvailable)
    throw SDOPackage::NotAvailable("values were set since the last activation");
  return new SDOPackage::ConfigurationSet(describe(m_entry->comp.configuration().activeSet()));
}

CORBA::Boolean ConfigurationServant::add_configuration_set(const SDOPackage::ConfigurationSet&) {
  throw CORBA::NO_IMPLEMENT();
}
CORBA::Boolean ConfigurationServant::remove_configuration_set(const char*) {
  throw CORBA::NO_IMPLEMENT();
}

// Moves the set's pending values into ConfigAdmin and then selects the set. The component's bound
// parameters change at the next ConfigAdmin::update(), not in this call.
CORBA::Boolean ConfigurationServant::activate_configuration_set(const char* id) {
  ComponentUse use(*m_entry);
  const std::string set = id;
  ConfigAdmin& config = m_entry->comp.configuration();
  // Names with a leading '_' are refused even if such a set exists.
  if (set.empty() || set[0] == '_' || !config.haveConfig(set))
    throw SDOPackage::InvalidParameter(("no configuration set '" + set + "' to activate").c_str());
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto pending = m_pending.find(set);
  if (pending != m_pending.end()) {
    for (const auto& value : pending->second) config.setParameter(value.first, value.second, set);
    // Only this set's pending values are used up; those of other sets wait for their own
    // activation.
    m_pending.erase(pending);
  }
  // Comes after the values are stored, so that an update following the switch finds the new values
  // in place.
  config.activateSet(set);
  m_activeAvailable = true;
  return true;
}

}  // namespace RTC
