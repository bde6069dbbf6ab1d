// The component base: life-cycle callbacks, port registry, configuration
// sets. The execution context drives the callbacks through the on_* entry
// points, which turn an escaping exception into RTC_ERROR.
//
// Its CORBA face (getObjRef, get_component_profile, get_ports, ...) is the
// component's object as other processes see it; asking for it starts the
// manager's ORB if the configuration did not.
#ifndef RTM_RTOBJECT_H
#define RTM_RTOBJECT_H

#include <coil/Properties.h>
#include <coil/stringutil.h>
#include <rtm/ConfigAdmin.h>
#include <rtm/Export.h>
#include <rtm/InPortBase.h>
#include <rtm/OutPortBase.h>
#include <rtm/RTC.h>
#include <rtm/idl/OpenRTM.hh>

#include <string>
#include <vector>

namespace RTC {

class CorbaPort;
class Manager;
class ExecutionContextBase;

class RTM_EXPORT RTObject_impl {
 public:
  explicit RTObject_impl(Manager* manager);
  virtual ~RTObject_impl();

  bool addInPort(const char* name, InPortBase& port);
  bool addOutPort(const char* name, OutPortBase& port);
  // Lists the port under its own name; false for a name taken already.
  bool addPort(PortBase& port);
  // The same, after handing the port the component's port.corbaport.* and
  // port.corba.* properties (the latter win): connection_limit.
  bool addPort(CorbaPort& port);
  bool registerPort(PortBase& port) { return addPort(port); }
  bool registerPort(CorbaPort& port) { return addPort(port); }

  template <typename VarType>
  bool bindParameter(const char* param_name, VarType& var, const char* def_val,
                     bool (*trans)(VarType&, const char*) = coil::stringTo) {
    return m_configsets.bindParameter(param_name, var, def_val, trans);
  }

  const char* getInstanceName() const { return m_instanceName.c_str(); }
  void setInstanceName(const char* name) { m_instanceName = name; }
  const char* getTypeName() const;
  const char* getCategory() const;
  coil::Properties& getProperties() { return m_properties; }
  void setProperties(const coil::Properties& properties);

  // --- runtime side ------------------------------------------------------
  Manager* getManager() const { return m_pManager; }
  ConfigAdmin& configuration() { return m_configsets; }
  const std::vector<PortBase*>& ports() const { return m_ports; }
  PortBase* findPort(const std::string& name) const;

  // The component's own execution context is id 0; ids from 1000 up would
  // be contexts it takes part in, which it never does. Null for others.
  // Inline: a host's watch asks every step.
  ExecutionContextBase* executionContext(UniqueId id) const {
    return id == 0 ? m_ownContext : nullptr;
  }
  // The context's CORBA object, as get_context(ec_id) gives it: a new
  // reference (hold it in an ExecutionContext_var), nil for an unknown id.
  ExecutionContext_ptr getExecutionContext(UniqueId ec_id);
  bool isOwnExecutionContext(UniqueId ec_id) const { return ec_id < 1000; }
  // 0.0 for an unknown context.
  double getExecutionRate(UniqueId ec_id) const;
  // What the context answers (BAD_PARAMETER for a rate it refuses: the
  // rate stays); RTC_ERROR for an unknown context.
  ReturnCode_t setExecutionRate(UniqueId ec_id, double rate);
  // Requests to the context, taking effect at its next period; RTC_ERROR
  // for an unknown context.
  ReturnCode_t activate(UniqueId ec_id);
  ReturnCode_t deactivate(UniqueId ec_id);
  ReturnCode_t reset(UniqueId ec_id);

  // --- the component's CORBA object ----------------------------------------
  // New references and profiles, as a remote caller gets them (nil, or
  // CORBA::OBJECT_NOT_EXIST from the calls, when the ORB cannot start).
  RTObject_ptr getObjRef();
  ComponentProfile* get_component_profile();
  PortServiceList* get_ports();
  ExecutionContextList* get_owned_contexts();
  ExecutionContextList* get_participating_contexts();
  ExecutionContext_ptr get_context(ExecutionContextHandle_t handle);
  SDOPackage::Configuration_ptr get_configuration();
  char* get_sdo_id();
  void attachExecutionContext(ExecutionContextBase* ec);
  LifeCycleState getState() const;

  ReturnCode_t on_initialize();
  ReturnCode_t on_finalize();
  ReturnCode_t on_startup(UniqueId ec_id);
  ReturnCode_t on_shutdown(UniqueId ec_id);
  ReturnCode_t on_activated(UniqueId ec_id);
  ReturnCode_t on_deactivated(UniqueId ec_id);
  ReturnCode_t on_aborting(UniqueId ec_id);
  ReturnCode_t on_error(UniqueId ec_id);
  ReturnCode_t on_reset(UniqueId ec_id);
  ReturnCode_t on_execute(UniqueId ec_id);
  ReturnCode_t on_state_update(UniqueId ec_id);
  ReturnCode_t on_rate_changed(UniqueId ec_id);

 protected:
  virtual ReturnCode_t onInitialize();
  virtual ReturnCode_t onFinalize();
  virtual ReturnCode_t onStartup(UniqueId ec_id);
  virtual ReturnCode_t onShutdown(UniqueId ec_id);
  virtual ReturnCode_t onActivated(UniqueId ec_id);
  virtual ReturnCode_t onDeactivated(UniqueId ec_id);
  virtual ReturnCode_t onExecute(UniqueId ec_id);
  virtual ReturnCode_t onAborting(UniqueId ec_id);
  virtual ReturnCode_t onError(UniqueId ec_id);
  virtual ReturnCode_t onReset(UniqueId ec_id);
  virtual ReturnCode_t onStateUpdate(UniqueId ec_id);
  virtual ReturnCode_t onRateChanged(UniqueId ec_id);

  // The framework's own names, which components use. The CORBA ones are
  // nil (m_profile holds only the names) until the component has its CORBA
  // object: from onInitialize on in a manager whose ORB runs, else from the
  // first call that needs the object (getObjRef, get_ports, ...).
  Manager* m_pManager;
  CORBA::ORB_var m_pORB;
  PortableServer::POA_var m_pPOA;
  ComponentProfile m_profile;
  RTObject_var m_objref;
  ExecutionContextServiceList m_ecMine;
  ExecutionContextServiceList m_ecOther;  // always empty: no component takes part in another's
  coil::Properties m_properties;
  ConfigAdmin m_configsets;

 private:
  // Not the framework's: only a context calls it, so a component cannot.
  friend class ExecutionContextBase;
  // One active period: on_execute, then on_state_update if it succeeded;
  // what the first that did not succeed returned. One call for the two.
  ReturnCode_t on_period(UniqueId ec_id);
  void fillProfileNames();
  RTObject_impl(const RTObject_impl&);
  RTObject_impl& operator=(const RTObject_impl&);
  RTObject_ptr objectReference();

  std::string m_instanceName;
  std::vector<PortBase*> m_ports;
  ExecutionContextBase* m_ownContext;
};

// The name module init functions use for the component base.
typedef RTObject_impl RtcBase;

}  // namespace RTC

#endif
