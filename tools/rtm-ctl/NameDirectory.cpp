/*
 * Presents a CORBA naming service as slash-separated paths. parseName and formatName convert
 * between text and CosNaming::Name, and the directory resolves, lists and searches from the root
 * context that its constructor obtains. The naming service's own exceptions for a bad or unbound
 * name become a Failure about that name, while system exceptions end in unreachable, which names
 * the service's address. find goes further than resolvePath: it narrows what it finds to
 * components and insists on exactly one.
 */
#include "NameDirectory.h"

#include <iostream>

namespace rtmctl {

namespace {

// The dot appears only when there is a kind: id "Comp0" with kind "rtc" gives "Comp0.rtc", with an
// empty kind just "Comp0".
std::string partOf(const CosNaming::NameComponent& part) {
  std::string text = part.id.in();
  if (*part.kind.in()) text += std::string(".") + part.kind.in();
  return text;
}

}  // namespace

// Empty parts are dropped, so "/a.x//b.y/" gives the same two components as "a.x/b.y", and ""
// gives a name of length 0, which list() takes to mean the root.
CosNaming::Name parseName(const std::string& path) {
  CosNaming::Name name;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(begin, end - begin);
    if (!part.empty()) {
      // The last dot separates id and kind: "a.b.rtc" becomes id "a.b" and kind "rtc". Without a
      // dot, npos as the length takes the whole part as the id.
      const std::size_t dot = part.rfind('.');
      const CORBA::ULong i = name.length();
      name.length(i + 1);
      // Assigning a const char* makes the name copy the string, so the temporaries may go at the
      // end of the statement.
      name[i].id = part.substr(0, dot).c_str();
      name[i].kind = dot == std::string::npos ? "" : part.substr(dot + 1).c_str();
    }
    begin = end + 1;
  }
  return name;
}

std::string formatName(const CosNaming::Name& name) {
  std::string text;
  for (CORBA::ULong i = 0; i < name.length(); ++i) text += (i ? "/" : "") + partOf(name[i]);
  return text;
}

NameDirectory::NameDirectory(CORBA::ORB_ptr orb, const std::string& address) : m_address(address) {
  // "localhost" becomes "corbaloc::localhost:2809/NameService"; an address that already has a
  // colon is used unchanged.
  const std::string locator = "corbaloc::" + address +
                              (address.find(':') == std::string::npos ? ":2809" : "") +
                              "/NameService";
  try {
    CORBA::Object_var object = orb->string_to_object(locator.c_str());
    m_root = CosNaming::NamingContext::_narrow(object);  // asks the service itself
  } catch (const CORBA::BAD_PARAM&) {
    // BAD_PARAM is itself a SystemException, so its handler has to stand before the general one or
    // a malformed address would be reported as an unreachable service.
    throw Failure("'" + address + "' is not a naming service address (HOST:PORT)");
  } catch (const CORBA::SystemException& e) {
    unreachable(e);
  }
  if (CORBA::is_nil(m_root))
    throw Failure("what answers at " + address + " is not a naming service");
}

// Does not return, and resolvePath and find depend on that: their catch blocks end here without a
// return value.
void NameDirectory::unreachable(const CORBA::SystemException& e) {
  throw Failure("naming service at " + m_address + " cannot be reached (" + e._name() + ")");
}

std::vector<CosNaming::Binding> NameDirectory::bindings(CosNaming::NamingContext_ptr context) {
  std::vector<CosNaming::Binding> all;
  CosNaming::BindingList_var list;
  CosNaming::BindingIterator_var rest;
  // At most 1000 bindings come back in the list and the rest through the iterator, which is nil
  // when there are none. With 1200 bindings, 1000 arrive at once and 200 one by one.
  context->list(1000, list.out(), rest.out());
  for (CORBA::ULong i = 0; i < list->length(); ++i) all.push_back(list[i]);
  if (!CORBA::is_nil(rest)) {
    CosNaming::Binding_var one;
    while (rest->next_one(one.out())) all.push_back(one.in());
    // The iterator is an object in the server; releasing the reference alone would leave it there.
    rest->destroy();
  }
  return all;
}

// Walks depth first, putting a context before its contents. `prefix` is either empty or ends in
// '/', so it can be joined to a name directly.
void NameDirectory::listInto(CosNaming::NamingContext_ptr context, const std::string& prefix,
                             std::vector<std::string>& out) {
  for (const CosNaming::Binding& binding : bindings(context)) {
    const std::string path = prefix + formatName(binding.binding_name);
    if (binding.binding_type == CosNaming::ncontext) {
      out.push_back(path + "/");
      // binding_name is relative to the context being listed, so it is resolved there and not at
      // the root.
      CORBA::Object_var object = context->resolve(binding.binding_name);
      CosNaming::NamingContext_var child = CosNaming::NamingContext::_narrow(object);
      if (!CORBA::is_nil(child)) listInto(child, path + "/", out);
    } else {
      out.push_back(path);
    }
  }
}

