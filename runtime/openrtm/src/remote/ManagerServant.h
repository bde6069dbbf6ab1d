// The manager as other processes see it: an RTM::Manager that loads
// modules, creates and deletes components and lists them, with the master
// and slave managers it knows. A master (manager.is_master) is bound in the
// naming service under manager.naming_formats and answers at
// corbaloc::<host>:<port of corba.master_manager>/<manager.name>; a slave
// registers with the master it finds there, so that the master lists the
// slave's components with its own.
//
// What a caller may do is narrower than what the configuration may: a
// module is loaded only from the directories of manager.modules.load_path,
// no program is run and no library loaded to list modules, and nothing is
// started to create a component elsewhere.
#ifndef RTM_SRC_MANAGERSERVANT_H
#define RTM_SRC_MANAGERSERVANT_H

#include <coil/Properties.h>

#include <atomic>
#include <mutex>
#include <rtm/idl/Manager.hh>
#include <string>
#include <vector>

#include "NamingBinder.h"

namespace RTC {

class ServantHost;
class Manager;

// manager.corba_servant; and that with manager.is_master.
bool servesManagerObject(const coil::Properties& config);
bool isMasterManager(const coil::Properties& config);
// A master listens on the port of corba.master_manager ("host:port") on the
// interfaces the other endpoints ("giop:tcp:HOST:PORT") name, never more.
void addMasterEndpoints(const std::string& masterManager, std::vector<std::string>& endpoints);

class ManagerServant : public POA_RTM::Manager {
 public:
  ManagerServant(RTC::Manager& manager, ServantHost& runtime);

  // Activates the object under the key manager.name; a master binds its
  // names, a slave registers with its master (on the runtime's worker).
  bool publish(std::string& error);
  // From here on every call is refused; waits for the one in progress,
  // unbinds the names and leaves the master.
  void withdraw();
  // A naming service that restarted has forgotten a master's names.
  void refreshNames();

  ReturnCode_t load_module(const char* pathname, const char* initfunc) override;
  ReturnCode_t unload_module(const char* pathname) override;
  RTM::ModuleProfileList* get_loadable_modules() override;
  RTM::ModuleProfileList* get_loaded_modules() override;
  RTM::ModuleProfileList* get_factory_profiles() override;
  RTObject_ptr create_component(const char* module_name) override;
  ReturnCode_t delete_component(const char* instance_name) override;
  RTCList* get_components() override;
  ComponentProfileList* get_component_profiles() override;
  RTM::ManagerProfile* get_profile() override;
  RTM::NVList* get_configuration() override;
  ReturnCode_t set_configuration(const char* name, const char* value) override;
  CORBA::Boolean is_master() override;
  RTM::ManagerList* get_master_managers() override;
  ReturnCode_t add_master_manager(RTM::Manager_ptr mgr) override;
  ReturnCode_t remove_master_manager(RTM::Manager_ptr mgr) override;
  RTM::ManagerList* get_slave_managers() override;
  ReturnCode_t add_slave_manager(RTM::Manager_ptr mgr) override;
  ReturnCode_t remove_slave_manager(RTM::Manager_ptr mgr) override;
  ReturnCode_t fork() override;
  ReturnCode_t shutdown() override;
  ReturnCode_t restart() override;
  CORBA::Object_ptr get_service(const char* name) override;

 private:
  typedef std::vector<RTM::Manager_var> ManagerRefs;

  // Holds the operation lock for the length of a call; OBJECT_NOT_EXIST
  // once withdrawn.
  std::unique_lock<std::mutex> use();
  // The file `pathname` names, if a caller may load it: a regular file
  // directly in one of the module directories. BAD_PARAMETER with the
  // reason logged otherwise.
  bool moduleFile(const std::string& pathname, std::string& path, std::string& why);
  void findMaster();
  void leaveMasters();
  // After a component went: a slave with none left ends its process, as
  // manager.shutdown_on_nortcs asks.
  void endIfEmpty();
  ReturnCode_t addTo(ManagerRefs& list, const ManagerRefs& other, RTM::Manager_ptr mgr);
  ReturnCode_t removeFrom(ManagerRefs& list, RTM::Manager_ptr mgr);
  RTM::ManagerList* copyOf(const ManagerRefs& list);
  // The slaves, with those whose process is gone dropped.
  ManagerRefs liveSlaves();
  void dropSlave(RTM::Manager_ptr slave);
  template <class List, class Ask>
  void appendFromSlaves(List& list, Ask ask);

  RTC::Manager& m_manager;
  ServantHost& m_runtime;
  const coil::Properties& m_config;  // read only: writing goes through the worker
  RTM::Manager_var m_self;

  std::mutex m_mutex;  // one module, component or configuration call at a time
  std::atomic<bool> m_withdrawn{false};
  std::mutex m_namesMutex;  // a refresh on the worker against the unbinding
  std::vector<std::string> m_namePaths;
  std::vector<NamingBinder::Binding> m_names;

  std::mutex m_peersMutex;  // the two lists
  ManagerRefs m_masters, m_slaves;
  std::atomic<int> m_listing{0};  // get_components in progress, slaves asked
};

}  // namespace RTC

#endif
