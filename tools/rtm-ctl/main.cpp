// rtm-ctl: looks at and drives the components of running processes through
// the naming service: lists the naming tree, shows ports, connects and
// disconnects ports across processes, changes life-cycle states and
// configuration parameters. One line on standard error and a non-zero exit
// status for anything that fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "NameDirectory.h"

using rtmctl::Component;
using rtmctl::Failure;
using rtmctl::NameDirectory;

namespace {

const char* const kUsage =
    "usage: rtm-ctl [-n HOST:PORT] [-t SECONDS] COMMAND [ARGS]\n"
    "  ls [PATH]                        the naming tree, or the part under PATH\n"
    "  ports NAME                       ports: direction, data type, connections\n"
    "  connect A.PORT B.PORT [K=V...]   connect an out-port to an in-port (either order);\n"
    "                                   K=V as in preconnect: buffer.length=16,\n"
    "                                   buffer.write.full_policy=block, call_timeout=0.1 ...\n"
    "  disconnect A.PORT B.PORT         remove the connections between two ports\n"
    "  disconnect A.PORT ID             remove one connection of an out-port, by the id\n"
    "                                   that connect printed and ports lists\n"
    "  activate NAME | deactivate NAME | reset NAME\n"
    "                                   change the life-cycle state; waits until it changed\n"
    "  state NAME                       CREATED, INACTIVE, ACTIVE or ERROR\n"
    "  conf NAME [PARAM [VALUE]]        list, read or set configuration parameters\n"
    "NAME is a path in the naming service (myhost.host_cxt/Pelorine0.rtc) or an\n"
    "instance name (Pelorine0), looked up in every context at the top.\n"
    "-n: the naming service (default $RTM_NAMESERVER, else 127.0.0.1:2809).\n"
    "-t: the longest a call to a component may take (default 5 s).\n";

struct Usage {
  std::string what;
};

const char* stateName(RTM::LifeCycleState state) {
  switch (state) {
    case RTM::CREATED_STATE:
      return "CREATED";
    case RTM::INACTIVE_STATE:
      return "INACTIVE";
    case RTM::ACTIVE_STATE:
      return "ACTIVE";
    case RTM::ERROR_STATE:
      return "ERROR";
  }
  return "UNKNOWN";
}

const char* codeName(RTM::ReturnCode code) {
  static const char* const names[] = {"RTC_OK",      "RTC_ERROR",        "BAD_PARAMETER",
                                      "UNSUPPORTED", "OUT_OF_RESOURCES", "PRECONDITION_NOT_MET"};
  return static_cast<unsigned>(code) < 6 ? names[code] : "UNKNOWN";
}

// "NAME.port", split at the last '.' (names contain dots, ports do not).
struct PortRef {
  std::string component;
  std::string port;
};

PortRef parsePortRef(const std::string& text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
    throw Usage{"'" + text + "' is not NAME.PORT"};
  return PortRef{text.substr(0, dot), text.substr(dot + 1)};
}

class Ctl {
 public:
  Ctl(CORBA::ORB_ptr orb, const std::string& nameServer, double timeout)
      : m_directory(orb, nameServer), m_timeout(timeout) {}

  int run(const std::vector<std::string>& args) {
    const std::string& command = args[0];
    const std::size_t n = args.size() - 1;
    if (command == "ls" && n <= 1) return ls(n ? args[1] : "");
    if (command == "ports" && n == 1) return ports(args[1]);
    if (command == "connect" && n >= 2)
      return connect(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    if (command == "disconnect" && n == 2) return disconnect(args[1], args[2]);
    if ((command == "activate" || command == "deactivate" || command == "reset") && n == 1)
      return changeState(command, args[1]);
    if (command == "state" && n == 1) return state(args[1]);
    if (command == "conf" && n >= 1 && n <= 3)
      return conf(args[1], n >= 2 ? &args[2] : nullptr, n == 3 ? &args[3] : nullptr);
    throw Usage{"unknown command or wrong number of arguments: " + command};
  }

 private:
  // Calls on a component: a system exception means its process is gone or hung.
  template <class Call>
  auto call(const Component& component, Call&& body) -> decltype(body()) {
    try {
      return body();
    } catch (const CORBA::SystemException& e) {
      throw Failure(component.path + " does not answer (" + e._name() +
                    "): its process is gone or hung");
    }
  }

  Component find(const std::string& name) { return m_directory.find(name); }

  // The port's description, or a failure naming the ports there are.
  RTM::PortInfo portOf(const Component& component, const std::string& port) {
    RTM::PortInfoSeq_var list = call(component, [&] { return component.control->getPorts(); });
    std::string known;
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      if (port == list[i].name.in()) return list[i];
      known += (known.empty() ? "" : ", ") + std::string(list[i].name.in());
    }
    throw Failure(component.path + " has no port " + port +
                  " (ports: " + (known.empty() ? "none" : known) + ")");
  }

