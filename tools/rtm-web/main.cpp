// rtm-web: the running system in a browser. A small web server that sees
// the naming service and the components through the runtime's client side
// (as rtm-ctl does) and serves a page that draws the system live, wires
// ports, changes states and configuration, plots out-ports, and saves and
// restores the whole system.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <ExitCodes.h>

#include "Plots.h"
#include "SystemView.h"
#include "Watch.h"
#include "WebServer.h"

namespace {

const char* const kUsage =
    "usage: rtm-web [-n HOST:PORT] [--port P] [--bind ADDR] [--root DIR]\n"
    "       rtm-web [-n HOST:PORT] --save FILE | --restore FILE\n"
    "  serves the system editor's page at http://ADDR:P/ (the URL is printed\n"
    "  at start) and keeps it up to date through a WebSocket\n"
    "  -n HOST:PORT   the naming service (default $RTM_NAMESERVER, else 127.0.0.1:2809)\n"
    "  --port P       the port to listen on (default 8765; 0: any free one)\n"
    "  --bind ADDR    the address to listen on (default 127.0.0.1); any other\n"
    "                 than a loopback address needs the token of the printed URL\n"
    "  --root DIR     the page's files (default share/arm-teleop/web beside bin/)\n"
    "  --save FILE    write the running system to FILE (a system file, JSON) and end\n"
    "  --restore FILE make the running components what FILE says and end\n"
    "exit status:\n"
    "  0  served until Ctrl-C or SIGTERM; saved or restored all of it\n"
    "  1  it failed: cannot listen, no page files, a restore that did not all succeed\n"
    "  2  a wrong option or argument\n";

// For "/opt/x/bin/rtm-web" the two cuts leave "/opt/x", to which the share path is added. If the
// link cannot be read, the path is relative to the working directory.
std::string pageDirectory() {
  char exe[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "share/arm-teleop/web";
  std::string path(exe, static_cast<std::size_t>(n));
  path = path.substr(0, path.rfind('/'));  // bin
  return path.substr(0, path.rfind('/')) + "/share/arm-teleop/web";
}

std::string newToken() {
  std::random_device random;
  char text[33];
  // Each 32-bit number fills eight hex digits. The size 9 leaves room for the zero, which the next
  // round overwrites; the last one lands in text[32], the end of the 33 bytes.
  for (int i = 0; i < 4; ++i) std::snprintf(text + 8 * i, 9, "%08x", random());
  return text;
}

// Takes the address as --bind has it, without brackets. The answer decides whether a token is
// made, and with that which check WebServer::allowed applies.
bool isLoopback(const std::string& address) {
  return address.compare(0, 4, "127.") == 0 || address == "::1" || address == "localhost";
}

// readOptions has ruled out both names being set, so an empty `save` means restore.
int saveOrRestore(rtmweb::SystemView& system, const std::string& save, const std::string& restore) {
  try {
    if (!save.empty()) {
      std::ofstream out(save);
      out << system.save().dump(2) << "\n";
      // The stream stays failed after an unsuccessful open, so this one test covers opening as
      // well as writing.
      if (!out) throw rtmctl::Failure("cannot write " + save);
      return armexit::kExitOk;
    }
    std::ifstream in(restore);
    if (!in) throw rtmctl::Failure("cannot read " + restore);
    rtmweb::Json file;
    try {
      file = rtmweb::Json::parse(in);
    } catch (const rtmweb::Json::exception& e) {
      throw rtmctl::Failure(restore + " is not JSON: " + e.what());
    }
    const rtmweb::Json result = system.restore(file);
    for (const auto& line : result["failed"])
      std::cerr << "rtm-web: " << line.get<std::string>() << "\n";
    // A partial restore counts as a failure: one line in "failed" is enough for exit status 1,
    // though the other steps were done.
    return result["failed"].empty() ? armexit::kExitOk : armexit::kExitFailure;
  } catch (const rtmctl::Failure& e) {
    std::cerr << "rtm-web: " << e.what() << "\n";
    return armexit::kExitFailure;
  }
}

// With `save` and `restore` both empty the program serves the page.
struct Options {
  std::string nameServer;
  rtmweb::ServerOptions server;
  std::string save, restore;
};

// Fills `o` from the environment and the command line; false, with the
// exit status, where the program ends here (--help, a wrong option).
bool readOptions(int argc, char** argv, Options& o, int& status) {
  // A variable that is set but empty counts as not set. The loop below runs later, so -n wins over
  // the environment.
  if (const char* env = std::getenv("RTM_NAMESERVER"); env && *env) o.nameServer = env;
  if (o.nameServer.empty()) o.nameServer = "127.0.0.1:2809";
  o.server.root = pageDirectory();
  // Set beforehand so that every wrong option can simply return false; --help alone changes it.
  status = armexit::kExitUsage;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      status = armexit::kExitOk;
      return false;
    }
    // Every option but help takes a value, so a name missing from this list is reported as unknown
    // even if it is handled below.
    const bool takesValue = arg == "-n" || arg == "--port" || arg == "--bind" || arg == "--root" ||
                            arg == "--save" || arg == "--restore";
    if (!takesValue) {
      std::cerr << "rtm-web: unknown option " << arg << "\n" << kUsage;
      return false;
    }
    if (i + 1 >= argc) {
      std::cerr << "rtm-web: " << arg << " needs a value\n" << kUsage;
      return false;
    }
    // The next argument is taken as it stands, even if it looks like an option, and a repeated
    // option keeps its last value.
    const std::string value = argv[++i];
    if (arg == "-n") o.nameServer = value;
    if (arg == "--bind") o.server.bind = value;
    if (arg == "--root") o.server.root = value;
    if (arg == "--save") o.save = value;
    if (arg == "--restore") o.restore = value;
    if (arg == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      // Refuses text without digits, a rest as in "80x", and numbers out of range. strtol caps an
      // overflowing number at LONG_MAX, which the upper bound catches.
      if (end == value.c_str() || *end || port < 0 || port > 65535) {
        std::cerr << "rtm-web: --port needs a port number, not '" << value << "'\n";
        return false;
      }
      o.server.port = static_cast<int>(port);
    }
  }
  if (!o.save.empty() && !o.restore.empty()) {
    std::cerr << "rtm-web: --save or --restore, not both\n";
    return false;
  }
  return true;
}

