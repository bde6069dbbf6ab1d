// rtm-ctl's commands on a manager object: load and unload modules, create
// and delete components, and the manager's line in ls -l.
#ifndef RTM_CTL_MANAGERCOMMANDS_H
#define RTM_CTL_MANAGERCOMMANDS_H

#include <ostream>
#include <string>
#include <vector>

#include "NameDirectory.h"

namespace rtmctl {

// True for the verbs below.
bool isManagerCommand(const std::string& verb);
// load MANAGER FILE [INITFUNC], unload MANAGER FILE, create MANAGER
// 'Type?k=v&k=v' (prints the new instance's name on `out`), delete MANAGER INSTANCE.
// MANAGER is a naming path (host.host_cxt/manager.mgr), a name bound as
// NAME.mgr at the top or one context down ("manager"), or a corbaloc:
// address. Throws Failure for what fails.
int runManagerCommand(CORBA::ORB_ptr orb, NameDirectory& directory, const std::string& verb,
                      const std::vector<std::string>& args, std::ostream& out);
// The two columns of ls -l for a binding of kind mgr: "manager" and how
// many components it lists; false for any other binding.
bool managerColumns(CORBA::ORB_ptr orb, NameDirectory& directory, const std::string& path,
                    std::string& kind, std::string& count);

}  // namespace rtmctl

#endif
