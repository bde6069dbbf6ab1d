// rtm-web's HTTP side: the page's files, and one WebSocket per open page
// through which the server pushes the system (whenever it changes) and the
// plotted samples, and the page sends its requests.
//
// Who may talk to it: bound to a loopback address, requests must name a
// loopback host (a page of another site cannot reach it through a name
// that resolves to 127.0.0.1); bound elsewhere, every request needs the
// token printed at start (in the URL, then a cookie). A WebSocket must come
// from the server's own page (its Origin header). The requests are the
// runtime's own calls only (SystemView); nothing else is run.
#ifndef RTM_WEB_WEBSERVER_H
#define RTM_WEB_WEBSERVER_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Plots.h"
#include "SystemView.h"

struct mg_context;
struct mg_connection;

namespace rtmweb {

struct ServerOptions {
  std::string bind = "127.0.0.1";
  int port = 8765;
  std::string root;   // the page's files
  std::string token;  // empty: none needed
  double pollSeconds = 0.25;
};

class WebServer {
 public:
  WebServer(SystemView& system, Plots& plots, const ServerOptions& options);
  ~WebServer();

  // Listens; false with the reason when it cannot.
  bool start(std::string& error);
  int port() const { return m_port; }
  void stop();

  // Callbacks from the HTTP library's threads.
  int onRequest(mg_connection* connection);
  int onWebSocketConnect(const mg_connection* connection);
  void onWebSocketReady(mg_connection* connection);
  int onWebSocketData(mg_connection* connection, int flags, char* data, std::size_t length);
  void onWebSocketClose(const mg_connection* connection);

 private:
  struct Client {
    mg_connection* connection;
    std::set<std::string> plots;
  };
  bool allowed(const mg_connection* connection, bool& viaQuery) const;
  void send(mg_connection* connection, const std::string& text);
  void broadcast(const std::string& text);
  void pollLoop();
  void plotLoop();
  void handle(mg_connection* connection, const Json& request);

  SystemView& m_system;
  Plots& m_plots;
  ServerOptions m_options;
  mg_context* m_context = nullptr;
  int m_port = 0;

  std::mutex m_mutex;  // the clients and the last picture
  std::map<const mg_connection*, std::shared_ptr<Client>> m_clients;
  std::string m_lastSystem;
  std::condition_variable m_wake;
  bool m_pollNow = false;
  std::atomic<bool> m_stopping{false};
  std::thread m_poller, m_plotter;
};

}  // namespace rtmweb

#endif
