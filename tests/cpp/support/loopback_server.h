// A scripted HTTP/1.1 server on 127.0.0.1 for tests: it answers each request target with a
// prepared response and records the request heads it received. Each connection runs on its
// own thread; the destructor stops them all at once, even in the middle of a delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace palomint::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  std::string status_line = "HTTP/1.1 200 OK";
  Headers headers{};
  // Written one after another; a Content-Length header is added for their total unless
  // `headers` frames the body itself or `close` ends it.
  std::vector<std::string> body{};
  // Sent again and again after `body` until the client goes away: a body without end.
  std::string repeat{};
  std::chrono::milliseconds head_delay{0};   // before the status line
  std::chrono::milliseconds chunk_delay{0};  // before each body chunk
  bool close = false;                        // close the connection after this response
};

// A redirect with the given status to `location`.
Response redirect(int status, std::string location);

struct ReceivedRequest {
  std::string method;
  std::string target;
  Headers headers{};

  // The first header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Requests whose target equals `target` get `response`; others get 404 Not Found.
  void serve(std::string target, Response response);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by `target`.
  std::string url(std::string_view target = "/") const;
  std::vector<ReceivedRequest> requests() const;

 private:
  void accept_loop();
  void serve_connection(int fd);
  Response response_for(const std::string& target) const;
  // Sleeps for `delay` unless the server stops first; false once it is stopping.
  bool pause(std::chrono::milliseconds delay) const;
  bool send_all(int fd, std::string_view data) const;

  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that becomes readable when the server stops
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Response> responses_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace palomint::testing
