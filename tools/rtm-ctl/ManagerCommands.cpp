/*
 * Carries out the verbs load, unload, create and delete as remote calls on an RTM manager, and
 * fills the manager columns of a long listing. Both start in findManager, which turns the user's
 * text into a label and a narrowed reference. The call itself then runs inside onManager, which
 * turns a CORBA system exception into a Failure, while check does the same for a return code other
 * than RTC_OK. No state is kept between commands, so a manager is looked up afresh for the next
 * one.
 */
#include "ManagerCommands.h"

#include <rtm/RTC.h>

#include <iostream>
#include <rtm/idl/Manager.hh>

namespace rtmctl {

namespace {

// The size test has to come first: for a text shorter than the ending, the subtraction would wrap
// around to a huge position.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct ManagerRef {
  std::string label;
  RTM::Manager_var object;
};

// Narrowing may ask the remote object for its type, so a dead process can show up here as a system
// exception, while nil means the reference is of another type. The argument is only borrowed; the
// result belongs to the caller, whose ManagerRef releases it.
RTM::Manager_ptr narrow(CORBA::Object_ptr object, const std::string& label) {
  try {
    RTM::Manager_var manager = RTM::Manager::_narrow(object);
    if (CORBA::is_nil(manager)) throw Failure(label + " is not a manager");
    return manager._retn();
  } catch (const CORBA::SystemException& e) {
    throw Failure(label + " does not answer (" + e._name() + "): its process is gone or hung");
  }
}

ManagerRef findManager(CORBA::ORB_ptr orb, NameDirectory& directory, const std::string& name) {
  // This test comes before the one for '/', because a corbaloc address contains a slash too. A
  // name shorter than nine characters simply compares unequal.
  if (name.compare(0, 9, "corbaloc:") == 0) {
    CORBA::Object_var object;
    try {
      object = orb->string_to_object(name.c_str());
    } catch (const CORBA::SystemException&) {
      throw Failure("'" + name + "' is not a corbaloc address (corbaloc::HOST:PORT/manager)");
    }
    return ManagerRef{name, narrow(object, name)};
  }
  if (name.find('/') != std::string::npos) {
    CORBA::Object_var object = directory.resolvePath(name);
    return ManagerRef{name, narrow(object, name)};
  }
  // A bare name: NAME.mgr at the top or one context down.
  const std::string leaf = name.find('.') == std::string::npos ? name + ".mgr" : name;
  std::vector<std::string> found;
  for (const std::string& path : directory.list("")) {
    if (path.back() == '/') continue;
    const std::size_t slash = path.find('/');
    // For "manager" the leaf is "manager.mgr": it matches "manager.mgr" and
    // "host.host_cxt/manager.mgr", but not "a.x/b.y/manager.mgr", which has a second slash.
    if (path == leaf ||
        (slash != std::string::npos && path.find('/', slash + 1) == std::string::npos &&
         path.substr(slash + 1) == leaf))
      found.push_back(path);
  }
  if (found.empty())
    throw Failure("no manager named " + name + " in the naming service at " + directory.address() +
                  " (only a master is bound; a slave is reached through corbaloc)");
  if (found.size() > 1) {
    std::string where;
    for (const std::string& path : found) where += (where.empty() ? "" : ", ") + path;
    throw Failure(name + " is bound in several places (" + where + "); give the path");
  }
  // From here on the full path found is the label, so messages show where the manager is bound and
  // not just what the user typed.
  CORBA::Object_var object = directory.resolvePath(found.front());
  return ManagerRef{found.front(), narrow(object, found.front())};
}

// The remote call must happen inside `body`, or its exceptions escape the translation. The result
// passes through unchanged, so a returned object or list still has to be taken into a _var by the
// caller.
template <class Call>
auto onManager(const ManagerRef& manager, Call&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const CORBA::SystemException& e) {
    throw Failure(manager.label + " does not answer (" + e._name() +
                  "): its process is gone or hung");
  }
}

void check(const ManagerRef& manager, RTC::ReturnCode_t code, const std::string& what) {
  if (code != RTC::RTC_OK)
    throw Failure("cannot " + what + ": " + RTC::toString(code) + " (the log of " + manager.label +
                  "'s process says why)");
}

}  // namespace

bool isManagerCommand(const std::string& verb) {
  return verb == "load" || verb == "unload" || verb == "create" || verb == "delete";
}

// Needs at least two arguments, since at() throws std::out_of_range otherwise. A verb other than
// load, unload or delete is handled as create, so callers ask isManagerCommand first.
int runManagerCommand(CORBA::ORB_ptr orb, NameDirectory& directory, const std::string& verb,
                      const std::vector<std::string>& args, std::ostream& out) {
  const ManagerRef manager = findManager(orb, directory, args.at(0));
  const std::string& what = args.at(1);
  if (verb == "load") {
    const std::string initfunc = args.size() > 2 ? args[2] : "";
    check(manager,
          onManager(manager,
                    [&] { return manager.object->load_module(what.c_str(), initfunc.c_str()); }),
          "load " + what + " into " + manager.label);
  } else if (verb == "unload") {
    check(manager, onManager(manager, [&] { return manager.object->unload_module(what.c_str()); }),
          "unload " + what + " from " + manager.label);
  } else if (verb == "delete") {
    check(manager,
          onManager(manager, [&] { return manager.object->delete_component(what.c_str()); }),
          "delete " + what + " in " + manager.label);
  } else {
    RTC::RTObject_var created =
        onManager(manager, [&] { return manager.object->create_component(what.c_str()); });
    // create_component has no return code to give to check(); a nil reference is how it reports
    // failure.
    if (CORBA::is_nil(created))
      throw Failure(manager.label + " made no component of '" + what +
                    "' (the log of its process says why)");
    try {
      // The instance name is asked of the new component itself. This is a separate remote call on
      // another object, so its failure is reported as the component's and not the manager's.
      RTC::ComponentProfile_var profile = created->get_component_profile();
      out << profile->instance_name.in() << "\n";
    } catch (const CORBA::SystemException& e) {
      throw Failure("the new component does not answer (" + std::string(e._name()) + ")");
    }
  }
  return 0;
}

bool managerColumns(CORBA::ORB_ptr orb, NameDirectory& directory, const std::string& path,
                    std::string& kind, std::string& count) {
  if (!endsWith(path, ".mgr")) return false;
  kind = "manager";
  // Stays as it is when the manager cannot be reached: the Failure is swallowed below, so one dead
  // manager does not stop the listing, and the count is written only after the call has succeeded.
  count = "-";
  try {
    const ManagerRef manager = findManager(orb, directory, path);
    RTC::RTCList_var components =
        onManager(manager, [&] { return manager.object->get_components(); });
    count = std::to_string(components->length()) + " rtcs";
  } catch (const Failure&) {
  }
  return true;
}

}  // namespace rtmctl
