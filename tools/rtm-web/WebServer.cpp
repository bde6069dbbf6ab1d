/*
 * Serves the page's files over HTTP and keeps a WebSocket open to each page. The library's worker
 * threads enter through the callbacks, which find the WebServer again and pass on the connection.
 * Requests go through handle to SystemView or Plots, while one thread pushes changed pictures of
 * the system and another pushes plot points. These threads share the client map, the last picture
 * and the poll flag under m_mutex, which is released before remote calls and socket writes.
 * SystemView and Plots are held by reference and must outlive the server.
 */
#include "WebServer.h"

#include <civetweb.h>

#include <chrono>
#include <cstring>
#include <iostream>

namespace rtmweb {

namespace {

// start hands `this` to mg_start as the user data, so the cast here must match the type passed
// there.
WebServer& serverOf(const mg_connection* connection) {
  return *static_cast<WebServer*>(mg_get_user_data(mg_get_context(connection)));
}

int requestCallback(mg_connection* c, void*) { return serverOf(c).onRequest(c); }
int connectCallback(const mg_connection* c, void*) { return serverOf(c).onWebSocketConnect(c); }
void readyCallback(mg_connection* c, void*) { serverOf(c).onWebSocketReady(c); }
int dataCallback(mg_connection* c, int flags, char* data, size_t length, void*) {
  return serverOf(c).onWebSocketData(c, flags, data, length);
}
void closeCallback(const mg_connection* c, void*) { serverOf(c).onWebSocketClose(c); }

// "127.0.0.1:8765" -> "127.0.0.1", "[::1]:80" -> "[::1]".
std::string hostPart(const std::string& host) {
  // A colon inside the brackets belongs to the IPv6 address, not to a port: in "[::1]" a ']'
  // follows the last colon, so the text is returned whole.
  const std::size_t colon = host.rfind(':');
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return host;
  return host.substr(0, colon);
}

bool isLoopbackName(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.compare(0, 4, "127.") == 0;
}

// Constant time: the token is not found out by timing.
bool sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits are gathered over the full length instead of ending at the first mismatch.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

WebServer::WebServer(SystemView& system, Plots& plots, const ServerOptions& options)
    : m_system(system), m_plots(plots), m_options(options) {}

// A joinable std::thread ends the process when destroyed, so the loops must be joined before the
// members go.
WebServer::~WebServer() { stop(); }

bool WebServer::start(std::string& error) {
  mg_init_library(MG_FEATURES_WEBSOCKET);
  if (!mg_check_feature(MG_FEATURES_WEBSOCKET)) {
    error = "the HTTP library was built without WebSocket support";
    return false;
  }
  // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 8765 give
  // "[::1]:8765".
  const bool v6 = m_options.bind.find(':') != std::string::npos;
  const std::string listen =
      (v6 ? "[" + m_options.bind + "]" : m_options.bind) + ":" + std::to_string(m_options.port);
  // The library reads name and value pairs up to the nullptr. An open WebSocket holds one of the
  // 32 workers, so pages and file requests share that number. The timeout is one hour in
  // milliseconds.
  const char* options[] = {"listening_ports",
                           listen.c_str(),
                           "document_root",
                           m_options.root.c_str(),
                           "num_threads",
                           "32",
                           "enable_directory_listing",
                           "no",
                           "websocket_timeout_ms",
                           "3600000",
                           nullptr};
  mg_callbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  m_context = mg_start(&callbacks, this, options);
  if (!m_context) {
    error = "cannot listen on " + listen;
    return false;
  }
  mg_server_port ports[4];
  const int n = mg_get_server_ports(m_context, 4, ports);
  // With port 0 the system picks a free one, so the real number is read back for port() to report.
  m_port = n > 0 ? ports[0].port : m_options.port;
  mg_set_request_handler(m_context, "/", requestCallback, nullptr);
  mg_set_websocket_handler(m_context, "/ws", connectCallback, readyCallback, dataCallback,
                           closeCallback, nullptr);
  m_poller = std::thread([this] { pollLoop(); });
  m_plotter = std::thread([this] { plotLoop(); });
  return true;
}

void WebServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop. The flag
  // stays set, so the loops would end at once if start were called again.
  if (m_stopping.exchange(true)) return;
  {
    // Taking the mutex keeps the notification from falling between the poller's test of m_stopping
    // and its sleep, which would delay the join by up to a poll period.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_all();
  }
  // Both loops write to connections of m_context, so they are joined before mg_stop frees it.
  if (m_poller.joinable()) m_poller.join();
  if (m_plotter.joinable()) m_plotter.join();
  if (m_context) mg_stop(m_context);
  m_context = nullptr;
}

bool WebServer::allowed(const mg_connection* connection, bool& viaQuery) const {
  viaQuery = false;
  const char* host = mg_get_header(connection, "Host");
  // Without a token the Host header decides, and a request that has none is refused.
  if (m_options.token.empty()) return host && isLoopbackName(hostPart(host));
  const mg_request_info* info = mg_get_request_info(connection);
  char value[128];
  // mg_get_var gives a negative number for a missing or too long value, so `value` is compared
  // only after a result above zero.
  if (info->query_string &&
      mg_get_var(info->query_string, std::strlen(info->query_string), "token", value,
                 sizeof value) > 0 &&
      sameToken(value, m_options.token)) {
    viaQuery = true;
    return true;
  }
  const char* cookie = mg_get_header(connection, "Cookie");
  return cookie && mg_get_cookie(cookie, "rtmweb", value, sizeof value) > 0 &&
         sameToken(value, m_options.token);
}

int WebServer::onRequest(mg_connection* connection) {
  bool viaQuery = false;
  if (!allowed(connection, viaQuery)) {
    mg_send_http_error(connection, 403, "%s",
                       m_options.token.empty() ? "open this page through a loopback address\n"
                                               : "open the URL rtm-web printed (with its token)\n");
    return 403;
  }
  if (viaQuery) {
    // The token becomes a cookie, and leaves the address bar.
    const mg_request_info* info = mg_get_request_info(connection);
    // local_uri carries no query string, so "/?token=..." is sent on to "/". The browser then
    // shows the cookie instead, and viaQuery stays false.
    mg_printf(connection,
              "HTTP/1.1 303 See Other\r\nLocation: %s\r\nSet-Cookie: rtmweb=%s; Path=/; "
              "HttpOnly; SameSite=Strict\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
              info->local_uri, m_options.token.c_str());
    return 303;
  }
  return 0;  // the file, served by the library
}

int WebServer::onWebSocketConnect(const mg_connection* connection) {
  bool viaQuery = false;
  if (!allowed(connection, viaQuery)) return 1;
  // Only this server's own page: another site's page in the same browser
  // would send its own origin.
  const char* origin = mg_get_header(connection, "Origin");
  const char* host = mg_get_header(connection, "Host");
  if (origin && (!host || std::string(origin) != std::string("http://") + host)) {
    std::cerr << "rtm-web: refused a WebSocket from " << origin << "\n";
    return 1;
  }
  return 0;
}

void WebServer::onWebSocketReady(mg_connection* connection) {
  std::string system;
  {
    // Registering the client and copying the picture under one lock means that a later picture is
    // broadcast to this page as well. Before the first walk ends the copy is empty and nothing is
    // sent.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients[connection] = std::make_shared<Client>(Client{connection, {}});
    system = m_lastSystem;
    m_pollNow = true;
    m_wake.notify_all();
  }
  if (!system.empty()) send(connection, system);
}

void WebServer::onWebSocketClose(const mg_connection* connection) {
  std::shared_ptr<Client> client;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_clients.find(connection);
    if (it == m_clients.end()) return;
    // The shared pointer keeps the plot keys after the erase, so the plots can be stopped without
    // holding the mutex.
    client = it->second;
    m_clients.erase(it);
  }
  for (const std::string& key : client->plots) m_plots.stop(key);
}

