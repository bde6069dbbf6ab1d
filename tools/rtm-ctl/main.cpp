// rtm-ctl: looks at and drives the components of running processes through
// the naming service, with the component model's own interfaces only (so it
// works the same with any component that speaks them): lists the naming
// tree, shows ports, connects and disconnects ports across processes,
// changes life-cycle states and configuration parameters, ends components.
// One line on standard error and a non-zero exit status for anything that
// fails. `batch` runs many commands in one process (one ORB start, one
// look-up of the naming service per line), lines side by side if asked.
//
// Each command is one function; they share the helpers that find a
// component, a port and a component's execution context.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ExitCodes.h>
#include <Suggestion.h>
#include <coil/Properties.h>
#include <rtm/PortBase.h>
#include <rtm/RTC.h>

#include "BatchScript.h"
#include "ConfigItems.h"
#include "ManagerCommands.h"
#include "NameDirectory.h"
#include "NameValueList.h"
#include "SampleText.h"
#include "Watch.h"

using rtmctl::Component;
using rtmctl::Failure;
using rtmctl::NameDirectory;

namespace {

using rtmctl::append;
using rtmctl::property;
using rtmctl::stateName;

const char* const kUsage =
    "usage: rtm-ctl [-n HOST:PORT] [-t SECONDS] COMMAND [ARGS]\n"
    "  ls [-l] [PATH]                   the naming tree, or the part under PATH; -l adds\n"
    "                                   each component's state and its context's rate,\n"
    "                                   and each manager's count of components\n"
    "  ports NAME                       ports: direction, data type, connections and\n"
    "                                   the peer of each (in process ones too)\n"
    "  connect [--force] PORT PORT [K=V...]\n"
    "                                   connect an out-port and an in-port (either order;\n"
    "                                   the first one given makes the connection);\n"
    "                                   K=V as in preconnect: subscription_type=new,\n"
    "                                   dataflow_type=pull, buffer.length=16,\n"
    "                                   call_timeout=0.1 ...; ports\n"
    "                                   already connected stay as they are (their\n"
    "                                   connection's id is printed) unless --force;\n"
    "                                   two service ports whose interfaces pair up\n"
    "                                   (same names, one provided, one required), K=V\n"
    "                                   as given (port.connection.strictness=strict)\n"
    "  disconnect PORT PORT             remove the connections between two ports\n"
    "  disconnect PORT ID               remove one connection, by the id that connect\n"
    "                                   printed and ports lists (from either end)\n"
    "  activate NAME | deactivate NAME | reset NAME\n"
    "                                   change the life-cycle state; waits until it changed\n"
    "  state NAME                       CREATED, INACTIVE, ACTIVE or ERROR\n"
    "  wait NAME... [--timeout S]       until each NAME is bound and answers (the naming\n"
    "                                   service asked every 10 ms; default 60 s)\n"
    "  conf NAME [PARAM [VALUE]]        list, read or set parameters of the active set\n"
    "  exit NAME                        end the component (its process ends with its last)\n"
    "  load MANAGER FILE [INITFUNC]     load a module of the manager's load path\n"
    "  unload MANAGER FILE              take a module off the manager's loaded list\n"
    "  create MANAGER 'TYPE?K=V&K=V'    create a component (K=V: instance_name, component\n"
    "                                   properties); prints its instance name\n"
    "  delete MANAGER INSTANCE          end one component of the manager\n"
    "  print PORT [--rate HZ] [--count N]\n"
    "                                   the samples of an out-port, one line each: time\n"
    "                                   stamp and values, each named (data[0]; the arm's\n"
    "                                   q and u by joint: data[1M1]); the newest sample\n"
    "                                   HZ times a second (default 10); N lines, else\n"
    "                                   until Ctrl-C\n"
    "  hz PORT [--window N] [--count N]  the rate an out-port sends at, once a second: over\n"
    "                                   the last N samples (default 1000), with the\n"
    "                                   shortest, longest and spread of the intervals\n"
    "  batch FILE                       the commands of FILE (- : standard input), one\n"
    "                                   line after the other: words split at blanks,\n"
    "                                   ';' between a line's commands, which stop at the\n"
    "                                   first that fails; a line ending in '&' runs beside\n"
    "                                   the next ones. Every line is checked first; a\n"
    "                                   failing line (not one ending in '&') ends the\n"
    "                                   batch, once the lines beside it are done; the\n"
    "                                   status is the worst line's. No print, hz or batch\n"
    "                                   in it\n"
    "print and hz connect to the port for as long as they run, and remove the\n"
    "connection when they end.\n"
    "NAME is a path in the naming service (myhost.host_cxt/Pelorine0.rtc) or an\n"
    "instance name (Pelorine0), looked up at the top and in every context there.\n"
    "PORT is NAME.port (or PATH:port).\n"
    "MANAGER is a path (myhost.host_cxt/manager.mgr), a name bound as NAME.mgr (manager),\n"
    "or corbaloc::HOST:PORT/manager.\n"
    "-n: the naming service (default $RTM_NAMESERVER, else 127.0.0.1:2809).\n"
    "-t: the longest a call to a component may take (default 5 s).\n"
    "exit status:\n"
    "  0  the command did what it says (print and hz: until their count, or Ctrl-C)\n"
    "  1  it failed: a name not found, a call refused or unanswered, a watch lost\n"
    "  2  a wrong command, option or argument\n";

// A command line of the wrong shape (status 2). The usage text follows the message when the
// command ran alone, but not for a line of a batch.
struct Usage {
  std::string what;
};

// A wrong word or value: one line, no usage (status 2).
struct BadArgument {
  std::string what;
};

// The words accepted before the ORB starts, and the source of suggestions for mistyped ones. A new
// command needs an entry here, in checkArgumentCount and in the table of Ctl::run; batch is only
// here because main handles it itself.
const std::vector<std::string> kCommands = {
    "ls",   "ports", "connect", "disconnect", "activate", "deactivate", "reset",  "state", "conf",
    "exit", "print", "hz",      "load",       "unload",   "create",     "delete", "wait",  "batch"};

// Each command's least and most arguments (batch's are main's business).
void checkArgumentCount(const std::vector<std::string>& args) {
  // Options and their values count as arguments: print's five are PORT, --rate, HZ, --count and N.
  // Commands with options check the finer rules themselves.
  static const std::map<std::string, std::pair<std::size_t, std::size_t>> counts = {
      {"ls", {0, 2}},       {"ports", {1, 1}},      {"connect", {2, 64}}, {"disconnect", {2, 2}},
      {"activate", {1, 1}}, {"deactivate", {1, 1}}, {"reset", {1, 1}},    {"state", {1, 1}},
      {"conf", {1, 3}},     {"exit", {1, 1}},       {"print", {1, 5}},    {"hz", {1, 5}},
      {"load", {2, 3}},     {"unload", {2, 2}},     {"create", {2, 2}},   {"delete", {2, 2}},
      {"wait", {1, 4096}}};
  const auto it = counts.find(args[0]);
  const std::size_t given = args.size() - 1;
  if (it == counts.end() || given < it->second.first || given > it->second.second)
    throw Usage{"unknown command or wrong number of arguments: " + args[0]};
}

const char* codeName(RTC::ReturnCode_t code) { return RTC::toString(code); }

// "Pelorine0.u" -> "u": port names carry their component's instance name.
std::string shortName(const std::string& full) {
  // Splits at the first dot; a name without one comes back unchanged.
  const std::size_t dot = full.find('.');
  return dot == std::string::npos ? full : full.substr(dot + 1);
}

// "NAME.port" (split at the last '.') or "PATH:port".
struct PortRef {
  std::string component;
  std::string port;
  std::string text;
};

PortRef parsePortRef(const std::string& text) {
  // A colon wins over a dot because a path has dots of its own: "myhost.host_cxt/Pelorine0.rtc:u"
  // gives port "u" of that path, and "Pelorine0.u" falls back to the last dot. An empty half, as
  // in ".u" or "Pelorine0.", is refused below.
  std::size_t at = text.rfind(':');
  if (at == std::string::npos) at = text.rfind('.');
  if (at == std::string::npos || at == 0 || at + 1 == text.size())
    throw Usage{"'" + text + "' is not NAME.PORT"};
  return PortRef{text.substr(0, at), text.substr(at + 1), text};
}

// A port as it was when portsOf asked for it: `profile` is a snapshot, so connections made or
// removed later do not show in it.
struct Port {
  Component component;
  RTC::PortService_var service;
  RTC::PortProfile_var profile;
  std::string label;  // as the user wrote it

