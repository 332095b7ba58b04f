/*
 * Runs a small HTTP/1.1 server on a loopback port the kernel picks: the constructor binds and
 * starts an acceptor thread, which starts one thread per connection. Tests set canned responses
 * per request target with serve and read back the parsed requests with requests; responses_,
 * requests_ and connections_ share mutex_. Each connection reads request heads, records them, and
 * writes the matching response with optional delays, a repeating tail, or a close. The destructor
 * writes an eventfd that every poll here also watches, so all threads wake and exit before the
 * descriptors are closed.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace palomint::testing {
namespace {

// Compares ASCII letters without regard to case, so "content-length" matches "Content-Length".
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Returns the first header whose name matches without regard to case, or null; later duplicates
// are never reached.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ci(key, name)) return &value;
  }
  return nullptr;
}

// Parses "GET /x HTTP/1.1\r\nName: value\r\n..." (without the final blank line).
ReceivedRequest parse_head(std::string_view head) {
  ReceivedRequest request;
  std::size_t end = head.find("\r\n");
  std::string_view line = head.substr(0, end);
  std::size_t first = line.find(' ');
  // When the request line has no space, this search starts at its end and yields npos, the whole
  // line becomes the method, and target stays empty.
  std::size_t second = line.find(' ', first == std::string_view::npos ? line.size() : first + 1);
  request.method = line.substr(0, first);
  if (first != std::string_view::npos) request.target = line.substr(first + 1, second - first - 1);
  // Each pass drops the previous line and its CRLF; the last line has no CRLF, so end becomes
  // npos, substr takes the rest, and the loop stops after it.
  while (end != std::string_view::npos) {
    head.remove_prefix(end + 2);
    end = head.find("\r\n");
    line = head.substr(0, end);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  return request;
}

// Appends strerror(errno), so it must be called straight after the call that failed.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

// The reason phrase is always "Redirect", whatever the status code.
Response redirect(int status, std::string location) {
  return Response{.status_line = "HTTP/1.1 " + std::to_string(status) + " Redirect",
                  .headers = {{"Location", std::move(location)}}};
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  if (const std::string* value = find_header(headers, name)) return *value;
  return std::nullopt;
}

LoopbackServer::LoopbackServer() {
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) fail("eventfd");
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) fail("bind");
  if (listen(listen_fd_, 64) != 0) fail("listen");
  if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  const std::uint64_t one = 1;
  // Nothing ever reads the eventfd, so once written it stays readable and every current and later
  // poll on it returns at once; if the write fails, abort instead of joining threads that would
  // never wake.
  if (write(stop_fd_, &one, sizeof one) != sizeof one) std::abort();
  acceptor_.join();
  // The acceptor is joined first, so connections_ no longer grows while it is walked.
  for (std::thread& connection : connections_) connection.join();
  close(listen_fd_);
  close(stop_fd_);
}

void LoopbackServer::serve(std::string target, Response response) {
  std::lock_guard lock(mutex_);
  // A later serve for the same target replaces the earlier response.
  responses_.insert_or_assign(std::move(target), std::move(response));
}

std::string LoopbackServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Response LoopbackServer::response_for(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = responses_.find(target);
  if (found != responses_.end()) return found->second;
  // A target with no registered response gets a 404 status line, with every other field left at
  // its default.
  return Response{.status_line = "HTTP/1.1 404 Not Found"};
}

// Sleeps by polling the stop eventfd until the deadline, returning true when the delay ran out and
// false when the server is stopping or poll fails with anything but EINTR; a zero delay polls once
// with timeout 0 and returns true unless stopping.
bool LoopbackServer::pause(std::chrono::milliseconds delay) const {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd stop{stop_fd_, POLLIN, 0};
    int ready = poll(&stop, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return false;
    if (ready == 0 && left.count() <= 0) return true;
    // poll's timeout is truncated to whole milliseconds, so a wait that ends before the deadline
    // polls again for the time left.
    if (ready == 0) continue;
    if (errno != EINTR) return false;
  }
}

// Writes the whole buffer on a non-blocking socket, waiting for POLLOUT while the send buffer is
// full; MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE.
bool LoopbackServer::send_all(int fd, std::string_view data) const {
  while (!data.empty()) {
    ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    pollfd fds[] = {{fd, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    // Checking stop after every wait keeps a client that stops reading from holding up the
    // destructor's join.
    if (fds[1].revents != 0) return false;
  }
  return true;
}

void LoopbackServer::accept_loop() {
  while (true) {
    pollfd fds[] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // Head and body chunks go out as written, not held back for acknowledgements.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    // The new thread owns fd and closes it whenever serve_connection returns.
    connections_.emplace_back([this, fd] {
      serve_connection(fd);
      close(fd);
    });
  }
}

// Serves one request after another on a kept-alive connection: read until a blank line ends the
// head, record the request, send the response, and keep any bytes past the request for the next
// one.
void LoopbackServer::serve_connection(int fd) {
  std::string buffer;
  while (true) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Gives up on a head that grows past 64 KiB with no blank line.
      if (buffer.size() > 65536) return;
      pollfd fds[] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      char chunk[4096];
      ssize_t got = recv(fd, chunk, sizeof chunk, 0);
      // recv returning 0 means the peer closed; EAGAIN after a wake with no data just polls again.
      if (got == 0) return;
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(got));
    }
    ReceivedRequest request = parse_head(std::string_view(buffer).substr(0, head_end));
    // Skips the head, its CRLFCRLF and any Content-Length body; e.g. head_end 40 and
    // Content-Length 5 consume 49 bytes.
    std::size_t consumed = head_end + 4;
    if (auto length = request.header("Content-Length"))
      consumed += std::strtoul(length->c_str(), nullptr, 10);
    if (consumed > buffer.size()) return;  // request bodies are not expected
    buffer.erase(0, consumed);
    // The header name matches without regard to case, but the value must be exactly "close".
    const bool client_closes = request.header("Connection").value_or("") == "close";
    // The target is copied out before request is moved into requests_.
    const std::string target = request.target;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }

    // response_for returns a copy taken under the lock, so serve may replace the entry while this
    // one is being sent.
    const Response response = response_for(target);
    std::string head = response.status_line + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // Adds a Content-Length equal to the sum of the body chunks only when the response does not
    // close and sets neither length nor Transfer-Encoding; a closing response ends its body by
    // closing instead.
    if (!response.close && !find_header(response.headers, "Content-Length") &&
        !find_header(response.headers, "Transfer-Encoding")) {
      std::size_t total = 0;
      for (const std::string& chunk : response.body) total += chunk.size();
      head += "Content-Length: " + std::to_string(total) + "\r\n";
    }
    head += "\r\n";
    // head_delay is waited out before the head and chunk_delay before each chunk; a stop during
    // any wait ends the connection.
    if (!pause(response.head_delay) || !send_all(fd, head)) return;
    for (const std::string& chunk : response.body) {
      if (!pause(response.chunk_delay) || !send_all(fd, chunk)) return;
    }
    // A non-empty repeat is sent again and again after the body until a send fails or the server
    // stops, and the connection then ends.
    if (!response.repeat.empty()) {
      while (pause(response.chunk_delay) && send_all(fd, response.repeat)) {
      }
      return;
    }
    // Otherwise the loop reads the next request on the same connection.
    if (response.close || client_closes) return;
  }
}

}  // namespace palomint::testing