int WebServer::onWebSocketData(mg_connection* connection, int flags, char* data,
                               std::size_t length) {
  // The low four bits are the opcode, the top bit marks a final frame: 0x81 gives 1, text.
  // Returning 0 closes the connection and 1 keeps it, so other frames are ignored.
  const int opcode = flags & 0xf;
  if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) return 0;
  if (opcode != MG_WEBSOCKET_OPCODE_TEXT) return 1;
  Json request;
  try {
    request = Json::parse(std::string(data, length));
  } catch (const Json::exception&) {
    send(connection, Json{{"type", "reply"}, {"ok", false}, {"error", "not JSON"}}.dump());
    return 1;
  }
  handle(connection, request);
  return 1;
}

void WebServer::handle(mg_connection* connection, const Json& request) {
  // "seq" pairs the reply with its request ("id" is a connector's).
  Json reply{{"type", "reply"}, {"seq", request.value("seq", Json())}};
  try {
    const std::string op = request.at("op");
    if (op == "plot" || op == "unplot") {
      const std::string component = request.at("component"), port = request.at("port");
      const std::string key = component + ":" + port;
      std::shared_ptr<Client> client;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        client = m_clients[connection];
      }
      // A key enters the client's set only after start succeeded, and a repeated "plot" is
      // answered with ok but starts nothing. So each start of this page is matched by one stop,
      // from "unplot" or from the close.
      if (op == "plot" && !client->plots.count(key)) {
        // The plot's name drops the path and the last extension: "ctx/Arm0.rtc" with port "out"
        // gives "Arm0.out". The key keeps the full path.
        const std::string name = component.substr(component.rfind('/') + 1);
        m_plots.start(key, name.substr(0, name.rfind('.')) + "." + port,
                      m_system.outPort(component, port));
        std::lock_guard<std::mutex> lock(m_mutex);
        client->plots.insert(key);
      } else if (op == "unplot" && client->plots.count(key)) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          client->plots.erase(key);
        }
        m_plots.stop(key);
      }
      reply["ok"] = true;
    } else {
      reply["result"] = m_system.act(request);
      reply["ok"] = true;
    }
  } catch (const rtmctl::Failure& e) {
    reply["ok"] = false;
    reply["error"] = e.what();
  } catch (const Json::exception& e) {
    reply["ok"] = false;
    reply["error"] = std::string("a request without what it needs: ") + e.what();
  } catch (const CORBA::Exception& e) {
    reply["ok"] = false;
    reply["error"] = std::string("unexpected ") + e._name();
  }
  send(connection, reply.dump());
  // The change shows at once, not at the next poll.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pollNow = true;
  m_wake.notify_all();
}