  bool isIn() const { return property(profile->properties, "port.port_type") == "DataInPort"; }
  bool isOut() const { return property(profile->properties, "port.port_type") == "DataOutPort"; }
  bool isService() const { return property(profile->properties, "port.port_type") == "CorbaPort"; }
  std::string dataType() const { return property(profile->properties, "dataport.data_type"); }
  // The data type in full, from the sample an out-port shows in its
  // profile; nil when it shows none.
  CORBA::TypeCode_ptr typeCode() const {
    // The reference returned by type() belongs to the caller, who has to release it; watch keeps
    // it in a _var.
    for (CORBA::ULong i = 0; i < profile->properties.length(); ++i)
      if (std::string(profile->properties[i].name.in()) == "dataport.data_value")
        return profile->properties[i].value.type();
    return CORBA::TypeCode::_nil();
  }
};

// Runs commands against one naming service; a batch line uses one Ctl for all its commands, and
// lines that run side by side do not share one. Commands return a status or throw Usage,
// BadArgument or Failure, which reported turns into a message and an exit status.
class Ctl {
 public:
  // A command's output goes to `out` (a batch keeps each line's apart).
  Ctl(CORBA::ORB_ptr orb, const std::string& nameServer, double timeout,
      const std::string& listenOn, std::ostream& out)
      : m_orb(CORBA::ORB::_duplicate(orb)),
        m_directory(orb, nameServer),
        m_timeout(timeout),
        m_listenOn(listenOn),
        m_out(out) {}

  int run(const std::vector<std::string>& args) {
    using Args = const std::vector<std::string>&;
    const std::map<std::string, std::function<int(Args)>> commands = {
        {"ls", [&](Args a) { return ls(a); }},
        {"ports", [&](Args a) { return ports(a[0]); }},
        {"connect", [&](Args a) { return connect(a); }},
        {"disconnect", [&](Args a) { return disconnect(a[0], a[1]); }},
        {"activate", [&](Args a) { return changeState("activate", a[0]); }},
        {"deactivate", [&](Args a) { return changeState("deactivate", a[0]); }},
        {"reset", [&](Args a) { return changeState("reset", a[0]); }},
        {"state", [&](Args a) { return state(a[0]); }},
        {"wait", [&](Args a) { return waitFor(a); }},
        {"conf", [&](Args a) { return conf(a); }},
        {"exit", [&](Args a) { return exitComponent(a[0]); }},
        {"print", [&](Args a) { return watch("print", a); }},
        {"hz", [&](Args a) { return watch("hz", a); }},
        {"load", [&](Args a) { return manager("load", a); }},
        {"unload", [&](Args a) { return manager("unload", a); }},
        {"create", [&](Args a) { return manager("create", a); }},
        {"delete", [&](Args a) { return manager("delete", a); }},
    };
    // Has to come before the look-up: the entries above index a[0] and a[1] without a check of
    // their own.
    checkArgumentCount(args);
    const auto it = commands.find(args[0]);
    if (it == commands.end())
      throw Usage{"unknown command or wrong number of arguments: " + args[0]};
    // The command word is dropped here, so a[0] in the table is the first argument.
    return it->second(std::vector<std::string>(args.begin() + 1, args.end()));
  }

 private:
  // --- shared helpers ----------------------------------------------------------

  // Calls on a component: a system exception means its process is gone or hung.
  template <class Call>
  auto call(const std::string& what, Call&& body) -> decltype(body()) {
    // Only system exceptions become a Failure. User exceptions such as NotAvailable pass through
    // untouched, and conf relies on that to give their reasons.
    try {
      return body();
    } catch (const CORBA::SystemException& e) {
      throw Failure(what + " does not answer (" + e._name() + "): its process is gone or hung");
    }
  }

  Component component(const std::string& name) { return m_directory.find(name); }

  std::vector<Port> portsOf(const Component& c) {
    // The whole loop is inside one call() because every get_port_profile is a remote call that can
    // fail like the first.
    return call(c.path, [&] {
      std::vector<Port> ports;
      RTC::PortServiceList_var list = c.object->get_ports();
      for (CORBA::ULong i = 0; i < list->length(); ++i) {
        // The list releases its references when it goes, so the port takes one of its own; the
        // profile returned by the call is owned by the _var it lands in.
        Port port{c, RTC::PortService::_duplicate(list[i]), list[i]->get_port_profile(), ""};
        ports.push_back(port);
      }
      return ports;
    });
  }