// Serves the page until a signal; ends the process.
[[noreturn]] void serve(CORBA::ORB_ptr orb, rtmweb::SystemView& system, const Options& o) {
  // Held by pointer so that serve can destroy it at a chosen moment, since _Exit runs no
  // destructors.
  std::unique_ptr<rtmweb::Plots> plots(new rtmweb::Plots(orb, rtmctl::listenAddress(o.nameServer)));
  rtmweb::WebServer server(system, *plots, o.server);
  std::string error;
  if (!server.start(error)) {
    std::cerr << "rtm-web: " << error << "\n";
    std::_Exit(armexit::kExitFailure);
  }
  const bool v6 = o.server.bind.find(':') != std::string::npos;
  // The port comes from the server, because --port 0 leaves the choice to the system. std::endl
  // flushes, so a reader of a pipe gets the URL at once and not when the process ends.
  std::cout << "rtm-web: serving http://" << (v6 ? "[" + o.server.bind + "]" : o.server.bind) << ":"
            << server.port() << "/" << (o.server.token.empty() ? "" : "?token=" + o.server.token)
            << " (naming service " << o.nameServer << ")" << std::endl;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  int signal = 0;
  // sigwait needs these signals blocked in all threads. Threads inherit the mask of the one that
  // starts them, so main blocks the signals before it creates the ORB and the server.
  sigwait(&signals, &signal);
  // Plots must still exist here: the plot loop drains it until it is joined, and connections
  // closed by the library call its stop.
  server.stop();
  plots.reset();  // the writers stop sending to this process
  std::_Exit(armexit::kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = armexit::kExitOk;
  if (!readOptions(argc, argv, o, status)) return status;
  const bool serving = o.save.empty() && o.restore.empty();
  // Checked before the ORB is made, so a missing page ends the program without touching the
  // network. Save and restore need no page.
  if (serving && !std::ifstream(o.server.root + "/index.html")) {
    std::cerr << "rtm-web: no page in " << o.server.root
              << " (build it: the web target, after npm ci; or --root DIR)\n";
    return armexit::kExitFailure;
  }
  // Must come before serve, which copies the options into the server and prints the token in the
  // URL.
  if (!isLoopback(o.server.bind)) o.server.token = newToken();

  // Signals end the server in serve's wait, not on a library thread.
  rtmctl::blockWatchSignals();
  // The plots' in-ports are served where the writers can reach them.
  const std::string endpoint = "giop:tcp:" + rtmctl::listenAddress(o.nameServer) + ":";
  const char* orbArgs[] = {"rtm-web", "-ORBendPoint", endpoint.c_str(), nullptr};
  // Counts the three arguments without the closing nullptr. The endpoint ends in a colon with no
  // port after it, which lets omniORB choose a free one.
  int orbArgc = 3;
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, const_cast<char**>(orbArgs));
  // A hung component holds one walk of the system back this long at most.
  omniORB::setClientCallTimeout(2000);

  rtmweb::SystemView system(orb, o.nameServer);
  // saveOrRestore has closed its streams by the time it returns, so _Exit loses no output when it
  // skips the ORB's teardown.
  if (!serving) std::_Exit(saveOrRestore(system, o.save, o.restore));
  serve(orb, system, o);
}
