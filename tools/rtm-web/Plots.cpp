/*
 * Keeps live recordings of output ports, shared by key among their users, and hands them out as
 * JSON. The first start of a key attaches a tap whose callback turns sample text into numbers and
 * buffers them; drain empties those buffers and adds rate statistics; the last stop takes the tap
 * down. One mutex guards the table of plots and another, in each plot, the data its callback
 * writes; drain takes the table's first, then the plot's.
 */
#include "Plots.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>

#include "NameDirectory.h"
#include "PortTap.h"
#include "SampleText.h"

namespace rtmweb {

namespace {

using Clock = rtmctl::PortTap::Clock;
using Seconds = std::chrono::duration<double>;

// The values of a sample's text (rtmctl::sampleText: NAME=VALUE, named
// as rtm-ctl print names them), its time stamp left out: numbers as they
// are, anything else (a quoted string) as NaN.
void parseFields(const std::string& text, std::vector<std::string>& names,
                 std::vector<double>& values) {
  // For example, tm.sec=3 x=1.5 s="a b" gives the names x and s with the values 1.5 and NaN, so
  // both vectors stay the same length.
  names.clear();
  values.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    const std::size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::size_t end = eq + 1;
    if (end < text.size() && text[end] == '"') {
      // Spaces inside quotes do not end the value, and a backslash skips the next character so
      // that an escaped quote does not either.
      for (++end; end < text.size() && text[end] != '"'; ++end)
        if (text[end] == '\\') ++end;
      ++end;
    } else {
      while (end < text.size() && text[end] != ' ') ++end;
    }
    const std::string name = text.substr(i, eq - i);
    if (name != "tm" && name.compare(0, 3, "tm.") != 0) {
      const std::string token = text.substr(eq + 1, end - eq - 1);
      char* stop = nullptr;
      const double value = std::strtod(token.c_str(), &stop);
      names.push_back(name);
      // The whole token must be a number: 12abc or an empty value also becomes NaN.
      values.push_back(stop != token.c_str() && *stop == '\0' ? value : NAN);
    }
    i = end;
  }
}

}  // namespace

struct Plots::Plot {
  std::string label;
  int users = 0;
  PortableServer::POA_var poa;
  // Members are destroyed in reverse order, which would leave the tap alive after the data its
  // callback writes, so teardown resets it explicitly first.
  std::unique_ptr<rtmctl::PortTap> tap;

  std::mutex mutex;  // what the ORB thread fills in
  std::vector<double> values;
  std::vector<std::string> names;
  std::vector<double> times;
  std::vector<std::vector<double>> points;
  std::deque<Clock::time_point> arrivals;  // the last 1000, as hz's window
  Clock::time_point lastKept;
  std::string error;
};

Plots::Plots(CORBA::ORB_ptr orb, const std::string& listenOn)
    : m_orb(CORBA::ORB::_duplicate(orb)), m_listenOn(listenOn) {
  CORBA::Object_var object = m_orb->resolve_initial_references("RootPOA");
  m_root = PortableServer::POA::_narrow(object);
}

Plots::~Plots() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_plots) {
    entry.second->tap.reset();
    try {
      entry.second->poa->destroy(false, true);
    } catch (const CORBA::Exception&) {
    }
  }
}

