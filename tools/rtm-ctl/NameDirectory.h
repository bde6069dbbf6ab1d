// The naming service as rtm-ctl sees it: a tree of contexts whose leaves
// are components, found by path ("host.host_cxt/Comp0.rtc") or by instance
// name alone.
#ifndef RTM_CTL_NAMEDIRECTORY_H
#define RTM_CTL_NAMEDIRECTORY_H

#include <omniORB4/Naming.hh>
#include <rtm/idl/RTC.hh>
#include <stdexcept>
#include <string>
#include <vector>

namespace rtmctl {

// What went wrong, as one line for the user.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

struct Component {
  std::string path;  // where it is bound
  RTC::RTObject_var object;
};

class NameDirectory {
 public:
  // `address`: host:port (port 2809 when left out). Fails when the service
  // does not answer.
  NameDirectory(CORBA::ORB_ptr orb, const std::string& address);

  // Every binding under `path` ("" for the whole tree), contexts with a
  // trailing '/', in the form other commands take them.
  std::vector<std::string> list(const std::string& path);

  // A path, or an instance name searched at the top and in every context
  // there (one level down: where %h.host_cxt/%n.rtc puts components).
  // Bindings that are not components, or whose process is gone, are
  // skipped with a note on standard error; more than one component left
  // is a failure that lists them.
  Component find(const std::string& name);

  // What `path` is bound to; a failure if nothing is.
  CORBA::Object_ptr resolvePath(const std::string& path);

  const std::string& address() const { return m_address; }

 private:
  CORBA::Object_ptr resolve(const CosNaming::Name& name);
  void listInto(CosNaming::NamingContext_ptr context, const std::string& prefix,
                std::vector<std::string>& out);
  std::vector<CosNaming::Binding> bindings(CosNaming::NamingContext_ptr context);
  [[noreturn]] void unreachable(const CORBA::SystemException& e);

  std::string m_address;
  CosNaming::NamingContext_var m_root;
};

CosNaming::Name parseName(const std::string& path);
std::string formatName(const CosNaming::Name& name);

// A life-cycle state's name, as the tools print it.
const char* stateName(RTC::LifeCycleState state);

}  // namespace rtmctl

#endif
