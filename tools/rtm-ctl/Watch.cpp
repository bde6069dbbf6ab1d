/*
 * Runs a live watch on an out-port, printing its newest sample or its measured rate, and finds the
 * local address to listen on. The two commands parse their options and build a Watch whose sample
 * callback stores into locals under a mutex. Watch::run then calls their tick on the calling
 * thread at a fixed period, and the tick takes what was stored and writes one line. attach has to
 * come before run, and blockWatchSignals before both, because run waits for signals that must
 * already be blocked.
 */
#include "Watch.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include <Suggestion.h>

#include "NameDirectory.h"
#include "PortTap.h"

namespace rtmctl {

namespace {

using Clock = PortTap::Clock;
using Seconds = std::chrono::duration<double>;

// One set serves both the blocking and the waiting: a signal that run waits for but nobody blocked
// would end the process before the connection is removed.
sigset_t watchSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The whole text has to be the number: "2.5" passes, "2.5x" leaves `end` on the x and throws.
// !(value > 0) refuses NaN as well as zero and negatives, and isfinite refuses "inf" and an
// overflow such as 1e999.
double positiveNumber(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end || !(value > 0) || !std::isfinite(value))
    throw std::invalid_argument(option + " needs a positive number, not '" + text + "'");
  return value;
}

// strtoul accepts a minus sign and wraps, so "-1" would come back as the largest unsigned long;
// the look at the first character refuses it.
unsigned long positiveCount(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || end == text.c_str() || *end || value == 0)
    throw std::invalid_argument(option + " needs a positive whole number, not '" + text + "'");
  return value;
}

// --rate/--window take a number, --count a count; nothing else is taken.
struct Options {
  double rate = 10;
  unsigned long count = 0;  // 0: until stopped
  // Counted in intervals; measureRate keeps one arrival time more.
  unsigned long window = 1000;
};

Options parseOptions(const std::string& command, const std::vector<std::string>& args, bool rate,
                     bool window) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool known =
        arg == "--count" || (rate && arg == "--rate") || (window && arg == "--window");
    if (!known) {
      std::vector<std::string> names = {"--count"};
      if (rate) names.push_back("--rate");
      if (window) names.push_back("--window");
      throw std::invalid_argument(command + " does not take '" + arg + "'" +
                                  armsuggest::didYouMean(arg, names));
    }
    if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
    // Takes the next word whatever it looks like: in "--count --rate" the second word is the
    // count, and positiveCount refuses it.
    const std::string& value = args[++i];
    if (arg == "--rate") {
      options.rate = positiveNumber(arg, value);
      if (options.rate > 1000) throw std::invalid_argument("--rate is at most 1000 lines a second");
    } else if (arg == "--count") {
      options.count = positiveCount(arg, value);
    } else {
      options.window = positiveCount(arg, value);
      if (options.window < 2) throw std::invalid_argument("--window needs at least 2 samples");
    }
  }
  return options;
}

// Connects a tap and runs `tick` every `period` until it returns false, a
// signal comes, or the writer goes; the connection goes in every case.
class Watch {
 public:
  // Creates the tap without connecting it. A POA manager starts out holding requests, so it is
  // activated here, before a writer can send to the in-port.
  Watch(CORBA::ORB_ptr orb, const WatchTarget& target, const std::string& role,
        PortTap::OnSample onSample)
      : m_target(target) {
    CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    m_tap.reset(new PortTap(orb, poa, "rtm-ctl-" + std::to_string(getpid()) + "." + role,
                            target.dataType.in(), target.elementNames, std::move(onSample)));
    // Its own timeout: a liveness check must not wait as long as a command.
    m_probe = RTC::PortService::_duplicate(target.port);
    omniORB::setClientCallTimeout(m_probe, 1000);
  }

  void attach(const std::vector<std::pair<std::string, std::string> >& properties) {
    std::string error;
    if (!m_tap->attach(m_target.port, properties, error))
      throw Failure("cannot watch " + m_target.label + ": " + error);
  }