  int ls(const std::string& path) {
    for (const std::string& line : m_directory.list(path)) std::cout << line << "\n";
    return 0;
  }

  int ports(const std::string& name) {
    const Component component = find(name);
    RTM::PortInfoSeq_var list = call(component, [&] { return component.control->getPorts(); });
    for (CORBA::ULong i = 0; i < list->length(); ++i) {
      const RTM::PortInfo& port = list[i];
      const bool in = port.direction == RTM::PORT_IN;
      std::cout << port.name.in() << "\t" << (in ? "in" : "out") << "\t" << port.dataType.in()
                << "\tconnections=" << port.connectionCount;
      if (in) std::cout << "\trejected=" << port.rejectedSamples;
      std::cout << "\n";
      for (CORBA::ULong c = 0; c < port.connectors.length(); ++c)
        std::cout << "\t" << port.connectors[c].id.in() << "\t" << (in ? "<- " : "-> ")
                  << port.connectors[c].peer.in() << "\n";
    }
    return 0;
  }

  struct Ends {
    Component out, in;
    std::string outPort, inPort;
  };

  // The two ends in data-flow order, whichever order they were given in.
  Ends orderEnds(const std::string& first, const std::string& second) {
    const PortRef a = parsePortRef(first), b = parsePortRef(second);
    Component ca = find(a.component), cb = find(b.component);
    const RTM::PortInfo pa = portOf(ca, a.port), pb = portOf(cb, b.port);
    if (pa.direction == pb.direction)
      throw Failure(first + " and " + second + " are both " +
                    (pa.direction == RTM::PORT_OUT ? "out-ports" : "in-ports"));
    if (pa.direction == RTM::PORT_OUT) return Ends{ca, cb, a.port, b.port};
    return Ends{cb, ca, b.port, a.port};
  }

  int connect(const std::string& first, const std::string& second,
              const std::vector<std::string>& options) {
    RTM::NVList properties;
    for (const std::string& option : options) {
      const std::size_t eq = option.find('=');
      if (eq == std::string::npos || eq == 0)
        throw Usage{"option '" + option + "' is not KEY=VALUE"};
      std::string key = option.substr(0, eq);
      if (key.compare(0, 9, "dataport.") != 0) key = "dataport." + key;
      const CORBA::ULong i = properties.length();
      properties.length(i + 1);
      properties[i].name = key.c_str();
      properties[i].value = option.substr(eq + 1).c_str();
    }
    const Ends ends = orderEnds(first, second);
    try {
      CORBA::String_var id = call(ends.out, [&] {
        return ends.out.control->connect(ends.outPort.c_str(), ends.in.control, ends.inPort.c_str(),
                                         properties);
      });
      std::cout << id.in() << "\n";
    } catch (const RTM::NotFound& e) {
      throw Failure("cannot connect " + first + " and " + second + ": " + e.what.in());
    } catch (const RTM::Refused& e) {
      throw Failure("cannot connect " + first + " and " + second + ": " + e.reason.in());
    }
    return 0;
  }

  int disconnect(const std::string& first, const std::string& second) {
    try {
      if (second.find('#') != std::string::npos) {  // a connector id
        const PortRef a = parsePortRef(first);
        const Component component = find(a.component);
        call(component, [&] { component.control->disconnectById(a.port.c_str(), second.c_str()); });
        return 0;
      }
      const Ends ends = orderEnds(first, second);
      const CORBA::Long removed = call(ends.out, [&] {
        return ends.out.control->disconnect(ends.outPort.c_str(), ends.in.control,
                                            ends.inPort.c_str());
      });
      if (removed == 0) throw Failure(first + " and " + second + " are not connected");
    } catch (const RTM::NotFound& e) {
      throw Failure(std::string("cannot disconnect: ") + e.what.in());
    } catch (const RTM::Refused& e) {
      throw Failure(std::string("cannot disconnect: ") + e.reason.in());
    }
    return 0;
  }

