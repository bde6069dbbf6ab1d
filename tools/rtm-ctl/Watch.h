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
  std::string label;     // as the user wrote it
  std::string dataType;  // repository id
  RTC::PortService_var port;
};

// The signals that end a watch. main blocks them before the ORB starts its
// threads, so that only the watch loop takes them.
void blockWatchSignals();

// `options`: what followed the port on the command line. Returns the exit
// status; throws Failure or a usage error (std::invalid_argument).
int printSamples(CORBA::ORB_ptr orb, const WatchTarget& target,
                 const std::vector<std::string>& options);
int measureRate(CORBA::ORB_ptr orb, const WatchTarget& target,
                const std::vector<std::string>& options);

}  // namespace rtmctl

#endif