  // The port, or a failure naming the ports there are.
  Port port(const std::string& text) {
    const PortRef ref = parsePortRef(text);
    const Component c = component(ref.component);
    std::string known;
    for (Port& p : portsOf(c)) {
      const std::string name = shortName(p.profile->name.in());
      if (name == ref.port) {
        p.label = text;
        return p;
      }
      // Collected on the way so that a miss can name what the component does have, without asking
      // again.
      known += (known.empty() ? "" : ", ") + name;
    }
    throw Failure(c.path + " has no port " + ref.port +
                  " (ports: " + (known.empty() ? "none" : known) + ")");
  }

  // The component's own execution context: the first it owns.
  RTC::ExecutionContext_ptr context(const Component& c) {
    RTC::ExecutionContextList_var owned =
        call(c.path, [&] { return c.object->get_owned_contexts(); });
    if (owned->length() == 0 || CORBA::is_nil(owned[0]))
      throw Failure(c.path + " has no execution context");
    // `owned` releases its references on return, so the caller gets a duplicate and has to release
    // it, which the callers do by holding it in a _var.
    return RTC::ExecutionContext::_duplicate(owned[0]);
  }

  RTC::LifeCycleState stateOf(const Component& c, RTC::ExecutionContext_ptr ec) {
    return call(c.path, [&] { return ec->get_component_state(c.object); });
  }

  // The names of a connector's ports other than `self`; a connection made
  // in process by the configuration says so.
  std::string peersOf(const RTC::ConnectorProfile& connector, RTC::PortService_ptr self) {
    std::string peers;
    for (CORBA::ULong i = 0; i < connector.ports.length(); ++i) {
      if (CORBA::is_nil(connector.ports[i]) || connector.ports[i]->_is_equivalent(self)) continue;
      std::string name = "(gone)";
      // A peer whose process has died still takes its place in the list, as "(gone)". The
      // exception is caught here so that one dead peer does not fail the listing of a live
      // component.
      try {
        RTC::PortProfile_var profile = connector.ports[i]->get_port_profile();
        name = profile->name.in();
      } catch (const CORBA::SystemException&) {
      }
      peers += (peers.empty() ? "" : ", ") + name;
    }
    const std::string label = connector.name.in();
    // With no peer listed in the connector, a name such as "in process to Pelorine0.u" gives
    // "Pelorine0.u (in process)"; where peers are listed, their own names are kept and only the
    // remark is added.
    for (const char* prefix : {"in process to ", "in process from "}) {
      if (label.compare(0, std::strlen(prefix), prefix) != 0) continue;
      // A peer that other processes cannot reach is known by name only.
      if (peers.empty()) peers = label.substr(std::strlen(prefix));
      return peers + " (in process)";
    }
    return peers.empty() ? "(none)" : peers;
  }

  // The connectors of `port` that also hold `other`.
  static std::vector<std::string> connectorsBetween(const Port& port, const Port& other) {
    // Works on the profile `port` already holds. References are compared with _is_equivalent
    // because two references to one object need not be equal pointers.
    std::vector<std::string> ids;
    const RTC::ConnectorProfileList& connectors = port.profile->connector_profiles;
    for (CORBA::ULong i = 0; i < connectors.length(); ++i)
      for (CORBA::ULong k = 0; k < connectors[i].ports.length(); ++k)
        if (!CORBA::is_nil(connectors[i].ports[k]) &&
            connectors[i].ports[k]->_is_equivalent(other.service))
          ids.push_back(connectors[i].connector_id.in());
    return ids;
  }

  // --- commands ------------------------------------------------------------------

  int ls(const std::vector<std::string>& args) {
    bool longForm = false;
    std::string path;
    // -l may stand before or after the path. A second path, or any other word that starts with a
    // dash, is refused.
    for (const std::string& arg : args) {
      if (arg == "-l")
        longForm = true;
      else if (path.empty() && arg.compare(0, 1, "-") != 0)
        path = arg;
      else
        throw Usage{"ls takes [-l] [PATH], not '" + arg + "'"};
    }
    for (const std::string& line : m_directory.list(path)) {
      m_out << (longForm ? details(line) : line) << "\n";
    }
    return 0;
  }

  // "STATE  RATE  PATH": a component's state on its own execution context
  // and that context's rate; blanks for a context, "-" for a binding that
  // is no component or does not answer; "manager" and the number of
  // components it lists for a manager.
  std::string details(const std::string& path) {
    std::string state, rate;
    // managerColumns fills both columns itself when it returns true, so nothing is left to do in
    // that branch. A path that ends in '/' is a context and keeps both columns blank.
    if (rtmctl::managerColumns(m_orb, m_directory, path, state, rate)) {
    } else if (path.empty() || path.back() != '/') {
      // Set before the try, so a failure leaves the dashes standing. A component that tells its
      // state but not its rate keeps the state and shows "-" for the rate.
      state = rate = "-";
      try {
        const Component c = component(path);
        RTC::ExecutionContext_var ec = context(c);
        state = stateName(stateOf(c, ec));
        char text[32];
        std::snprintf(text, sizeof text, "%g Hz", call(c.path, [&] { return ec->get_rate(); }));
        rate = text;
      } catch (const Failure&) {
      }
    }
    char line[64];
    // The state is padded to 9 characters and the rate right-aligned in 11, with two blanks after
    // it, so paths start in column 23 as long as both fit.
    std::snprintf(line, sizeof line, "%-9s%11s  ", state.c_str(), rate.c_str());
    return line + path;
  }

  // "name:type(provided), name:type(required)" of a service port.
  static std::string interfacesOf(const Port& port) {
    std::string text;
    const RTC::PortInterfaceProfileList& interfaces = port.profile->interfaces;
    for (CORBA::ULong i = 0; i < interfaces.length(); ++i)
      text += std::string(i ? ", " : "") + interfaces[i].instance_name.in() + ":" +
              interfaces[i].type_name.in() +
              (interfaces[i].polarity == RTC::PROVIDED ? "(provided)" : "(required)");
    return text.empty() ? "(no interfaces)" : text;
  }

