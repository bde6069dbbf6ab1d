// A component's configuration sets as other processes see them. Values
// given with set_configuration_set_values wait until the set is activated
// (activate_configuration_set); until then there is no active set
// (get_active_configuration_set raises NotAvailable). Activated values
// reach the component at its next update point, as in process.
#ifndef RTM_SRC_CONFIGURATIONSERVANT_H
#define RTM_SRC_CONFIGURATIONSERVANT_H

#include <map>
#include <memory>
#include <mutex>
#include <rtm/idl/SDOPackage.hh>
#include <string>

#include "ComponentUse.h"
#include "RemoteComponent.h"

namespace RTC {

class ServantHost;

class ConfigurationServant : public POA_SDOPackage::Configuration {
 public:
  ConfigurationServant(ServantHost& runtime, const std::shared_ptr<RemoteComponent>& entry);

  CORBA::Boolean set_device_profile(const SDOPackage::DeviceProfile&) override;
  CORBA::Boolean add_service_profile(const SDOPackage::ServiceProfile&) override;
  CORBA::Boolean add_organization(SDOPackage::Organization_ptr) override;
  CORBA::Boolean remove_service_profile(const char*) override;
  CORBA::Boolean remove_organization(const char*) override;
  SDOPackage::ParameterList* get_configuration_parameters() override;
  SDOPackage::NVList* get_configuration_parameter_values() override;
  CORBA::Any* get_configuration_parameter_value(const char*) override;
  CORBA::Boolean set_configuration_parameter(const char*, const CORBA::Any&) override;
  SDOPackage::ConfigurationSetList* get_configuration_sets() override;
  SDOPackage::ConfigurationSet* get_configuration_set(const char* id) override;
  CORBA::Boolean set_configuration_set_values(const SDOPackage::ConfigurationSet& set) override;
  SDOPackage::ConfigurationSet* get_active_configuration_set() override;
  CORBA::Boolean add_configuration_set(const SDOPackage::ConfigurationSet&) override;
  CORBA::Boolean remove_configuration_set(const char*) override;
  CORBA::Boolean activate_configuration_set(const char* id) override;
  // set_configuration_set_values reads its argument with bounds
  // (BoundedArguments.h); the operations this servant does not implement
  // and that carry property lists are refused before their arguments are read.
  CORBA::Boolean _dispatch(omniCallHandle& handle) override;

 private:
  SDOPackage::ConfigurationSet describe(const std::string& set);

  ServantHost& m_runtime;
  std::shared_ptr<RemoteComponent> m_entry;
  std::mutex m_mutex;
  // set -> parameter -> value, given but not activated yet
  std::map<std::string, std::map<std::string, std::string> > m_pending;
  bool m_activeAvailable = true;
};

}  // namespace RTC

#endif
