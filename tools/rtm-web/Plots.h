// The out-ports the page plots: one tap (rtm-ctl's PortTap) per port, on a
// POA of its own so that removing one leaves the others served. Every
// sample is delivered (as rtm-ctl hz asks for it), its arrival counted for
// the rate; the page gets at most one point per 5 ms of each, its values
// named as rtm-ctl print names them.
#ifndef RTM_WEB_PLOTS_H
#define RTM_WEB_PLOTS_H

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "SystemView.h"

namespace rtmweb {

class Plots {
 public:
  Plots(CORBA::ORB_ptr orb, const std::string& listenOn);
  ~Plots();

  // Starts plotting `key` (COMPONENT_PATH:PORT) if it is not plotted yet;
  // one more user of it either way.
  void start(const std::string& key, const std::string& label, const SystemView::OutPort& port);
  // One user fewer; the tap goes with the last.
  void stop(const std::string& key);

  // What came in since the last call, per plotted port: {"t": [s...],
  // "v": [[...]...], "names", "rate", "ended"}.
  Json drain();

 private:
  struct Plot;
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_root;
  std::string m_listenOn;
  unsigned m_next = 0;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<Plot>> m_plots;
};

}  // namespace rtmweb

#endif