  int ports(const std::string& name) {
    const Component c = component(name);
    // The runtime's counts of refused samples, kept in the component's
    // status (not in the ports' profiles, which tools compare with the
    // middleware's); none from another implementation.
    SDOPackage::NVList_var status;
    try {
      status = c.object->get_status_list();
    } catch (const CORBA::Exception&) {
      // An empty list rather than nil, since it is read below for each in-port; a count that is
      // missing from it shows as "rejected=?".
      status = new SDOPackage::NVList;
    }
    // Aligned columns: a port's name, direction, type, counts; under it
    // each connection's id and peer.
    struct Row {
      std::vector<std::string> cells;
      // Connector rows are indented and aligned among themselves, apart from the port rows.
      bool connector;
    };
    std::vector<Row> rows;
    for (const Port& p : portsOf(c)) {
      const std::string name = shortName(p.profile->name.in());
      const RTC::ConnectorProfileList& connectors = p.profile->connector_profiles;
      const std::string count = "connections=" + std::to_string(connectors.length());
      const char* arrow = "<> ";
      if (p.isService()) {
        rows.push_back(Row{{name, "service", interfacesOf(p), count}, false});
      } else {
        const bool in = p.isIn();
        arrow = in ? "<- " : "-> ";
        Row row{{name, in ? "in" : p.isOut() ? "out" : "?", p.dataType(), count}, false};
        if (in) {
          const std::string rejected = property(status.in(), name + ".rejected_samples");
          row.cells.push_back("rejected=" + (rejected.empty() ? "?" : rejected));
        }
        rows.push_back(row);
      }
      for (CORBA::ULong i = 0; i < connectors.length(); ++i)
        rows.push_back(
            Row{{connectors[i].connector_id.in(),
                 arrow + call(c.path, [&] { return peersOf(connectors[i], p.service); })},
                true});
    }
    // Every row is collected before the first is printed, because a column is as wide as its
    // widest cell in the whole listing.
    std::vector<std::size_t> widths;
    std::size_t idWidth = 0;
    for (const Row& row : rows) {
      if (row.connector) {
        idWidth = std::max(idWidth, row.cells[0].size());
        continue;
      }
      // Rows differ in length, an in-port's having a fifth cell for the rejected samples, so the
      // list of widths grows to the longest row.
      widths.resize(std::max(widths.size(), row.cells.size()));
      for (std::size_t i = 0; i < row.cells.size(); ++i)
        widths[i] = std::max(widths[i], row.cells[i].size());
    }
    for (const Row& row : rows) {
      std::string line = row.connector ? "        " : "";
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const std::size_t width = row.connector ? (i == 0 ? idWidth : 0) : widths[i];
        line += row.cells[i];
        // The subtraction is unsigned and needs width >= size. That holds because widths are
        // maxima and the last cell, where a connector's width is given as 0, is not padded. With
        // width 7, "in" gets 7 - 2 + 2 = 7 blanks, which puts the next cell at offset 9.
        if (i + 1 < row.cells.size()) line += std::string(width - row.cells[i].size() + 2, ' ');
      }
      m_out << line << "\n";
    }
    return 0;
  }

  // Names the connection after its two ports, makes it from the first and
  // prints its id.
  int connectWith(RTC::ConnectorProfile& profile, const Port& first, const Port& second,
                  const std::string& what) {
    profile.name =
        (shortName(first.profile->name.in()) + "_" + shortName(second.profile->name.in())).c_str();
    // Sent empty so that the id is chosen on the ports' side. connect takes the profile in and
    // out, and the id printed below is the one that came back in it.
    profile.connector_id = "";
    profile.ports.length(2);
    // The sequence releases its elements when it goes, so it is given duplicates and not the
    // references the Port objects own.
    profile.ports[0] = RTC::PortService::_duplicate(first.service);
    profile.ports[1] = RTC::PortService::_duplicate(second.service);
    const RTC::ReturnCode_t code =
        call(first.component.path, [&] { return first.service->connect(profile); });
    if (code != RTC::RTC_OK)
      throw Failure(what + ": " + codeName(code) + " (the log of " + first.component.path +
                    "'s process says why)");
    m_out << profile.connector_id.in() << "\n";
    return 0;
  }

  // Taken by value because --force is removed from it, wherever it stands, before the ports are
  // read by position.
  int connect(std::vector<std::string> args) {
    const auto forced = std::find(args.begin(), args.end(), "--force");
    const bool force = forced != args.end();
    if (force) args.erase(forced);
    // Needed although the number of arguments was checked before: "connect --force PORT" has two
    // words and passed, but only one of them is a port.
    if (args.size() < 2) throw Usage{"connect needs two ports"};
    const std::string what = "cannot connect " + args[0] + " and " + args[1];
    const Port first = port(args[0]), second = port(args[1]);
    // One service port is enough to go there; connectServices refuses the mixed pair with its own
    // message.
    if (first.isService() || second.isService()) return connectServices(first, second, args, force);
    RTC::ConnectorProfile profile;
    for (std::size_t i = 2; i < args.size(); ++i) {
      const std::string& option = args[i];
      const std::size_t eq = option.find('=');
      if (eq == std::string::npos || eq == 0)
        throw Usage{"option '" + option + "' is not KEY=VALUE"};
      std::string key = option.substr(0, eq);
      // Keys are accepted with or without the prefix and stored with it: "buffer.length=16" and
      // "dataport.buffer.length=16" both become "dataport.buffer.length". The list of known
      // options is compared without it.
      if (key.compare(0, 9, "dataport.") == 0) key = key.substr(9);
      // A misspelt key would be ignored by the port: the connection would
      // not be the one asked for.
      static const std::vector<std::string> known = RTC::dataConnectionOptions();
      if (std::find(known.begin(), known.end(), key) == known.end())
        throw BadArgument{"connect: unknown connection option " + key +
                          armsuggest::didYouMean(key, known)};
      key = "dataport." + key;
      // Only the first '=' splits, so a value may contain more of them.
      append(profile.properties, key, option.substr(eq + 1));
    }
    checkOptions(what, profile.properties);
    // Passes only for one in-port and one out-port. A port that is neither gives the same answer
    // as its partner to one of the two questions and is refused too.
    if (first.isIn() == second.isIn() || first.isOut() == second.isOut())
      throw Failure(what + ": they are both " + (first.isIn() ? "in-ports" : "out-ports"));
    if (first.dataType() != second.dataType())
      throw Failure(what + ": data types differ: " + args[0] + " carries " + first.dataType() +
                    ", " + args[1] + " carries " + second.dataType());
    // A second connection would deliver every sample twice.
    const std::vector<std::string> existing = connectorsBetween(first, second);
    // Repeating a connect therefore succeeds: the note goes to standard error, while standard
    // output carries an id just as after a new connection, so a script can read it either way.
    if (!existing.empty() && !force) {
      std::cerr << "rtm-ctl: " << args[0] << " and " << args[1] << " are already connected ("
                << existing.front() << "); nothing added (--force adds another connection)\n";
      m_out << existing.front() << "\n";
      return 0;
    }
    const std::pair<const char*, std::string> defaults[] = {
        {"dataport.dataflow_type", "push"},
        {"dataport.interface_type", "corba_cdr"},
        {"dataport.subscription_type", "flush"},
        {"dataport.data_type", first.dataType()}};
    // A default fills in only what was not given: with dataflow_type=pull on the command line,
    // "push" is not added.
    for (const auto& d : defaults)
      if (property(profile.properties, d.first).empty())
        append(profile.properties, d.first, d.second);
    return connectWith(profile, first, second, what);
  }