  int run(double period, const std::function<bool()>& tick) {
    const sigset_t signals = watchSignals();
    // The first tick comes one full period after the start, not at once.
    const auto step = std::chrono::duration_cast<Clock::duration>(Seconds(period));
    Clock::time_point next = Clock::now() + step;
    Clock::time_point nextCheck = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      // An overdue tick gives a negative wait, which is no valid timespec; clamped to zero, the
      // call below only polls for a signal.
      const Clock::duration wait = std::max(next - Clock::now(), Clock::duration::zero());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      // Sleep and signal check in one: a positive result is the signal's number, while a timeout
      // or an interruption gives -1. After an interruption the test of `next` sends the loop back
      // to wait out the rest.
      if (sigtimedwait(&signals, nullptr, &timeout) > 0) break;  // asked to stop
      const Clock::time_point now = Clock::now();
      if (now < next) continue;
      // Counts from the planned time, so small delays do not add up. With a period of 100 ms, a
      // tick due at 300 that runs at 304 is followed by one at 400; one that runs at 550 is
      // followed by one at 650.
      next += step;
      if (next < now) next = now + step;  // a late tick is skipped, not repeated
      // Comes before the checks on the writer, so samples that arrived before it went are still
      // printed.
      if (!tick()) break;
      if (m_tap->endedByPeer())
        return lost(m_target.label +
                    " ended the connection (its component exited, or the "
                    "connection was removed from its side)");
      // These checks call the writer, so they are made at most every 500 ms however fast the ticks
      // come. gone goes first because dropped answers false for a writer it cannot reach.
      if (now >= nextCheck) {
        nextCheck = now + std::chrono::milliseconds(500);
        std::string why;
        if (gone(why)) return lost(m_target.label + " is gone (" + why + "): its process ended");
        if (dropped())
          return lost(m_target.label +
                      " dropped the connection: its samples did not reach rtm-ctl's in-port "
                      "(served on " +
                      m_target.listenOn + ")");
      }
    }
    m_tap->detach();
    return 0;
  }

 private:
  // Only a peer that cannot be reached is gone; one that is merely slow stays.
  bool gone(std::string& why) {
    try {
      if (!m_probe->_non_existent()) return false;
      why = "its port no longer exists";
    } catch (const CORBA::TRANSIENT& e) {
      // omniORB may report an expired call timeout as TRANSIENT with this minor code; any other
      // TRANSIENT means that the writer could not be reached.
      if (e.minor() == omni::TRANSIENT_CallTimedout) return false;
      why = "TRANSIENT";
    } catch (const CORBA::TIMEOUT&) {
      return false;
    } catch (const CORBA::SystemException& e) {
      why = e._name();
    }
    return true;
  }

  // A writer that cannot deliver drops the connection without a word.
  bool dropped() {
    try {
      RTC::ConnectorProfile_var profile =
          m_probe->get_connector_profile(m_tap->connectorId().c_str());
      // An empty id in the reply is taken to mean that the writer no longer has the connection.
      // endedByPeer is asked again because the writer may have ended it during the call; the next
      // tick then reports that instead.
      return !m_tap->endedByPeer() && *profile->connector_id.in() == '\0';
    } catch (const CORBA::SystemException&) {
      return false;  // the next liveness check says what became of it
    }
  }

  // Never returns normally; the int lets run write `return lost(...)`. The flush puts the printed
  // lines ahead of the error message.
  int lost(const std::string& what) {
    std::cout.flush();
    m_tap->detach();
    throw Failure(what);
  }

  WatchTarget m_target;
  std::unique_ptr<PortTap> m_tap;
  RTC::PortService_var m_probe;
};

// A line to standard output; false once nobody reads it any more.
bool emit(const std::string& line) {
  std::cout << line << '\n';
  std::cout.flush();
  return static_cast<bool>(std::cout);
}

}  // namespace

std::string listenAddress(const std::string& nameServer) {
  // Without a colon rfind gives npos and the whole text is the host: "myhost:2809" and "myhost"
  // both give "myhost".
  const std::string host = nameServer.substr(0, nameServer.rfind(':'));
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  std::string address = "127.0.0.1";
  if (getaddrinfo(host.c_str(), "9", &hints, &found) != 0 || found == nullptr) return address;
  // Connecting a datagram socket sends nothing; it only picks the route.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  char text[INET_ADDRSTRLEN];
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
    address = text;
  if (fd >= 0) close(fd);
  freeaddrinfo(found);
  return address;
}

void blockWatchSignals() {
  const sigset_t set = watchSignals();
  // Threads inherit the mask of the thread that starts them, so this has to run before any other
  // thread exists.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed pipe ends the watch through a failed write, not a signal.
  signal(SIGPIPE, SIG_IGN);
}