void WebServer::send(mg_connection* connection, const std::string& text) {
  // Worker threads and both loops may write to one connection, and the lock keeps their frames
  // from mixing.
  mg_lock_connection(connection);
  mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
  mg_unlock_connection(connection);
}

void WebServer::broadcast(const std::string& text) {
  std::vector<mg_connection*> targets;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_clients) targets.push_back(entry.second->connection);
  }
  for (mg_connection* c : targets) send(c, text);
}

// One walk of the system per period (or at once after a change or a new
// page), pushed to every page when it differs from the last.
void WebServer::pollLoop() {
  while (!m_stopping) {
    // The walk makes remote calls and can take long, so it runs before the mutex is taken.
    Json system = m_system.snapshot();
    system["type"] = "system";
    std::string text = system.dump();
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      changed = text != m_lastSystem;
      if (changed) m_lastSystem = text;
    }
    if (changed) broadcast(text);
    std::unique_lock<std::mutex> lock(m_mutex);
    // A request that set m_pollNow during the walk ends this wait at once, so its change is not
    // left for the next period.
    m_wake.wait_for(lock, std::chrono::duration<double>(m_options.pollSeconds),
                    [this] { return m_stopping || m_pollNow; });
    m_pollNow = false;
  }
}

// Twenty times a second, each page gets the new points of its plots.
void WebServer::plotLoop() {
  while (!m_stopping) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Json all = m_plots.drain();
    if (all.empty()) continue;
    std::vector<std::pair<mg_connection*, Json>> messages;
    {
      // The plot sets change under this mutex in handle, so they are read under it too. Points
      // drained once are copied to each page that plots the port.
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const auto& entry : m_clients) {
        Json mine{{"type", "plot"}, {"ports", Json::object()}};
        for (const std::string& key : entry.second->plots)
          if (all.contains(key)) mine["ports"][key] = all[key];
        if (!mine["ports"].empty()) messages.emplace_back(entry.second->connection, mine);
      }
    }
    for (const auto& m : messages) send(m.first, m.second.dump());
  }
}

}  // namespace rtmweb