  // Two service ports: each interface of the first needs one of the same
  // name and the other polarity on the second (their types are the ports'
  // business). The options go as given.
  int connectServices(const Port& first, const Port& second, const std::vector<std::string>& args,
                      bool force) {
    const std::string what = "cannot connect " + args[0] + " and " + args[1];
    if (!first.isService() || !second.isService())
      throw Failure(what + ": " + (first.isService() ? args[1] : args[0]) +
                    " is a data port, the other a service port");
    const RTC::PortInterfaceProfileList& mine = first.profile->interfaces;
    const RTC::PortInterfaceProfileList& theirs = second.profile->interfaces;
    // The loop below runs over the first port's interfaces and would accept a port that has none,
    // whatever the second offers. Two ports that both have none are let through.
    if (mine.length() == 0 && theirs.length() != 0)
      throw Failure(what + ": their interfaces do not match (" + interfacesOf(first) + " and " +
                    interfacesOf(second) + ")");
    for (CORBA::ULong i = 0; i < mine.length(); ++i) {
      // `named` only chooses the wording of the failure. `paired` is collected over all interfaces
      // of that name, so a port that has one name in both polarities still pairs with either.
      bool named = false, paired = false;
      for (CORBA::ULong k = 0; k < theirs.length(); ++k) {
        if (std::strcmp(mine[i].instance_name, theirs[k].instance_name) != 0) continue;
        named = true;
        paired = paired || mine[i].polarity != theirs[k].polarity;
      }
      if (!named || !paired)
        throw Failure(what + ": their interfaces do not " + (named ? "pair up" : "match") + " (" +
                      interfacesOf(first) + " and " + interfacesOf(second) + ")");
    }
    const std::vector<std::string> existing = connectorsBetween(first, second);
    if (!existing.empty() && !force) {
      std::cerr << "rtm-ctl: " << args[0] << " and " << args[1] << " are already connected ("
                << existing.front() << "); nothing added (--force adds another connection)\n";
      m_out << existing.front() << "\n";
      return 0;
    }
    RTC::ConnectorProfile profile;
    for (std::size_t i = 2; i < args.size(); ++i) {
      // Unlike connect, keys are neither prefixed nor compared with a list of known options.
      const std::size_t eq = args[i].find('=');
      if (eq == std::string::npos || eq == 0)
        throw Usage{"option '" + args[i] + "' is not KEY=VALUE"};
      append(profile.properties, args[i].substr(0, eq), args[i].substr(eq + 1));
    }
    // Added only where the options did not set a port type themselves.
    if (property(profile.properties, "port.port_type").empty())
      append(profile.properties, "port.port_type", "CorbaPort");
    return connectWith(profile, first, second, what);
  }

  // What the ports would refuse with only a return code, said here first.
  static void checkOptions(const std::string& what, const SDOPackage::NVList& options) {
    // The options are copied into Properties because that is the form in which parseBufferPolicy
    // reads them.
    coil::Properties properties;
    for (CORBA::ULong i = 0; i < options.length(); ++i)
      properties.setProperty(options[i].name.in(), property(options, options[i].name.in()));
    RTC::BufferPolicy policy;
    std::string error;
    if (!RTC::parseBufferPolicy(properties, policy, error)) throw Failure(what + ": " + error);
    const std::string timeout = properties.getProperty("dataport.call_timeout");
    char* end = nullptr;
    const double seconds = std::strtod(timeout.c_str(), &end);
    // No timeout given is fine, and so is 0. Text left over after the number, as in "0.1s", is
    // refused, and !(seconds >= 0) refuses NaN along with negatives.
    if (!timeout.empty() && (end == timeout.c_str() || *end || !(seconds >= 0)))
      throw Failure(what + ": call_timeout must be a number of seconds, not '" + timeout + "'");
  }

  int disconnect(const std::string& first, const std::string& second) {
    const Port a = port(first);
    const RTC::ConnectorProfileList& connectors = a.profile->connector_profiles;
    std::vector<std::string> ids;
    std::string known;
    for (CORBA::ULong i = 0; i < connectors.length(); ++i) {
      // An id is tried before a port name and has to match in full.
      if (second == connectors[i].connector_id.in()) ids.push_back(second);
      known += (known.empty() ? "" : ", ") + std::string(connectors[i].connector_id.in());
    }
    // A port reference always has a '.' or a ':', so a word without either can only have been
    // meant as an id, and the failure lists the ids there are.
    if (ids.empty() && second.find_first_of(".:") == std::string::npos)
      throw Failure(first + " has no connector " + second +
                    " (connectors: " + (known.empty() ? "none" : known) + ")");
    if (ids.empty()) {
      ids = connectorsBetween(a, port(second));
      if (ids.empty()) throw Failure(first + " and " + second + " are not connected");
    }
    // Holds one id, or every connection between the two ports. The first refusal ends the loop,
    // and connections removed before it stay removed.
    for (const std::string& id : ids) {
      const RTC::ReturnCode_t code =
          call(a.component.path, [&] { return a.service->disconnect(id.c_str()); });
      if (code != RTC::RTC_OK)
        throw Failure("cannot disconnect " + id + " of " + first + ": " + codeName(code));
    }
    return 0;
  }

