// The manager: reads the configuration, loads component modules, keeps
// their factories, creates, connects and activates components, and shuts
// them all down. One per process.
#ifndef RTM_MANAGER_H
#define RTM_MANAGER_H

#include <coil/Properties.h>
#include <rtm/ExecutionContext.h>
#include <rtm/Export.h>
#include <rtm/Factory.h>
#include <rtm/RTObject.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace RTC {

class Logger;
class RemoteSide;

class RTM_EXPORT Manager {
 public:
  typedef void (*ModuleInitProc)(Manager* manager);

  // Creates the manager from the command line (-f FILE, -o key:value), or
  // returns the one that exists. NULL when the configuration cannot be read
  // (initError() says why).
  static Manager* init(int argc, char** argv);
  static Manager& instance();
  static const std::string& initError();

  void setModuleInitProc(ModuleInitProc proc) { m_initProc = proc; }
  // Loads the preloaded modules, runs the init proc, then the precreate,
  // preconnect and preactivation lists. False at the first failure.
  bool activateManager();
  // Blocks until shutdown() unless no_block.
  void runManager(bool no_block = false);
  // Shuts every component down (deactivated, onShutdown, onFinalize,
  // deleted through its factory) and destroys the manager.
  void shutdown();

  void load(const char* fname, const char* initfunc);
  bool registerFactory(coil::Properties& profile, RtcNewFunc new_func, RtcDeleteFunc delete_func);
  RTObject_impl* createComponent(const char* comp_args);
  RTObject_impl* getComponent(const char* instance_name);
  std::vector<RTObject_impl*> getComponents();
  bool deleteComponent(const char* instance_name);

  coil::Properties& getConfig() { return m_config; }

  // The manager's ORB and its POA, started on first use when the
  // configuration asked for nothing remote. New references (nil if the ORB
  // cannot start; the log says why).
  CORBA::ORB_ptr getORB();
  PortableServer::POA_ptr getPOA();
  PortableServer::POAManager_ptr getPOAManager();

  // --- beyond the framework's interface --------------------------------
  // The manager if one exists, else NULL (instance() would create one).
  static Manager* existingInstance() { return s_instance; }
  // The message of the last operation that failed.
  const std::string& lastError() const { return m_lastError; }
  bool loadModule(const std::string& fname, const std::string& initfunc);
  std::vector<std::string> factoryNames() const;
  // "Inst0.port:Inst1.port(k=v&k=v)"; options become dataport.k.
  bool connect(const std::string& connection);
  bool activate(const std::string& instance_name);
  // The context shared by every component whose exec_cxt.periodic.type is
  // SimulationExecutionContext; its owner ticks it.
  SimulationExecutionContext& simulationContext() { return *m_simulationContext; }
  Logger& logger() { return *m_logger; }
  // The ORB side: remote ports, control servants, naming. Its ORB starts
  // only when something remote is asked for.
  RemoteSide& remoteSide() { return *m_corba; }
  // Keys under `root` belong to the host (arm_sim.): the manager does not
  // take them for a misspelt root, and warns the ones under it that are not
  // among `keys` (full names), with the closest. Before activateManager().
  void acceptConfigRoot(const std::string& root, const std::vector<std::string>& keys);
  // Components that would be on the simulation context are refused at
  // creation, the message naming them followed by `why` (a host that never
  // ticks it). Before activateManager().
  void refuseSimulationContext(const std::string& why) { m_simulationRefusal = why; }
  // Where modules are looked for: manager.modules.load_path, then the
  // runtime's own module directory; each ends in '/'.
  std::vector<std::string> moduleDirectories() const;
  // The files loaded as modules, as the paths they were loaded from.
  std::vector<std::string> loadedModules() const;
  // Takes a module off the loaded list; its code stays mapped, since its
  // factories and components may still use it. False if it is not there.
  bool forgetModule(const std::string& path);
  struct FactoryProfile {
    coil::Properties profile;
    std::string file;  // the file its code is in (a module, or the program)
  };
  std::vector<FactoryProfile> factoryProfiles() const;

 private:
  Manager();
  ~Manager();
  Manager(const Manager&);
  Manager& operator=(const Manager&);

  struct Factory {
    coil::Properties profile;
    RtcNewFunc create;
    RtcDeleteFunc destroy;
  };
  struct Component {
    RTObject_impl* object;
    Factory* factory;
    std::unique_ptr<ExecutionContextBase> ownContext;  // null on the shared one
  };

  bool configure(int argc, char** argv);
  // False with a message for a value of the runtime's own keys that does
  // not read as what it has to be.
  bool checkSettings(std::string& error);
  // One warning for each key under manager., exec_cxt., naming., logger.
  // or corba. that the runtime does not read.
  void warnUnknownKeys();
  // One warning for each key under a root that neither the runtime, nor the
  // host, nor a loaded module's component category owns.
  void warnUnknownRoots();
  // One warning for each conf.<set>.<param> given for `comp` (`sources`:
  // where each came from) that names no parameter the component bound.
  void warnUnknownParameters(RTObject_impl& comp,
                             const std::vector<std::pair<std::string, std::string> >& sources);
  bool fail(const std::string& message);
  Factory* findFactory(const std::string& type);
  // The factory of `type` for one more component given `args`; null (the
  // reason failed) when there is none, the instance name is taken, or the
  // factory's max_instance is reached.
  RTM_NO_EXPORT Factory* factoryForNew(const std::string& type, const coil::Properties& args);
  std::string nextInstanceName(const std::string& type);
  bool configureComponent(RTObject_impl* comp, const Factory& factory, const coil::Properties& args,
                          std::string& instanceName,
                          std::vector<std::pair<std::string, std::string> >& parameterSources);
  void destroyComponent(Component& comp);
  void logPeriods(const RTObject_impl& comp, const ExecutionContextBase& context);

  static Manager* s_instance;

  coil::Properties m_config;
  std::unique_ptr<Logger> m_logger;
  ModuleInitProc m_initProc;
  std::vector<std::string> m_loadedModules;
  std::vector<std::string> m_hostRoots;
  std::vector<std::string> m_hostKeys;
  std::string m_simulationRefusal;
  std::vector<std::unique_ptr<Factory> > m_factories;
  std::vector<Component> m_components;
  std::unique_ptr<SimulationExecutionContext> m_simulationContext;
  std::string m_lastError;
  std::mutex m_mutex;  // guards the component list against remote callers
  std::mutex m_runMutex;
  std::condition_variable m_runCond;
  bool m_shutdownRequested;
  int m_runners;                        // threads blocked in runManager
  std::unique_ptr<RemoteSide> m_corba;  // last: goes first, while the logger is still there
};

}  // namespace RTC

#endif