std::vector<std::string> NameDirectory::list(const std::string& path) {
  std::vector<std::string> out;
  try {
    const CosNaming::Name name = parseName(path);
    if (name.length() == 0) {
      listInto(m_root, "", out);
      return out;
    }
    CORBA::Object_var object = resolve(name);
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(object);
    // A path that leads to something other than a context is listed as that single entry.
    if (CORBA::is_nil(context))
      out.push_back(formatName(name));
    else
      listInto(context, formatName(name) + "/", out);
  } catch (const CORBA::SystemException& e) {
    unreachable(e);
  }
  return out;
}

// The three naming exceptions end in the one Failure below. System exceptions are left to the
// callers, which turn them into unreachable. The reference returned is the caller's to release.
CORBA::Object_ptr NameDirectory::resolve(const CosNaming::Name& name) {
  try {
    return m_root->resolve(name);
  } catch (const CosNaming::NamingContext::NotFound&) {
  } catch (const CosNaming::NamingContext::CannotProceed&) {
  } catch (const CosNaming::NamingContext::InvalidName&) {
  }
  throw Failure("nothing named " + formatName(name) + " in the naming service at " + m_address);
}

CORBA::Object_ptr NameDirectory::resolvePath(const std::string& path) {
  try {
    return resolve(parseName(path));
  } catch (const CORBA::SystemException& e) {
    unreachable(e);
  }
}

Component NameDirectory::find(const std::string& name) {
  try {
    std::vector<CosNaming::Name> candidates;
    if (name.find('/') != std::string::npos) {
      candidates.push_back(parseName(name));
    } else {
      CosNaming::Name bare = parseName(name);
      // Without a slash there is at most one part, so this rejects a name that is empty.
      if (bare.length() != 1) throw Failure("'" + name + "' is not a component name");
      // "Comp0" is searched as "Comp0.rtc", while a name with a dot keeps the kind it was given.
      if (name.find('.') == std::string::npos) bare[0].kind = "rtc";
      candidates.push_back(bare);
      for (const CosNaming::Binding& binding : bindings(m_root)) {
        if (binding.binding_type != CosNaming::ncontext) continue;
        CosNaming::Name inside = binding.binding_name;
        // A listed binding has a one-part name. Growing it to two keeps the context in front and
        // makes room for the component: "host.host_cxt" becomes "host.host_cxt/Comp0.rtc".
        inside.length(2);
        inside[1] = bare[0];
        candidates.push_back(inside);
      }
    }
    std::vector<Component> found;
    for (const CosNaming::Name& candidate : candidates) {
      CORBA::Object_var object;
      try {
        object = m_root->resolve(candidate);
      } catch (const CosNaming::NamingContext::NotFound&) {
        // Candidates are built from the contexts alone, without checking that the component is
        // there, so a miss is normal and not an error.
        continue;
      } catch (const CosNaming::NamingContext::CannotProceed&) {
        continue;
      } catch (const CosNaming::NamingContext::InvalidName&) {
        throw Failure("'" + name + "' is not a valid name");
      }
      const std::string path = formatName(candidate);
      try {
        // Narrowing may contact the object. Its exceptions are caught within the loop, so a stale
        // binding in one context does not hide a live component in another.
        Component component{path, RTC::RTObject::_narrow(object)};
        if (CORBA::is_nil(component.object)) {
          std::cerr << "rtm-ctl: note: skipping " << path << ": not a component\n";
          continue;
        }
        found.push_back(component);
      } catch (const CORBA::SystemException& e) {
        std::cerr << "rtm-ctl: note: skipping " << path << ": it does not answer (" << e._name()
                  << ")\n";
      }
    }
    if (found.empty())
      throw Failure("no component named " + name + " in the naming service at " + m_address);
    // Counts only what survived the narrowing: a live component and a stale binding of the same
    // name are not a conflict.
    if (found.size() > 1) {
      std::string where;
      for (const Component& c : found) where += (where.empty() ? "" : ", ") + c.path;
      throw Failure(name + " is bound in several places (" + where + "); give the path");
    }
    return found.front();
  } catch (const CORBA::SystemException& e) {
    unreachable(e);
  }
}

const char* stateName(RTC::LifeCycleState state) {
  switch (state) {
    case RTC::CREATED_STATE:
      return "CREATED";
    case RTC::INACTIVE_STATE:
      return "INACTIVE";
    case RTC::ACTIVE_STATE:
      return "ACTIVE";
    case RTC::ERROR_STATE:
      return "ERROR";
  }
  // Reached for a value outside the four states, so the caller gets printable text and not a null
  // pointer.
  return "UNKNOWN";
}

}  // namespace rtmctl
