// A component's execution context as other processes see it: an
// OpenRTM::ExtTrigExecutionContextService whose owner is the component.
// Life-cycle requests take effect at the context's next period, as they do
// in process; deactivate_component waits for that, within a short bound.
#ifndef RTM_SRC_EXECUTIONCONTEXTSERVANT_H
#define RTM_SRC_EXECUTIONCONTEXTSERVANT_H

#include <memory>
#include <rtm/idl/OpenRTM.hh>

#include "ComponentUse.h"
#include "RemoteComponent.h"

namespace RTC {

class ServantHost;
class ExecutionContextBase;

class ExecutionContextServant : public POA_OpenRTM::ExtTrigExecutionContextService {
 public:
  ExecutionContextServant(ServantHost& runtime, const std::shared_ptr<RemoteComponent>& entry);

  CORBA::Boolean is_running() override;
  ReturnCode_t start() override;
  ReturnCode_t stop() override;
  CORBA::Double get_rate() override;
  ReturnCode_t set_rate(CORBA::Double rate) override;
  ReturnCode_t add_component(LightweightRTObject_ptr comp) override;
  ReturnCode_t remove_component(LightweightRTObject_ptr comp) override;
  ReturnCode_t activate_component(LightweightRTObject_ptr comp) override;
  ReturnCode_t deactivate_component(LightweightRTObject_ptr comp) override;
  ReturnCode_t reset_component(LightweightRTObject_ptr comp) override;
  LifeCycleState get_component_state(LightweightRTObject_ptr comp) override;
  ExecutionKind get_kind() override;
  ExecutionContextProfile* get_profile() override;
  void tick() override;

 private:
  ExecutionContextBase& context();
  ExecutionKind kind();
  // The component of this process behind `comp`, if this context runs it.
  RTObject_impl* member(LightweightRTObject_ptr comp);

  ServantHost& m_runtime;
  std::shared_ptr<RemoteComponent> m_entry;
};

}  // namespace RTC

#endif
