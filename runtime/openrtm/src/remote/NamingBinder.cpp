/*
 * Binds components in one or more naming services and finds other components and their ports
 * there. expandNamingFormats turns the configured formats into paths, toName turns a path into a
 * structured name, and bindLocked walks servers and paths while bindOne makes the remote calls.
 * The Binding records that bind() returns are what unbind() later needs. m_mutex serialises bind,
 * refresh and unbind for the whole of their remote calls; lookups hold it just long enough to copy
 * the root references. A service that fails does not stop the work with the others.
 */
#include "NamingBinder.h"

#include <coil/stringutil.h>
#include <rtm/detail/Logger.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "BoundedCalls.h"

namespace RTC {

namespace {

// Naming calls are few and small; a service that takes longer is not there.
const CORBA::ULong kNamingCallTimeoutMs = 3000;

std::string hostName() {
  // One byte more than gethostname may write: the last stays zero, so a name that was cut off is
  // still terminated.
  char name[HOST_NAME_MAX + 1] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// Full locators pass through; a bare address gets a scheme, a default port and the service's key.
// "ns1" becomes "corbaloc::ns1:2809/NameService" and "ns1:9000" becomes
// "corbaloc::ns1:9000/NameService".
std::string locatorOf(const std::string& address) {
  if (address.compare(0, 9, "corbaloc:") == 0 || address.compare(0, 10, "corbaname:") == 0)
    return address;
  const bool hasPort = address.find(':') != std::string::npos;
  return "corbaloc::" + address + (hasPort ? "" : ":2809") + "/NameService";
}

std::string pathOf(const CosNaming::Name& name) {
  std::string path;
  for (CORBA::ULong i = 0; i < name.length(); ++i) {
    if (i > 0) path += '/';
    path += static_cast<const char*>(name[i].id);
    if (*name[i].kind.in()) path += std::string(".") + static_cast<const char*>(name[i].kind);
  }
  return path;
}

// The service did not answer at all (as opposed to refusing a request).
// `stale`: the call went out on a connection the service had closed (it
// restarted), which the ORB drops; a call on a new one may well get through.
struct Unreachable {
  std::string reason;
  bool stale;
};

// The ORB may hold more than one connection to the old service, and each
// fails once before it is dropped.
const int kStaleConnectionRetries = 4;

}  // namespace

std::vector<std::string> expandNamingFormats(const std::string& formats,
                                             const coil::Properties& profile,
                                             const coil::Properties& managerConfig) {
  std::vector<std::string> paths;
  // The list is split before expansion, so a comma that comes out of a variable or a property
  // stays inside its path. Text put in is not scanned again for % or $.
  for (const std::string& format : coil::split(formats, ",", true)) {
    std::string path;
    for (std::size_t i = 0; i < format.size(); ++i) {
      if (format[i] == '$' && i + 1 < format.size() &&
          (format[i + 1] == '{' || format[i + 1] == '(')) {
        const char close = format[i + 1] == '{' ? '}' : ')';
        // The variable's name starts after the two opening characters. Without the closing bracket
        // the test below fails and the '$' is copied as ordinary text; an unset variable expands
        // to nothing.
        const std::size_t end = format.find(close, i + 2);
        if (end != std::string::npos) {
          const char* value = std::getenv(format.substr(i + 2, end - i - 2).c_str());
          path += value ? value : "";
          i = end;
          continue;
        }
      }
      if (format[i] != '%' || i + 1 == format.size()) {
        path += format[i];
        continue;
      }
      switch (format[++i]) {
        case 'n':
          path += profile["instance_name"];
          break;
        case 't':
        case 'm':
          path += profile["type_name"];
          break;
        case 'c':
          path += profile["category"];
          break;
        case 'v':
          path += profile["version"];
          break;
        case 'V':
          path += profile["vendor"];
          break;
        case 'i':
          path += profile["implementation_id"];
          break;
        case 'N': {
          const std::string& name = profile["instance_name"];
          const std::string& id = profile["implementation_id"];
          // With implementation id "Motor", instance "Motor0" gives "0"; an instance name that
          // does not begin with the id is used whole.
          path += name.compare(0, id.size(), id) == 0 ? name.substr(id.size()) : name;
          break;
        }
        case 'M':
          path += managerConfig.getProperty("manager.name", "manager");
          break;
        case 'h':
          path += hostName();
          break;
        case 'p':
          path += std::to_string(getpid());
          break;
        case '%':
          path += '%';
          break;
        default:
          // An unknown letter keeps its percent sign, so "%x" comes out as "%x".
          path += '%';
          path += format[i];
          break;
      }
    }
    paths.push_back(path);
  }
  return paths;
}

CosNaming::Name toName(const std::string& path) {
  CosNaming::Name name;
  for (const std::string& part : coil::split(path, "/", true)) {
    const CORBA::ULong i = name.length();
    name.length(i + 1);
    // Splitting at the last dot keeps dotted host names whole: "pc.lab.host_cxt" gives id "pc.lab"
    // and kind "host_cxt". Without a dot, npos makes substr take the entire part and the kind is
    // empty.
    const std::size_t dot = part.rfind('.');
    name[i].id = CORBA::string_dup(part.substr(0, dot).c_str());
    name[i].kind = CORBA::string_dup(dot == std::string::npos ? "" : part.substr(dot + 1).c_str());
  }
  return name;
}

NamingBinder::NamingBinder(CORBA::ORB_ptr orb, const std::string& servers, Logger& logger)
    : m_logger(logger) {
  for (const std::string& address : coil::split(servers, ",", true)) {
    Server server;
    server.address = address;
    try {
      CORBA::Object_var object = orb->string_to_object(locatorOf(address).c_str());
      // The unchecked narrow does not ask the server for its type, so a host:port service that is
      // down now still enters m_servers and is tried at each bind.
      server.root = CosNaming::NamingContext::_unchecked_narrow(object);
      omniORB::setClientCallTimeout(server.root, kNamingCallTimeoutMs);
    } catch (const CORBA::Exception& e) {
      RTM_LOG(m_logger, WARN,
              "corba.nameservers: '" << address << "' is not an address (" << e._name() << ")");
      continue;
    }
    m_servers.push_back(server);
  }
}

// Walks the name down from the root, creating or entering one context per part, then binds the
// last part. name must have at least one component, which bindLocked checks. Failures that mean
// the service is not there leave as Unreachable; others, such as a refused request, pass through
// unchanged for bindLocked to report.
void NamingBinder::bindOne(Server& server, const CosNaming::Name& name, CORBA::Object_ptr object) {
  try {
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_duplicate(server.root);
    for (CORBA::ULong i = 0; i + 1 < name.length(); ++i) {
      CosNaming::Name step;
      step.length(1);
      step[0] = name[i];
      CosNaming::NamingContext_var next;
      try {
        // Creating first and resolving on AlreadyBound needs no separate existence test, and also
        // works when another process creates the same context in between.
        next = context->bind_new_context(step);
      } catch (const CosNaming::NamingContext::AlreadyBound&) {
        CORBA::Object_var bound = context->resolve(step);
        next = CosNaming::NamingContext::_narrow(bound);
        if (CORBA::is_nil(next))
          throw std::runtime_error(pathOf(step) + " is bound, but not to a naming context");
      }
      omniORB::setClientCallTimeout(next, kNamingCallTimeoutMs);
      context = next;
    }
    CosNaming::Name last;
    last.length(1);
    last[0] = name[name.length() - 1];
    context->rebind(last, object);
  } catch (const CORBA::TRANSIENT& e) {
    throw Unreachable{e._name(), false};
  } catch (const CORBA::COMM_FAILURE& e) {
    // The one failure marked as stale, and so the one that bindLocked tries again.
    throw Unreachable{e._name(), true};
  } catch (const CORBA::TIMEOUT& e) {
    throw Unreachable{e._name(), false};
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    throw Unreachable{e._name(), false};
  }
}

std::vector<NamingBinder::Binding> NamingBinder::bind(const std::vector<std::string>& paths,
                                                      CORBA::Object_ptr object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return bindLocked(paths, object, false);
}

void NamingBinder::refresh(const std::vector<std::string>& paths, CORBA::Object_ptr object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bindLocked(paths, object, true);
}

// The caller must hold m_mutex. With quiet set, as in refresh(), a success is logged only if the
// server had been reported unreachable. server.warned remembers that, so an outage gives one
// warning when it starts and one message when the service is back.
std::vector<NamingBinder::Binding> NamingBinder::bindLocked(const std::vector<std::string>& paths,
                                                            CORBA::Object_ptr object, bool quiet) {
  std::vector<Binding> bound;
  for (std::size_t s = 0; s < m_servers.size(); ++s) {
    Server& server = m_servers[s];
    bool unreachable = false;
    for (const std::string& path : paths) {
      const CosNaming::Name name = toName(path);
      if (name.length() == 0) continue;
      // A service that restarted leaves the ORB's connections to the old one
      // stale, and a call on one fails: the next connects anew, so every
      // process sees the service back at its first try.
      for (int attempt = 0;; ++attempt) {
        try {
          bindOne(server, name, object);
          bound.push_back(Binding{s, name});
          if (!quiet || server.warned)
            RTM_LOG(m_logger, INFO,
                    "bound " << path << " in the naming service at " << server.address);
          server.warned = false;
          break;
        } catch (const Unreachable& e) {
          // attempt counts from 0, so with 4 retries a path is tried at most 5 times: attempts 0
          // to 3 go round again and attempt 4 falls through to the warning.
          if (e.stale && attempt < kStaleConnectionRetries) continue;
          if (!server.warned)
            RTM_LOG(m_logger, WARN,
                    "naming service at " << server.address << " cannot be reached (" << e.reason
                                         << "); going on without it");
          server.warned = true;
          unreachable = true;
          break;
        } catch (const CORBA::Exception& e) {
          if (!quiet)
            RTM_LOG(m_logger, WARN,
                    "cannot bind " << path << " in the naming service at " << server.address << ": "
                                   << e._name());
          // The service answered, so just this path is given up and the next is still tried.
          break;
        } catch (const std::exception& e) {
          if (!quiet)
            RTM_LOG(m_logger, WARN,
                    "cannot bind " << path << " in the naming service at " << server.address << ": "
                                   << e.what());
          break;
        }
      }
      if (unreachable) break;  // the other paths would not get through either
    }
  }
  return bound;
}

// The bindings must come from this NamingBinder, because their server numbers index its m_servers,
// which does not change after construction. Each is tried on its own, so one failure does not keep
// the others bound.
void NamingBinder::unbind(const std::vector<Binding>& bindings, CORBA::Object_ptr object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const Binding& binding : bindings) {
    Server& server = m_servers[binding.server];
    try {
      // A process started later may have taken the name over; leave it.
      CORBA::Object_var bound = server.root->resolve(binding.name);
      if (bound->_is_equivalent(object)) server.root->unbind(binding.name);
    } catch (const CORBA::Exception&) {
      // Gone already, or the service is: nothing to undo.
    }
  }
}

namespace {

// Lists one context; empty when it cannot be listed.
std::vector<CosNaming::Binding> listContext(CosNaming::NamingContext_ptr context) {
  std::vector<CosNaming::Binding> out;
  try {
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var rest;
    // Takes up to 1000 entries; the iterator the service may return for the rest is an object on
    // its side and is destroyed unread.
    context->list(1000, list.out(), rest.out());
    for (CORBA::ULong i = 0; i < list->length(); ++i) out.push_back(list[i]);
    if (!CORBA::is_nil(rest)) rest->destroy();
  } catch (const CORBA::Exception&) {
  }
  return out;
}

}  // namespace

// Looks in each service in turn; a component registered in two of them is returned twice. An
// object that does not resolve adds a note rather than ending the search.
std::vector<RTC::RTObject_var> NamingBinder::findComponents(const std::string& name,
                                                            std::vector<std::string>& notes) {
  std::vector<CosNaming::NamingContext_var> roots;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Server& server : m_servers) roots.push_back(server.root);
  }
  // "C0.rtc" and "h.host_cxt/C0.rtc" are paths; "C0" is a plain instance name, and so is a bare
  // ".rtc", which has no id before the kind.
  const bool isPath = name.find('/') != std::string::npos ||
                      (name.size() > 4 && name.compare(name.size() - 4, 4, ".rtc") == 0);
  std::vector<RTC::RTObject_var> found;
  auto consider = [&](CosNaming::NamingContext_ptr context, const CosNaming::Name& path,
                      const std::string& text) {
    try {
      CORBA::Object_var object = context->resolve(path);
      // Set before _narrow, which may have to ask the object for its type.
      omniORB::setClientCallTimeout(object, kNamingCallTimeoutMs);
      RTC::RTObject_var component = RTC::RTObject::_narrow(object);
      if (CORBA::is_nil(component)) {
        notes.push_back("skipped " + text + ": not a component");
        return;
      }
      found.push_back(component);
    } catch (const CORBA::Exception& e) {
      notes.push_back("skipped " + text + ": " + e._name());
    }
  };
  for (CosNaming::NamingContext_var& root : roots) {
    if (isPath) {
      consider(root, toName(name), name);
      continue;
    }
    for (const CosNaming::Binding& binding : listContext(root)) {
      if (binding.binding_name.length() == 0) continue;
      const CosNaming::NameComponent& first = binding.binding_name[0];
      const std::string id = first.id.in(), kind = first.kind.in();
      if (binding.binding_type == CosNaming::nobject) {
        if (id == name && kind == "rtc") consider(root, binding.binding_name, id + "." + kind);
        continue;
      }
      try {
        CORBA::Object_var object = root->resolve(binding.binding_name);
        CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(object);
        if (CORBA::is_nil(context)) continue;
        omniORB::setClientCallTimeout(context, kNamingCallTimeoutMs);
        for (const CosNaming::Binding& inner : listContext(context)) {
          if (inner.binding_name.length() == 0) continue;
          const CosNaming::NameComponent& leaf = inner.binding_name[0];
          if (inner.binding_type == CosNaming::nobject && name == leaf.id.in() &&
              std::string(leaf.kind.in()) == "rtc")
            consider(context, inner.binding_name,
                     pathOf(binding.binding_name) + "/" + pathOf(inner.binding_name));
        }
      } catch (const CORBA::Exception&) {
      }
    }
  }
  return found;
}

// Tries the components in the order findComponents gives them and returns the first match as a new
// reference that the caller must release. A component without the port, or one that fails, adds a
// note and the next is tried.
RTC::PortService_ptr NamingBinder::findPort(const std::string& name, const std::string& port,
                                            std::vector<std::string>& notes) {
  for (RTC::RTObject_var& component : findComponents(name, notes)) {
    try {
      RTC::PortServiceList_var ports = component->get_ports();
      for (CORBA::ULong i = 0; i < ports->length(); ++i) {
        const RTC::PortProfile profile = boundedPortProfile(ports[i]);
        const std::string full = profile.name.in();
        // What follows the first dot counts as the short name: "C0.out" matches both "C0.out" and
        // "out".
        const std::size_t dot = full.find('.');
        if (full == port || (dot != std::string::npos && full.substr(dot + 1) == port))
          return RTC::PortService::_duplicate(ports[i]);
      }
      notes.push_back(name + " has no port " + port);
    } catch (const CORBA::Exception& e) {
      notes.push_back("skipped a binding of " + name + ": " + e._name());
    }
  }
  return RTC::PortService::_nil();
}

}  // namespace RTC
