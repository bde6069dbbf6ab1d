// Registration of components in the naming services of corba.nameservers,
// under the paths that naming.formats gives them.
#ifndef RTM_SRC_NAMINGBINDER_H
#define RTM_SRC_NAMINGBINDER_H

#include <coil/Properties.h>
#include <omniORB4/CORBA.h>

#include <mutex>
#include <omniORB4/Naming.hh>
#include <rtm/idl/RTC.hh>
#include <string>
#include <vector>

namespace RTC {

class Logger;

// naming.formats (a comma list) expanded for one component: %n instance
// name, %t and %m type name, %c category, %v version, %V vendor, %i
// implementation id, %N instance name without the implementation id, %h
// host name, %M manager name, %p process id, %% a percent sign, ${VAR} and
// $(VAR) environment variables.
std::vector<std::string> expandNamingFormats(const std::string& formats,
                                             const coil::Properties& profile,
                                             const coil::Properties& managerConfig);

// "a.ctx/b.kind" into a naming-service name: '/' separates the parts, the
// last '.' of a part separates its id from its kind.
CosNaming::Name toName(const std::string& path);

class NamingBinder {
 public:
  struct Binding {
    std::size_t server;
    CosNaming::Name name;
  };

  // `servers`: corba.nameservers, a comma list of host:port (port 2809 when
  // left out) or corbaloc:/corbaname: addresses.
  NamingBinder(CORBA::ORB_ptr orb, const std::string& servers, Logger& logger);

  // Binds `object` under every path in every naming service that answers,
  // creating the contexts on the way and replacing what was bound before.
  // A service that cannot be reached is reported once per process.
  std::vector<Binding> bind(const std::vector<std::string>& paths, CORBA::Object_ptr object);
  // Unbinds what bind() bound, where it still names `object`.
  void unbind(const std::vector<Binding>& bindings, CORBA::Object_ptr object);
  // bind() again, quietly: a naming service that restarted has forgotten.
  void refresh(const std::vector<std::string>& paths, CORBA::Object_ptr object);

  // The components a name stands for: a path ("h.host_cxt/C0.rtc"), or an
  // instance name looked up at the top and one context down. What resolves
  // to something that is not a component is skipped with a note.
  std::vector<RTC::RTObject_var> findComponents(const std::string& name,
                                                std::vector<std::string>& notes);
  // The port `port` ("C0.port" or "port") of the first of those that has
  // it; nil with notes saying why not.
  RTC::PortService_ptr findPort(const std::string& name, const std::string& port,
                                std::vector<std::string>& notes);

 private:
  struct Server {
    std::string address;
    CosNaming::NamingContext_var root;
    bool warned = false;
  };
  void bindOne(Server& server, const CosNaming::Name& name, CORBA::Object_ptr object);
  std::vector<Binding> bindLocked(const std::vector<std::string>& paths, CORBA::Object_ptr object,
                                  bool quiet);

  std::mutex m_mutex;
  std::vector<Server> m_servers;
  Logger& m_logger;
};

}  // namespace RTC

#endif