  int changeState(const std::string& command, const std::string& name) {
    const Component component = find(name);
    RTM::ComponentControl_ptr control = component.control.in();
    const RTM::ReturnCode code = call(component, [&] {
      if (command == "activate") return control->activate();
      if (command == "deactivate") return control->deactivate();
      return control->reset();
    });
    if (code != RTM::RTC_OK) {
      const RTM::LifeCycleState now = call(component, [&] { return control->getState(); });
      throw Failure("cannot " + command + " " + component.path + ": " + codeName(code) +
                    " (it is " + stateName(now) + ")");
    }
    // The request takes effect at the execution context's next period.
    const RTM::LifeCycleState wanted =
        command == "activate" ? RTM::ACTIVE_STATE : RTM::INACTIVE_STATE;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(m_timeout);
    for (;;) {
      const RTM::LifeCycleState now = call(component, [&] { return control->getState(); });
      if (now == wanted) return 0;
      if (now == RTM::ERROR_STATE && command == "activate")
        throw Failure(component.path + " went to ERROR");
      if (std::chrono::steady_clock::now() > deadline) {
        // A failed onReset leaves the component in ERROR.
        if (now == RTM::ERROR_STATE) throw Failure(component.path + " is still ERROR");
        std::cerr << "rtm-ctl: " << component.path << " is still " << stateName(now)
                  << ": its execution context has not run since\n";
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int state(const std::string& name) {
    const Component component = find(name);
    std::cout << stateName(call(component, [&] { return component.control->getState(); })) << "\n";
    return 0;
  }

  int conf(const std::string& name, const std::string* param, const std::string* value) {
    const Component component = find(name);
    try {
      if (param == nullptr) {
        RTM::NVList_var list =
            call(component, [&] { return component.control->getConfiguration(); });
        for (CORBA::ULong i = 0; i < list->length(); ++i)
          std::cout << list[i].name.in() << "=" << list[i].value.in() << "\n";
      } else if (value == nullptr) {
        CORBA::String_var text =
            call(component, [&] { return component.control->getParameter(param->c_str()); });
        std::cout << text.in() << "\n";
      } else {
        call(component, [&] { component.control->setParameter(param->c_str(), value->c_str()); });
      }
    } catch (const RTM::NotFound& e) {
      throw Failure(e.what.in());
    } catch (const RTM::Refused& e) {
      throw Failure(e.reason.in());
    }
    return 0;
  }

  NameDirectory m_directory;
  double m_timeout;
};

}  // namespace

int main(int argc, char** argv) {
  std::string nameServer;
  if (const char* env = std::getenv("RTM_NAMESERVER"); env && *env) nameServer = env;
  if (nameServer.empty()) nameServer = "127.0.0.1:2809";
  double timeout = 5.0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if ((arg == "-n" || arg == "-t") && args.empty()) {
      if (i + 1 >= argc) {
        std::cerr << "rtm-ctl: " << arg << " needs a value\n" << kUsage;
        return 2;
      }
      const std::string value = argv[++i];
      if (arg == "-n") {
        nameServer = value;
      } else {
        char* end = nullptr;
        timeout = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end || !(timeout > 0)) {
          std::cerr << "rtm-ctl: -t needs a positive number of seconds, not '" << value << "'\n";
          return 2;
        }
      }
      continue;
    }
    args.push_back(arg);
  }
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  // A client only: no endpoint is opened, but keep any to loopback.
  const char* orbArgs[] = {"rtm-ctl", "-ORBendPoint", "giop:tcp:127.0.0.1:", nullptr};
  int orbArgc = 3;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, const_cast<char**>(orbArgs));
  omniORB::setClientCallTimeout(static_cast<CORBA::ULong>(timeout * 1000.0));

  int status = 1;
  try {
    Ctl ctl(orb, nameServer, timeout);
    status = ctl.run(args);
  } catch (const Usage& e) {
    std::cerr << "rtm-ctl: " << e.what << "\n" << kUsage;
    status = 2;
  } catch (const Failure& e) {
    std::cerr << "rtm-ctl: " << e.what() << "\n";
    status = 1;
  } catch (const CORBA::Exception& e) {
    std::cerr << "rtm-ctl: unexpected " << e._name() << "\n";
    status = 1;
  }
  std::cout.flush();
  // Skips the ORB's second-long teardown: nothing is left to clean up.
  std::_Exit(status);
}