  int changeState(const std::string& command, const std::string& name) {
    const Component c = component(name);
    RTC::ExecutionContext_var ec = context(c);
    // All three requests return the same kind of code. Whatever is not activate or deactivate is a
    // reset, so a further command would need its own test here.
    const RTC::ReturnCode_t code = call(c.path, [&] {
      if (command == "activate") return ec->activate_component(c.object);
      if (command == "deactivate") return ec->deactivate_component(c.object);
      return ec->reset_component(c.object);
    });
    if (code != RTC::RTC_OK)
      throw Failure("cannot " + command + " " + c.path + ": " + codeName(code) + " (it is " +
                    stateName(stateOf(c, ec)) + ")");
    // The request takes effect at the execution context's next period.
    const RTC::LifeCycleState wanted =
        command == "activate" ? RTC::ACTIVE_STATE : RTC::INACTIVE_STATE;
    // The limit given with -t does double duty: it bounds each remote call, set once in main, and
    // here the whole wait for the new state.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(m_timeout);
    for (;;) {
      // The state is read before the deadline is looked at, so even a very short limit gets one
      // answer.
      const RTC::LifeCycleState now = stateOf(c, ec);
      if (now == wanted) return 0;
      // Only for activate: a reset starts out from ERROR, so seeing that state early says nothing
      // about how the reset went.
      if (now == RTC::ERROR_STATE && command == "activate")
        throw Failure(c.path + " went to ERROR");
      if (std::chrono::steady_clock::now() > deadline) {
        // A failed onReset leaves the component in ERROR.
        if (now == RTC::ERROR_STATE) throw Failure(c.path + " is still ERROR");
        std::cerr << "rtm-ctl: " << c.path << " is still " << stateName(now)
                  << ": its execution context has not run since\n";
        // The request itself was accepted, so a context that has not run yet is worth a note but
        // is no failure.
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int state(const std::string& name) {
    const Component c = component(name);
    RTC::ExecutionContext_var ec = context(c);
    m_out << stateName(stateOf(c, ec)) << "\n";
    return 0;
  }

  // wait NAME... [--timeout S]: the naming service has no notice of new
  // bindings, so each name is asked for until it is bound to an object that
  // answers (a binding left by a process that is gone does not count).
  int waitFor(std::vector<std::string> names) {
    double seconds = 60;
    const auto option = std::find(names.begin(), names.end(), "--timeout");
    if (option != names.end()) {
      char* end = nullptr;
      // Empty when --timeout is the last word, which the test below refuses. `end` points into
      // this string, so it has to live until that test.
      const std::string value = option + 1 == names.end() ? "" : *(option + 1);
      seconds = std::strtod(value.c_str(), &end);
      // Zero is allowed and gives each name a single try.
      if (value.empty() || *end || !(seconds >= 0))
        throw BadArgument{"wait: --timeout needs seconds, not '" + value + "'"};
      // Both words go. The value was not empty, so there is a second word to remove.
      names.erase(option, option + 2);
    }
    if (names.empty()) throw Usage{"wait needs a NAME"};
    // One deadline for all names, which are waited for in turn: if the first takes 50 of 60
    // seconds, 10 are left for the others together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (const std::string& name : names) {
      std::string why;
      // Asked before the clock is read, so a name whose turn comes after the deadline still gets
      // one try and passes if it is already up.
      while (!answers(name, why)) {
        if (std::chrono::steady_clock::now() >= deadline) {
          char limit[32];
          std::snprintf(limit, sizeof limit, "%g", seconds);
          throw Failure(name + " did not come up within " + limit + " s (" + why + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return 0;
  }

  // True when `name` is bound to an object that answers; else false, with why not.
  bool answers(const std::string& name, std::string& why) {
    try {
      // A path is looked up alone, without the notes find() gives for stale bindings.
      CORBA::Object_var object = name.find('/') != std::string::npos
                                     ? m_directory.resolvePath(name)
                                     : CORBA::Object::_duplicate(component(name).object);
      // A binding alone proves nothing, since it outlives the process that made it; this asks the
      // object itself.
      if (!object->_non_existent()) return true;
      why = "bound to an object its process no longer has";
    } catch (const Failure& e) {
      // Not bound yet is the usual case while waiting, so the reason is only kept for the message
      // after the last try.
      why = e.what();
    } catch (const CORBA::SystemException& e) {
      why = std::string("bound, but its process does not answer (") + e._name() + ")";
    }
    return false;
  }

  // conf NAME: the active set; conf NAME PARAM: one value of it; conf NAME
  // PARAM VALUE: the whole set again with PARAM changed, then activated.
  int conf(const std::vector<std::string>& args) {
    const Component c = component(args[0]);
    SDOPackage::Configuration_var configuration =
        call(c.path, [&] { return c.object->get_configuration(); });
    SDOPackage::ConfigurationSet_var set;
    // NotAvailable and InternalError are user exceptions and come through call() unchanged; only a
    // process that does not answer becomes a Failure in there.
    try {
      set = call(c.path, [&] { return configuration->get_active_configuration_set(); });
    } catch (const SDOPackage::NotAvailable&) {
      throw Failure(c.path +
                    " has no active configuration set (changed values wait to be "
                    "activated)");
    } catch (const SDOPackage::InternalError& e) {
      throw Failure(c.path + ": " + e.description.in());
    }
    // Refers into `set`, so a change made through it is part of what is sent back below.
    SDOPackage::NVList& data = set->configuration_data;
    if (args.size() == 1) {
      for (CORBA::ULong i = 0; i < data.length(); ++i)
        m_out << data[i].name.in() << "=" << property(data, data[i].name.in()) << "\n";
      return 0;
    }
    const std::string& param = args[1];
    // The length stands for "not found", as no item can have that index.
    CORBA::ULong index = data.length();
    std::string known;
    for (CORBA::ULong i = 0; i < data.length(); ++i) {
      if (param == data[i].name.in()) index = i;
      known += (known.empty() ? "" : ", ") + std::string(data[i].name.in());
    }
    if (index == data.length()) {
      std::vector<std::string> names;
      for (CORBA::ULong i = 0; i < data.length(); ++i) names.push_back(data[i].name.in());
      // A close match is named alone; only without one are all the parameters listed.
      const std::string near = armsuggest::closest(param, names);
      throw Failure(c.path + " has no parameter " + param +
                    (near.empty() ? " (parameters: " + (known.empty() ? "none" : known) + ")"
                                  : " (did you mean " + near + "?)"));
    }
    if (args.size() == 2) {
      m_out << property(data, param) << "\n";
      return 0;
    }
    // Inserted as a string whatever the parameter's type, and only into the local copy: the
    // component sees nothing until the set is sent.
    data[index].value <<= args[2].c_str();
    try {
      // Storing comes before activating, since the set is activated by its id and so with the
      // values the component holds by then. If storing throws, the activation is not attempted.
      call(c.path, [&] {
        configuration->set_configuration_set_values(set.in());
        return configuration->activate_configuration_set(set->id.in());
      });
    } catch (const SDOPackage::InvalidParameter& e) {
      throw Failure("cannot set " + param + " of " + c.path + ": " + e.description.in());
    } catch (const SDOPackage::NotAvailable& e) {
      throw Failure("cannot set " + param + " of " + c.path + ": " + e.description.in());
    } catch (const SDOPackage::InternalError& e) {
      throw Failure("cannot set " + param + " of " + c.path + ": " + e.description.in());
    }
    return 0;
  }

  int exitComponent(const std::string& name) {
    const Component c = component(name);
    const RTC::ReturnCode_t code = call(c.path, [&] { return c.object->exit(); });
    if (code != RTC::RTC_OK) throw Failure("cannot end " + c.path + ": " + codeName(code));
    return 0;
  }

  // print PORT [options] and hz PORT [options]: an out-port of a type that
  // can be shown, then the watch itself.
  int watch(const std::string& command, const std::vector<std::string>& args) {
    const Port p = port(args[0]);
    if (!p.isOut())
      throw Failure(command + " reads out-ports; " + args[0] + " is " +
                    (p.isIn() ? "an in-port" : "no data port"));
    CORBA::TypeCode_var type = p.typeCode();
    // The name in the profile and the id of the type code have to agree, because samples are
    // decoded along the type code: if it belonged to another type, the octets would be read
    // wrongly.
    if (CORBA::is_nil(type) || p.dataType() != type->id())
      throw Failure(command + " cannot show " + args[0] +
                    ": the port does not describe its data type " + p.dataType() +
                    " (no dataport.data_value of that type in its profile)");
    // Checked before anything is connected, so a type that cannot be decoded fails here and not at
    // its first sample.
    if (!RTC::CdrLayout(type).complete())
      throw Failure(command + " cannot show " + args[0] + ": its data type " + p.dataType() +
                    " has parts that cannot be shown (unions, object references, anys)");
    // _retn hands the type code over to the target and leaves `type` nil, so `type` is not to be
    // used below this point.
    const rtmctl::WatchTarget target{args[0], m_listenOn, type._retn(),
                                     rtmctl::elementNamesFor(p.profile->name.in(), p.dataType()),
                                     RTC::PortService::_duplicate(p.service)};
    const std::vector<std::string> options(args.begin() + 1, args.end());
    // A wrong option arrives as invalid_argument and leaves as BadArgument, which gives one line
    // and status 2 without the usage text. A lost watch is a Failure and passes through.
    try {
      return command == "print" ? rtmctl::printSamples(m_orb, target, options)
                                : rtmctl::measureRate(m_orb, target, options);
    } catch (const std::invalid_argument& e) {
      throw BadArgument{e.what()};
    }
  }

  int manager(const std::string& verb, const std::vector<std::string>& args) {
    return rtmctl::runManagerCommand(m_orb, m_directory, verb, args, m_out);
  }

  CORBA::ORB_var m_orb;
  NameDirectory m_directory;
  // In seconds, used by changeState for its wait; the limit on single calls is set on the ORB.
  double m_timeout;
  // Only print and hz make use of it.
  std::string m_listenOn;
  // Not owned: the stream has to outlive this object, as std::cout or a batch line's buffer does.
  std::ostream& m_out;
};

struct Options {
  std::string nameServer;
  double timeout = 5.0;
  std::vector<std::string> args;  // the command and its arguments
};

// Fills `o` from the environment and the options before the command; false,
// with the exit status, where the program ends here (--help, a wrong option).
bool readOptions(int argc, char** argv, Options& o, int& status) {
  // A variable that is set but empty counts as not set. -n is read later and overrides it.
  if (const char* env = std::getenv("RTM_NAMESERVER"); env && *env) o.nameServer = env;
  if (o.nameServer.empty()) o.nameServer = "127.0.0.1:2809";
  // Set ahead so that each refusal below only has to return false; --help alone changes it to
  // success.
  status = armexit::kExitUsage;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Recognised anywhere on the command line, so "ls --help" shows the usage too.
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      status = armexit::kExitOk;
      return false;
    }
    // Only before the command word: from there on every word belongs to the command, and "ls -n"
    // hands -n to ls.
    if ((arg == "-n" || arg == "-t") && o.args.empty()) {
      if (i + 1 >= argc) {
        std::cerr << "rtm-ctl: " << arg << " needs a value\n" << kUsage;
        return false;
      }
      const std::string value = argv[++i];
      if (arg == "-n") {
        o.nameServer = value;
      } else {
        char* end = nullptr;
        o.timeout = std::strtod(value.c_str(), &end);
        // !(o.timeout > 0) refuses zero, negatives and NaN; the other two tests refuse a word
        // without a number and text after one.
        if (end == value.c_str() || *end || !(o.timeout > 0)) {
          std::cerr << "rtm-ctl: -t needs a positive number of seconds, not '" << value << "'\n";
          return false;
        }
      }
      continue;
    }
    o.args.push_back(arg);
  }
  if (o.args.empty()) {
    std::cerr << kUsage;
    return false;
  }
  return true;
}

// False, with a message and a suggestion, for a word that is no command.
bool knownCommand(const std::string& command) {
  if (std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end()) return true;
  // A word with a leading dash gets here when it is neither -n, -t nor a form of --help, so the
  // suggestions come from the options and not from the commands.
  if (command.compare(0, 1, "-") == 0)
    std::cerr << "rtm-ctl: unknown option " << command
              << armsuggest::didYouMean(command, {"-n", "-t", "--help"})
              << " (rtm-ctl --help lists them)\n";
  else
    std::cerr << "rtm-ctl: unknown command " << command
              << armsuggest::didYouMean(command, kCommands) << " (rtm-ctl --help lists them)\n";
  return false;
}

// The exit status of `body`, its failure said on standard error in one
// line after `where` (written at once: a batch's lines fail side by side);
// a wrong command run alone shows the usage too.
int reported(const std::string& where, bool alone, const std::function<int()>& body) {
  const auto say = [&](const std::string& what, int status) {
    std::cerr << "rtm-ctl: " + where + what + "\n";
    return status;
  };
  // Every way a command can end becomes a status here: wrong use gives 2, a failed command gives
  // 1, and a CORBA exception that call() did not translate counts as a failure under its own name.
  try {
    return body();
  } catch (const Usage& e) {
    say(e.what, armexit::kExitUsage);
    if (alone) std::cerr << kUsage;
    return armexit::kExitUsage;
  } catch (const BadArgument& e) {
    return say(e.what, armexit::kExitUsage);
  } catch (const Failure& e) {
    return say(e.what(), armexit::kExitFailure);
  } catch (const CORBA::Exception& e) {
    return say(std::string("unexpected ") + e._name(), armexit::kExitFailure);
  }
}

int runCommand(CORBA::ORB_ptr orb, const Options& o, const std::string& listenOn) {
  return reported("", true, [&] {
    // Built inside the body, so that a failure to set up the naming service look-up is reported
    // like one of the command itself.
    Ctl ctl(orb, o.nameServer, o.timeout, listenOn, std::cout);
    return ctl.run(o.args);
  });
}

// The lines of batch FILE, each command checked as main checks one alone;
// false, said why, when the file cannot be read or a line is wrong.
bool readBatch(const std::string& file, std::vector<rtmctl::BatchLine>& lines, int& status) {
  // Stays unopened for "-", where the reference below is bound to standard input instead.
  std::ifstream opened;
  if (file != "-") opened.open(file);
  std::istream& in = file == "-" ? std::cin : opened;
  // Holds the status of the stage under way: an unreadable file is a failure (1), a wrong line in
  // it wrong use (2).
  status = armexit::kExitFailure;
  if (!in) {
    std::cerr << "rtm-ctl: cannot read " << file << "\n";
    return false;
  }
  status = armexit::kExitUsage;
  // The line being checked, for BadArgument and Usage, which do not know it; a BatchError carries
  // its own.
  std::size_t number = 0;
  try {
    // The whole file is parsed and checked before the caller runs any of it, so a mistake in the
    // last line stops the batch before its first command.
    lines = rtmctl::parseBatch(in);
    for (const rtmctl::BatchLine& line : lines) {
      number = line.number;
      for (const std::vector<std::string>& command : line.commands) {
        const std::string& verb = command.front();
        // Tested ahead of the argument count, whose message for an unknown command offers no
        // suggestion.
        if (std::find(kCommands.begin(), kCommands.end(), verb) == kCommands.end())
          throw BadArgument{"unknown command " + verb + armsuggest::didYouMean(verb, kCommands)};
        // A watch runs until its count or Ctrl-C, and would hold up its line.
        if (verb == "print" || verb == "hz" || verb == "batch")
          throw BadArgument{verb + " cannot run in a batch"};
        checkArgumentCount(command);
      }
    }
  } catch (const rtmctl::BatchError& e) {
    std::cerr << "rtm-ctl: line " << e.line << ": " << e.what() << "\n";
    return false;
  } catch (const BadArgument& e) {
    std::cerr << "rtm-ctl: line " << number << ": " << e.what << "\n";
    return false;
  } catch (const Usage& e) {
    std::cerr << "rtm-ctl: line " << number << ": " << e.what << "\n";
    return false;
  }
  // Parsing also stops when a read fails. Without this test the lines read up to then would run as
  // if they were the whole file.
  if (!in.eof()) {
    std::cerr << "rtm-ctl: cannot read " << file << "\n";
    status = armexit::kExitFailure;
    return false;
  }
  return true;
}

// Each line on one Ctl of its own (its own look-up of the naming service),
// its output kept together; the worst line's status.
int runBatch(CORBA::ORB_ptr orb, const Options& o, const std::vector<rtmctl::BatchLine>& lines) {
  std::mutex outputLock;
  // Empties the buffer after printing, so the next flush shows only what was added since. The lock
  // keeps the text of lines that run side by side from mixing.
  const auto flush = [&](std::ostringstream& out) {
    const std::lock_guard<std::mutex> hold(outputLock);
    std::cout << out.str();
    std::cout.flush();
    out.str("");
  };
  // One slot for each line, made before any thread starts: each thread writes only its own element
  // and needs no lock. Lines that are never reached keep the success status and do not affect the
  // result.
  std::vector<int> statuses(lines.size(), armexit::kExitOk);
  const auto runLine = [&](std::size_t i) {
    std::ostringstream out;
    statuses[i] = reported("line " + std::to_string(lines[i].number) + ": ", false, [&] {
      // The listening address matters only to print and hz, which readBatch refuses, so loopback
      // does here.
      Ctl ctl(orb, o.nameServer, o.timeout, "127.0.0.1", out);
      for (const std::vector<std::string>& command : lines[i].commands) {
        const int status = ctl.run(command);
        flush(out);
        // Ends this line only; whether the batch goes on is decided in the loop below.
        if (status != armexit::kExitOk) return status;
      }
      return static_cast<int>(armexit::kExitOk);
    });
    // Shows what a command had written before it threw, since the flush after it in the loop was
    // then skipped.
    flush(out);
  };
  std::vector<std::thread> beside;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].beside) {
      // The thread gets its own copy of the index, but the lambda refers to locals of this
      // function, so it has to be joined before they go.
      beside.emplace_back(runLine, i);
      continue;
    }
    runLine(i);
    // Only a line that was waited for can end the batch. One that runs beside the others may still
    // be at work here, and its failure shows in the final status alone.
    if (statuses[i] != armexit::kExitOk) break;
  }
  // Also reached after the break: the statuses are complete only now, and destroying a thread that
  // was not joined would terminate the process.
  for (std::thread& t : beside) t.join();
  // The worst status is the highest number. Needs at least one line, which main makes sure of by
  // returning early for an empty batch.
  return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = armexit::kExitOk;
  if (!readOptions(argc, argv, o, status)) return status;
  // Before anything is looked up: a mistyped command is the first thing to hear of.
  if (!knownCommand(o.args[0])) return armexit::kExitUsage;
  std::vector<rtmctl::BatchLine> batch;
  const bool batched = o.args[0] == "batch";
  if (batched) {
    if (o.args.size() != 2) {
      std::cerr << "rtm-ctl: batch takes one FILE (- : standard input)\n";
      return armexit::kExitUsage;
    }
    // Done before the ORB starts, so a wrong batch is refused without any call being made.
    if (!readBatch(o.args[1], batch, status)) return status;
    if (batch.empty()) return armexit::kExitOk;
  }

  // A watch takes its signals in its own loop, not on the ORB's threads,
  // and serves its in-port where the writers can reach it. Any other
  // command is a client only, with any endpoint kept to loopback.
  const bool watching = o.args[0] == "print" || o.args[0] == "hz";
  const std::string listenOn = watching ? rtmctl::listenAddress(o.nameServer) : "127.0.0.1";
  if (watching) rtmctl::blockWatchSignals();
  // Nothing follows the last colon, so the port number is left to the system and several rtm-ctl
  // can run at once.
  const std::string endpoint = "giop:tcp:" + listenOn + ":";
  const char* orbArgs[] = {"rtm-ctl", "-ORBendPoint", endpoint.c_str(), nullptr};
  // Leaves out the closing null pointer. ORB_init takes the count by reference and removes the
  // arguments it uses, so it is a variable.
  int orbArgc = 3;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, const_cast<char**>(orbArgs));
  // In milliseconds, so the default of 5 s becomes 5000. Applies to every call that has no timeout
  // of its own, such as the one Watch sets for its liveness checks.
  omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(o.timeout * 1000.0));

  status = batched ? runBatch(orb, o, batch) : runCommand(orb, o, listenOn);
  // _Exit runs no destructors and flushes no streams, so output still in the buffer would be lost
  // without this.
  std::cout.flush();
  // Skips the ORB's second-long teardown: nothing is left to clean up.
  std::_Exit(status);
}
