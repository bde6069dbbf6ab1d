#include "ExecutionContextServant.h"

#include <rtm/ExecutionContext.h>
#include <rtm/RTObject.h>

#include <cstring>

#include "ServantHost.h"

namespace RTC {

ExecutionContextServant::ExecutionContextServant(ServantHost& runtime,
                                                 const std::shared_ptr<RemoteComponent>& entry)
    : m_runtime(runtime), m_entry(entry) {}

ExecutionContextBase& ExecutionContextServant::context() {
  ExecutionContextBase* context = m_entry->comp.executionContext(0);
  if (context == nullptr) throw CORBA::OBJECT_NOT_EXIST();
  return *context;
}

RTObject_impl* ExecutionContextServant::member(LightweightRTObject_ptr comp) {
  std::shared_ptr<RemoteComponent> local = m_runtime.findLocal(comp);
  if (!local) return nullptr;
  RTObject_impl* object = &local->comp;
  // Only components that run on this context, and that are still there.
  if (object != &m_entry->comp && object->executionContext(0) != &context()) return nullptr;
  return object;
}

CORBA::Boolean ExecutionContextServant::is_running() {
  ComponentUse use(*m_entry);
  return context().isRunning();
}

ReturnCode_t ExecutionContextServant::start() {
  ComponentUse use(*m_entry);
  return context().start();
}

ReturnCode_t ExecutionContextServant::stop() {
  ComponentUse use(*m_entry);
  return context().stop();
}

CORBA::Double ExecutionContextServant::get_rate() {
  ComponentUse use(*m_entry);
  return context().getRate();
}

ReturnCode_t ExecutionContextServant::set_rate(CORBA::Double rate) {
  ComponentUse use(*m_entry);
  return context().setRate(rate);
}

ReturnCode_t ExecutionContextServant::add_component(LightweightRTObject_ptr) {
  throw CORBA::NO_IMPLEMENT();
}

ReturnCode_t ExecutionContextServant::remove_component(LightweightRTObject_ptr) {
  throw CORBA::NO_IMPLEMENT();
}

ReturnCode_t ExecutionContextServant::activate_component(LightweightRTObject_ptr comp) {
  ComponentUse use(*m_entry);
  RTObject_impl* object = member(comp);
  return object ? context().activateComponent(object) : BAD_PARAMETER;
}

ReturnCode_t ExecutionContextServant::deactivate_component(LightweightRTObject_ptr comp) {
  ComponentUse use(*m_entry);
  RTObject_impl* object = member(comp);
  if (object == nullptr) return BAD_PARAMETER;
  ExecutionContextBase& ec = context();
  const ReturnCode_t code = ec.deactivateComponent(object);
  if (code != RTC_OK) return code;
  // The context deactivates at its next period; wait for that, but never
  // long: a context that is stopped or slow leaves the request pending.
  ec.waitWhileActive(object, m_runtime.limits().deactivateBound);
  return RTC_OK;
}

ReturnCode_t ExecutionContextServant::reset_component(LightweightRTObject_ptr comp) {
  ComponentUse use(*m_entry);
  RTObject_impl* object = member(comp);
  return object ? context().resetComponent(object) : BAD_PARAMETER;
}

LifeCycleState ExecutionContextServant::get_component_state(LightweightRTObject_ptr comp) {
  ComponentUse use(*m_entry);
  RTObject_impl* object = member(comp);
  return object ? context().getComponentState(object) : CREATED_STATE;
}

ExecutionKind ExecutionContextServant::kind() {
  // A simulation context runs when its owner ticks it, not on a clock.
  return std::strcmp(context().kind(), "SimulationExecutionContext") == 0 ? OTHER : PERIODIC;
}

ExecutionKind ExecutionContextServant::get_kind() {
  ComponentUse use(*m_entry);
  return kind();
}

ExecutionContextProfile* ExecutionContextServant::get_profile() {
  ComponentUse use(*m_entry);
  ExecutionContextProfile_var profile = new ExecutionContextProfile;
  profile->kind = kind();
  profile->rate = context().getRate();
  profile->owner = RTObject::_duplicate(m_entry->reference);
  return profile._retn();
}

// Only a context made to be triggered from outside takes ticks: the
// simulator ticks its own (a tick from outside would race it), and a
// periodic one keeps its clock.
void ExecutionContextServant::tick() {
  ComponentUse use(*m_entry);
  if (auto* triggered = dynamic_cast<ExtTrigExecutionContext*>(&context())) {
    triggered->tick();
    return;
  }
  throw CORBA::NO_IMPLEMENT();
}

}  // namespace RTC
