// The running system as rtm-web shows it: every naming context and
// component, their ports, connections, states and configuration, read
// through the components' own interfaces (as rtm-ctl reads them), and the
// changes the page asks for. Save and restore write and read the same
// picture as a plain JSON file (the README's "System files").
#ifndef RTM_WEB_SYSTEMVIEW_H
#define RTM_WEB_SYSTEMVIEW_H

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "NameDirectory.h"

namespace rtmweb {

using Json = nlohmann::json;

class SystemView {
 public:
  SystemView(CORBA::ORB_ptr orb, const std::string& nameServer);

  // The whole system: {"nameServer", "contexts", "components",
  // "connections"} and "error" while the naming service does not answer.
  Json snapshot();

  // One request of the page ({"op": ...}); returns its result or throws
  // rtmctl::Failure with the reason.
  Json act(const Json& request);

  // The system file: components with their state and configuration, and
  // the connections between them with their properties.
  Json save();
  // Makes the running components what `file` says; returns what it did and
  // what it could not do ({"done": [...], "failed": [...]}).
  Json restore(const Json& file);

  // An out-port and its data type in full, for a plot.
  struct OutPort {
    RTC::PortService_var service;
    CORBA::TypeCode_var type;
    std::string dataType;
  };
  OutPort outPort(const std::string& component, const std::string& port);

 private:
  struct PortHandle;
  // Shared: a walk that fails drops it while a request may still use it.
  std::shared_ptr<rtmctl::NameDirectory> directory();
  RTC::RTObject_ptr component(const std::string& path);
  PortHandle port(const std::string& component, const std::string& port);
  RTC::ExecutionContext_ptr context(RTC::RTObject_ptr object, const std::string& path);

  Json connect(const Json& request);
  void disconnect(const std::string& component, const std::string& port, const std::string& id);
  void changeState(const std::string& path, const std::string& verb);
  void setConfiguration(const std::string& path, const std::string& set, const std::string& name,
                        const std::string& value);
  void activateSet(const std::string& path, const std::string& set);

  // Restore's steps, in its order; `where` maps a saved component's path to
  // the path it runs at now.
  using Placement = std::map<std::string, std::string>;
  struct RestoreLog;
  void restoreConfiguration(const Json& file, const Placement& where, RestoreLog& log);
  void restoreConnections(const Json& file, const Json& now, const Placement& where,
                          RestoreLog& log);
  void restoreStates(const Json& file, const Json& now, const Placement& where, RestoreLog& log);

  CORBA::ORB_var m_orb;
  std::string m_nameServer;
  std::mutex m_mutex;  // the directory, made again when the service came back
  std::shared_ptr<rtmctl::NameDirectory> m_directory;
};

}  // namespace rtmweb

#endif
