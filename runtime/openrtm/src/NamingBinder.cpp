/*
 * Expands name formats into paths and binds an object under them in each configured CORBA naming
 * service. The constructor turns the address list into root contexts, bind() tries the paths on
 * each server through bindOne(), and unbind() takes back the records that bind() returned. A
 * Binding refers to its server by index, so m_servers must keep its order once bind() has been
 * used. CORBA failures while binding end in a warning rather than reaching the caller. m_mutex
 * lets one bind() or unbind() run at a time.
 */
#include "NamingBinder.h"

#include <coil/stringutil.h>
#include <rtm/detail/Logger.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>

namespace RTC {

namespace {

// Naming calls are few and small; a service that takes longer is not there.
const CORBA::ULong kNamingCallTimeoutMs = 3000;

std::string hostName() {
  // The zeroed array and the byte held back keep the name terminated even if gethostname() cuts it
  // short.
  char name[HOST_NAME_MAX + 1] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

std::string locatorOf(const std::string& address) {
  if (address.compare(0, 9, "corbaloc:") == 0 || address.compare(0, 10, "corbaname:") == 0)
    return address;
  // A plain "robot" becomes "corbaloc::robot:2809/NameService", while "robot:9876" keeps its own
  // port.
  const bool hasPort = address.find(':') != std::string::npos;
  return "corbaloc::" + address + (hasPort ? "" : ":2809") + "/NameService";
}

std::string pathOf(const CosNaming::Name& name) {
  std::string path;
  for (CORBA::ULong i = 0; i < name.length(); ++i) {
    if (i > 0) path += '/';
    path += static_cast<const char*>(name[i].id);
    // The kind is shown only if it is not empty, so the text has the same "id.kind" form that
    // toName() reads.
    if (*name[i].kind.in()) path += std::string(".") + static_cast<const char*>(name[i].kind);
  }
  return path;
}

// The service did not answer at all (as opposed to refusing a request).
struct Unreachable {
  // Name of the CORBA exception, which bind() puts in its warning.
  std::string reason;
};

}  // namespace

// Gives one path for each non-empty format in the comma-separated list. With instance_name "Arm0"
// on host "pc", "%h.host/%n.rtc" becomes "pc.host/Arm0.rtc". The list is split before expansion,
// so a comma inside a property value does not start another path.
std::vector<std::string> expandNamingFormats(const std::string& formats,
                                             const coil::Properties& profile) {
  std::vector<std::string> paths;
  for (const std::string& format : coil::split(formats, ",", true)) {
    std::string path;
    for (std::size_t i = 0; i < format.size(); ++i) {
      // A '%' at the very end has no letter after it and is copied as it stands.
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
          // An unknown letter keeps its '%', so "%x" stays "%x".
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
    // The last dot separates id from kind: "a.b.c" gives id "a.b" and kind "c". Without a dot,
    // substr(0, npos) takes the whole part as the id.
    const std::size_t dot = part.rfind('.');
    // The name takes ownership of a plain char pointer assigned to it, hence the string_dup()
    // copies.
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
      // The unchecked narrow does not ask the server for its type, so a corbaloc server that is
      // down is still kept and bind() can try it later.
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

// For "a/b/c" this enters or creates context a, then b inside it, and binds the object as c. The
// name must have at least one component, because the last index is length minus one in unsigned
// arithmetic; bind() skips empty names for that reason.
void NamingBinder::bindOne(Server& server, const CosNaming::Name& name, CORBA::Object_ptr object) {
  try {
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_duplicate(server.root);
    for (CORBA::ULong i = 0; i + 1 < name.length(); ++i) {
      CosNaming::Name step;
      step.length(1);
      step[0] = name[i];
      CosNaming::NamingContext_var next;
      try {
        // Creating first and resolving on AlreadyBound leaves no gap between a check and the
        // creation in which another process could add the context.
        next = context->bind_new_context(step);
      } catch (const CosNaming::NamingContext::AlreadyBound&) {
        CORBA::Object_var bound = context->resolve(step);
        next = CosNaming::NamingContext::_narrow(bound);
        if (CORBA::is_nil(next))
          throw std::runtime_error(pathOf(step) + " is bound, but not to a naming context");
      }
      // The timeout belongs to one object reference, so each context reached on the way needs its
      // own.
      omniORB::setClientCallTimeout(next, kNamingCallTimeoutMs);
      context = next;
    }
    CosNaming::Name last;
    last.length(1);
    last[0] = name[name.length() - 1];
    // rebind() replaces an object already bound there, such as one left by a process that ended
    // without unbinding.
    context->rebind(last, object);
  } catch (const CORBA::TRANSIENT& e) {
    // These four exceptions are treated as no answer and end the work on this server. Other CORBA
    // exceptions pass through, and bind() counts them against the one path only.
    throw Unreachable{e._name()};
  } catch (const CORBA::COMM_FAILURE& e) {
    throw Unreachable{e._name()};
  } catch (const CORBA::TIMEOUT& e) {
    throw Unreachable{e._name()};
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    throw Unreachable{e._name()};
  }
}

std::vector<NamingBinder::Binding> NamingBinder::bind(const std::vector<std::string>& paths,
                                                      CORBA::Object_ptr object) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Binding> bound;
  for (std::size_t s = 0; s < m_servers.size(); ++s) {
    Server& server = m_servers[s];
    for (const std::string& path : paths) {
      const CosNaming::Name name = toName(path);
      // A path such as "/" has no parts and gives an empty name.
      if (name.length() == 0) continue;
      try {
        bindOne(server, name, object);
        bound.push_back(Binding{s, name});
        RTM_LOG(m_logger, INFO, "bound " << path << " in the naming service at " << server.address);
      } catch (const Unreachable& e) {
        // The flag outlives this call, so later calls still try the server but do not repeat the
        // warning.
        if (!server.warned)
          RTM_LOG(m_logger, WARN,
                  "naming service at " << server.address << " cannot be reached (" << e.reason
                                       << "); going on without it");
        server.warned = true;
        break;  // the other paths would not get through either
      } catch (const CORBA::Exception& e) {
        RTM_LOG(m_logger, WARN,
                "cannot bind " << path << " in the naming service at " << server.address << ": "
                               << e._name());
      } catch (const std::exception& e) {
        RTM_LOG(m_logger, WARN,
                "cannot bind " << path << " in the naming service at " << server.address << ": "
                               << e.what());
      }
    }
  }
  return bound;
}

// The bindings must come from bind() on this same object, since their server index is used
// unchecked. Only the final name is removed; contexts created on the way to it stay.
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

}  // namespace RTC