int printSamples(CORBA::ORB_ptr orb, const WatchTarget& target,
                 const std::vector<std::string>& args) {
  const Options options = parseOptions("print", args, true, false);
  // Declared before `watch` and so destroyed after it: the callback refers to these locals for as
  // long as the tap lives.
  std::mutex mutex;
  std::string latest;
  bool fresh = false;
  Watch watch(orb, target, "print", [&](const std::string& text, Clock::time_point) {
    std::lock_guard<std::mutex> lock(mutex);
    latest = text;
    fresh = true;
  });
  // Only the newest sample is shown, so the writer need send no other.
  watch.attach({{"dataport.subscription_type", "new"}, {"dataport.publisher.push_policy", "new"}});
  unsigned long printed = 0;
  // A writer that sends nothing (inactive, or nothing to send) is not a
  // hang: say so once.
  const Clock::time_point quietUntil = Clock::now() + std::chrono::seconds(1);
  bool waitingSaid = false;
  return watch.run(1.0 / options.rate, [&] {
    std::string line;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!fresh) {
        if (printed == 0 && !waitingSaid && Clock::now() >= quietUntil) {
          waitingSaid = true;
          std::cerr << "rtm-ctl: waiting for the first sample of " << target.label
                    << " (its component may be inactive; Ctrl-C ends)" << std::endl;
        }
        return true;
      }
      fresh = false;
      // Copied under the lock and printed outside it, so a slow terminal does not hold up the
      // callback.
      line = latest;
    }
    if (!emit(line)) return false;
    return options.count == 0 || ++printed < options.count;
  });
}

int measureRate(CORBA::ORB_ptr orb, const WatchTarget& target,
                const std::vector<std::string>& args) {
  const Options options = parseOptions("hz", args, false, true);
  std::mutex mutex;
  std::vector<Clock::time_point> arrived;  // since the last report
  Watch watch(orb, target, "hz", [&](const std::string&, Clock::time_point received) {
    std::lock_guard<std::mutex> lock(mutex);
    arrived.push_back(received);
  });
  // Every sample, each in its own put, so that the arrivals are the writes;
  // several puts in flight, so that a long or lossy link does not cap them
  // at one per round trip.
  watch.attach({{"dataport.subscription_type", "new"},
                {"dataport.publisher.push_policy", "all"},
                {"dataport.publisher.max_in_flight", "16"}});
  std::deque<Clock::time_point> window;
  std::vector<Clock::time_point> batch;
  unsigned long total = 0, reports = 0;
  return watch.run(1.0, [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The swap keeps the lock short and hands the callback an empty vector. That holds only
      // because `batch` is cleared on every tick; otherwise old arrivals would be counted again.
      batch.swap(arrived);
    }
    total += batch.size();
    for (const Clock::time_point& t : batch) window.push_back(t);
    while (window.size() > options.window + 1) window.pop_front();
    const bool none = batch.empty();
    batch.clear();
    char line[160];
    // The window still holds older arrivals after a silent second, but a rate worked out from them
    // would hide that the writer has stopped.
    if (none || window.size() < 2) {
      std::snprintf(line, sizeof line, "no new samples (%lu in all)", total);
    } else {
      double sum = 0, sumSquares = 0, low = 1e300, high = 0;
      for (std::size_t i = 1; i < window.size(); ++i) {
        const double dt = Seconds(window[i] - window[i - 1]).count();
        sum += dt;
        sumSquares += dt * dt;
        low = std::min(low, dt);
        high = std::max(high, dt);
      }
      // Arrivals at 0, 10 and 30 ms give n = 2 and a mean of 15 ms, so 66.67 Hz, and a spread of
      // sqrt(500 / 2 - 225) = 5 ms. Rounding can push that difference just below zero for even
      // intervals, hence the max with 0.0 before the root.
      const double n = static_cast<double>(window.size() - 1);
      const double mean = sum / n;
      const double std = std::sqrt(std::max(0.0, sumSquares / n - mean * mean));
      std::snprintf(line, sizeof line,
                    "rate %.2f Hz  interval min %.3f ms  max %.3f ms  std %.3f ms  window %lu",
                    1.0 / mean, low * 1e3, high * 1e3, std * 1e3, static_cast<unsigned long>(n));
    }
    if (!emit(line)) return false;
    // A "no new samples" line counts as a report too, so --count also ends the watch of a silent
    // port.
    return options.count == 0 || ++reports < options.count;
  });
}

}  // namespace rtmctl
