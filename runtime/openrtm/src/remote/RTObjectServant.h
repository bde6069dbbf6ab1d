// A component as other processes see it: an OpenRTM::DataFlowComponent
// (and so an RTObject, an SDO and a LightweightRTObject) with its profile,
// its ports, its one execution context and its configuration. Operations
// that tools and peers do not call raise NO_IMPLEMENT.
#ifndef RTM_SRC_RTOBJECTSERVANT_H
#define RTM_SRC_RTOBJECTSERVANT_H

#include <memory>
#include <rtm/idl/OpenRTM.hh>
#include <vector>

#include "ComponentUse.h"
#include "RemoteComponent.h"

namespace RTC {

class ServantHost;

class RTObjectServant : public POA_OpenRTM::DataFlowComponent {
 public:
  RTObjectServant(ServantHost& runtime, const std::shared_ptr<RemoteComponent>& entry);
  const std::shared_ptr<RemoteComponent>& entry() const { return m_entry; }

  // RTC::ComponentAction and DataFlowComponentAction: for an execution
  // context of another process driving this component, which ours never do.
  ReturnCode_t on_initialize() override;
  ReturnCode_t on_finalize() override;
  ReturnCode_t on_startup(ExecutionContextHandle_t) override;
  ReturnCode_t on_shutdown(ExecutionContextHandle_t) override;
  ReturnCode_t on_activated(ExecutionContextHandle_t) override;
  ReturnCode_t on_deactivated(ExecutionContextHandle_t) override;
  ReturnCode_t on_aborting(ExecutionContextHandle_t) override;
  ReturnCode_t on_error(ExecutionContextHandle_t) override;
  ReturnCode_t on_reset(ExecutionContextHandle_t) override;
  ReturnCode_t on_execute(ExecutionContextHandle_t) override;
  ReturnCode_t on_state_update(ExecutionContextHandle_t) override;
  ReturnCode_t on_rate_changed(ExecutionContextHandle_t) override;

  // RTC::LightweightRTObject
  ReturnCode_t initialize() override;
  ReturnCode_t finalize() override;
  CORBA::Boolean is_alive(ExecutionContext_ptr context) override;
  ReturnCode_t exit() override;
  ExecutionContextHandle_t attach_context(ExecutionContext_ptr context) override;
  ReturnCode_t detach_context(ExecutionContextHandle_t handle) override;
  ExecutionContext_ptr get_context(ExecutionContextHandle_t handle) override;
  ExecutionContextList* get_owned_contexts() override;
  ExecutionContextList* get_participating_contexts() override;
  ExecutionContextHandle_t get_context_handle(ExecutionContext_ptr context) override;

  // SDOPackage::SDOSystemElement, SDO
  SDOPackage::OrganizationList* get_owned_organizations() override;
  char* get_sdo_id() override;
  char* get_sdo_type() override;
  SDOPackage::DeviceProfile* get_device_profile() override;
  SDOPackage::ServiceProfileList* get_service_profiles() override;
  SDOPackage::ServiceProfile* get_service_profile(const char* id) override;
  SDOPackage::SDOService_ptr get_sdo_service(const char* id) override;
  SDOPackage::Configuration_ptr get_configuration() override;
  SDOPackage::Monitoring_ptr get_monitoring() override;
  SDOPackage::OrganizationList* get_organizations() override;
  SDOPackage::NVList* get_status_list() override;
  CORBA::Any* get_status(const char* name) override;

  // RTC::RTObject
  ComponentProfile* get_component_profile() override;
  PortServiceList* get_ports() override;

 private:
  coil::Properties profileProperties(const std::vector<PortServant*>& ports);

  ServantHost& m_runtime;
  std::shared_ptr<RemoteComponent> m_entry;
};

}  // namespace RTC

#endif
