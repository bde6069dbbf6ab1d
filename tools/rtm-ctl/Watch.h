// rtm-ctl print and hz: watch an out-port of another process through a
// temporary connection to rtm-ctl's own in-port (PortTap), removed again
// on every way out (the count reached, Ctrl-C, SIGTERM, SIGHUP, a closed
// output, a writer that goes away).
#ifndef RTM_CTL_WATCH_H
#define RTM_CTL_WATCH_H

#include <rtm/idl/RTC.hh>
#include <string>
#include <vector>

namespace rtmctl {

struct WatchTarget {
  std::string label;                      // as the user wrote it
  std::string listenOn;                   // the address rtm-ctl's in-port is served on
  CORBA::TypeCode_var dataType;           // the writer's, as its port describes it
  std::vector<std::string> elementNames;  // see elementNamesFor
  RTC::PortService_var port;
};

// The signals that end a watch. main blocks them before the ORB starts its
// threads, so that only the watch loop takes them.
void blockWatchSignals();

// The local address through which the naming service at `nameServer`
// (HOST[:PORT]) is reached: the writers are most likely reached the same
// way. 127.0.0.1 for a service on this machine or one that cannot be
// resolved.
std::string listenAddress(const std::string& nameServer);

// `options`: what followed the port on the command line. Returns the exit
// status; throws Failure or a usage error (std::invalid_argument).
int printSamples(CORBA::ORB_ptr orb, const WatchTarget& target,
                 const std::vector<std::string>& options);
int measureRate(CORBA::ORB_ptr orb, const WatchTarget& target,
                const std::vector<std::string>& options);

}  // namespace rtmctl

#endif