void Plots::start(const std::string& key, const std::string& label,
                  const SystemView::OutPort& port) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto& slot = m_plots[key];
  // A known key only gains a user; the label and port passed this time are ignored.
  if (slot) {
    ++slot->users;
    return;
  }
  auto plot = std::make_shared<Plot>();
  plot->label = label;
  plot->users = 1;
  CORBA::PolicyList policies;
  // With a nil manager the POA gets its own, which starts out holding requests until it is
  // activated.
  plot->poa = m_root->create_POA(("plot" + std::to_string(m_next++)).c_str(),
                                 PortableServer::POAManager::_nil(), policies);
  PortableServer::POAManager_var manager = plot->poa->the_POAManager();
  manager->activate();
  Plot* raw = plot.get();
  plot->tap.reset(new rtmctl::PortTap(
      m_orb, plot->poa, "rtm-web-" + std::to_string(getpid()) + ".plot", port.type,
      rtmctl::elementNamesFor(label, port.dataType),
      [raw](const std::string& text, Clock::time_point received) {
        std::lock_guard<std::mutex> lock(raw->mutex);
        raw->arrivals.push_back(received);
        // 1001 arrivals span 1000 intervals.
        if (raw->arrivals.size() > 1001) raw->arrivals.pop_front();
        // Arrivals count towards the rate before this thinning: samples at 0, 2, 4 and 6 ms are
        // all counted, but only those at 0 and 6 are kept as points.
        if (received - raw->lastKept < std::chrono::milliseconds(5)) return;
        raw->lastKept = received;
        parseFields(text, raw->names, raw->values);
        raw->times.push_back(Seconds(std::chrono::system_clock::now().time_since_epoch()).count());
        raw->points.push_back(raw->values);
      }));
  std::string error;
  // Every sample, each in its own put, so that the arrivals are the
  // writes; the writer's own thread does not wait for this server.
  if (!plot->tap->attach(
          port.service,
          {{"dataport.subscription_type", "new"}, {"dataport.publisher.push_policy", "all"}},
          error)) {
    plot->tap.reset();
    plot->poa->destroy(false, true);
    // Removes the empty slot made above, so that a later start tries again and drain finds no null
    // plot.
    m_plots.erase(key);
    throw rtmctl::Failure("cannot plot " + label + ": " + error);
  }
  slot = plot;
}

void Plots::stop(const std::string& key) {
  std::shared_ptr<Plot> plot;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_plots.find(key);
    // With two users the first stop only lowers the count to 1; the second goes on to the
    // teardown.
    if (it == m_plots.end() || --it->second->users > 0) return;
    plot = it->second;
    m_plots.erase(it);
  }
  // Done after m_mutex is released, since destroy waits for running requests and would hold up the
  // other plots.
  plot->tap.reset();
  try {
    plot->poa->destroy(false, true);
  } catch (const CORBA::Exception&) {
  }
}

Json Plots::drain() {
  Json out = Json::object();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_plots) {
    Plot& plot = *entry.second;
    Json item{{"label", plot.label}};
    std::lock_guard<std::mutex> data(plot.mutex);
    item["t"] = plot.times;
    item["v"] = plot.points;
    item["names"] = plot.names;
    // As rtm-ctl hz: over the last 1000 intervals; none once the samples stop.
    const auto& a = plot.arrivals;
    if (a.size() >= 2 && Clock::now() - a.back() < std::chrono::seconds(1)) {
      double sum = 0, sumSquares = 0, low = 1e300, high = 0;
      for (std::size_t i = 1; i < a.size(); ++i) {
        const double dt = Seconds(a[i] - a[i - 1]).count();
        sum += dt;
        sumSquares += dt * dt;
        low = std::min(low, dt);
        high = std::max(high, dt);
      }
      // Arrivals at 0, 10 and 30 ms give a mean of 15 ms, a rate of about 66.7 and a deviation of
      // 5 ms.
      const double n = static_cast<double>(a.size() - 1), mean = sum / n;
      item["rate"] = 1.0 / mean;
      item["intervalMin"] = low * 1e3;
      item["intervalMax"] = high * 1e3;
      // Rounding can push the variance just below zero, where sqrt would return NaN.
      item["intervalStd"] = std::sqrt(std::max(0.0, sumSquares / n - mean * mean)) * 1e3;
    } else {
      item["rate"] = 0;
    }
    item["ended"] = plot.tap && plot.tap->endedByPeer();
    // Each point is handed out once; the arrivals stay, as the rate window reaches across calls.
    plot.times.clear();
    plot.points.clear();
    out[entry.first] = item;
  }
  return out;
}

}  // namespace rtmweb
