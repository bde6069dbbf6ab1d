// The component base: life-cycle callbacks, port registry, configuration
// sets. The execution context drives the callbacks through the on_* entry
// points, which turn an escaping exception into RTC_ERROR.
#ifndef RTM_RTOBJECT_H
#define RTM_RTOBJECT_H

#include <coil/Properties.h>
#include <coil/stringutil.h>
#include <rtm/ConfigAdmin.h>
#include <rtm/InPortBase.h>
#include <rtm/OutPortBase.h>
#include <rtm/RTC.h>

#include <string>
#include <vector>

namespace RTC {

class Manager;
class ExecutionContextBase;

class RTObject_impl {
 public:
  explicit RTObject_impl(Manager* manager);
  virtual ~RTObject_impl();

  bool addInPort(const char* name, InPortBase& port);
  bool addOutPort(const char* name, OutPortBase& port);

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

  // The component's own execution context is id 0.
  ExecutionContextBase* getExecutionContext(UniqueId id) const;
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

  Manager* m_pManager;  // the framework's own name for it, kept for components

 private:
  RTObject_impl(const RTObject_impl&);
  RTObject_impl& operator=(const RTObject_impl&);
  bool addPort(const char* name, PortBase& port);

  std::string m_instanceName;
  coil::Properties m_properties;
  ConfigAdmin m_configsets;
  std::vector<PortBase*> m_ports;
  ExecutionContextBase* m_ownContext;
};

}  // namespace RTC

#endif
