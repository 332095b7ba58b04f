#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/cancel.h"
#include "support/loopback_server.h"

namespace palomint::http {
namespace {

using namespace std::chrono_literals;
using palomint::testing::LoopbackServer;
using palomint::testing::redirect;
using palomint::testing::Response;

// The body, or the error text prefixed with "error: " so that a mix-up reads plainly.
std::string outcome(const std::expected<std::string, GetError>& result) {
  return result ? *result : "error: " + result.error().message;
}

std::string error(std::string_view text) {
  return "error: " + std::string(text);
}

std::string elapsed_ms_of(std::chrono::steady_clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count());
}

TEST(HttpGet, FinalStatusDecidesBetweenBodyAndError) {
  LoopbackServer server;
  struct Case {
    std::string status_line;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK", "payload"},
      {"HTTP/1.1 203 Non-Authoritative Information", "payload"},
      {"HTTP/1.1 302 Found", "payload"},  // no Location: nothing to follow
      {"HTTP/1.1 399 Odd", "payload"},
      {"HTTP/1.1 600 Beyond", "payload"},
      {"HTTP/1.1 400 Bad Request",
       error("HTTP status client error (400 Bad Request) for url ({})")},
      {"HTTP/1.1 404 Not Found", error("HTTP status client error (404 Not Found) for url ({})")},
      {"HTTP/1.1 404 Nope", error("HTTP status client error (404 Nope) for url ({})")},
      {"HTTP/1.1 404 ", error("HTTP status client error (404 Not Found) for url ({})")},
      {"HTTP/1.1 499 Client Closed",
       error("HTTP status client error (499 Client Closed) for url ({})")},
      {"HTTP/1.1 503 Service Unavailable",
       error("HTTP status server error (503 Service Unavailable) for url ({})")},
      {"HTTP/1.1 500", error("HTTP status server error (500 Internal Server Error) for url ({})")},
      {"HTTP/1.1 599 Odd", error("HTTP status server error (599 Odd) for url ({})")},
      {"HTTP/1.1 598", error("HTTP status server error (598) for url ({})")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string target = "/case" + std::to_string(i);
    server.serve(target, Response{.status_line = cases[i].status_line, .body = {"pay", "load"}});
    std::string expected = cases[i].expected;
    if (auto at = expected.find("{}"); at != std::string::npos) {
      expected.replace(at, 2, server.url(target));
    }
    EXPECT_EQ(outcome(http_get(server.url(target))), expected) << cases[i].status_line;
  }
}

TEST(HttpGet, FailingStatusIsDecidedBeforeTheBodyArrives) {
  LoopbackServer server;
  server.serve("/gone", Response{.status_line = "HTTP/1.1 404 Not Found",
                                 .body = {"never", "read"},
                                 .chunk_delay = 5s});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      outcome(http_get(server.url("/gone"))),
      error("HTTP status client error (404 Not Found) for url (" + server.url("/gone") + ")"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << elapsed_ms_of(start) << " ms";
}

TEST(HttpGet, BodyBytesArriveUnchangedWhateverTheirContent) {
  LoopbackServer server;
  std::string binary("\xff\xfe\x00\xc3(json\x80", 10);
  std::string large(1 << 20, 'x');
  for (std::size_t i = 0; i < large.size(); i += 4099) large[i] = static_cast<char>(i % 256);
  server.serve("/binary", Response{.headers = {{"Content-Type", "text/plain; charset=latin1"}},
                                   .body = {binary}});
  server.serve("/large", Response{.body = {large.substr(0, 300000), large.substr(300000)}});
  server.serve("/until-close", Response{.body = {"no ", "length"}, .close = true});
  server.serve("/empty", Response{.status_line = "HTTP/1.1 204 No Content"});
  EXPECT_EQ(outcome(http_get(server.url("/binary"))), binary);
  EXPECT_EQ(outcome(http_get(server.url("/large"))), large);
  EXPECT_EQ(outcome(http_get(server.url("/until-close"))), "no length");
  EXPECT_EQ(outcome(http_get(server.url("/empty"))), "");
}

TEST(HttpGet, BrokenExchangesFailByTheirPhase) {
  LoopbackServer server;
  server.serve("/no-head", Response{.status_line = "garbage", .close = true});
  server.serve("/short",
               Response{.headers = {{"Content-Length", "10"}}, .body = {"abc"}, .close = true});
  server.serve("/bad-chunks", Response{.headers = {{"Transfer-Encoding", "chunked"}},
                                       .body = {"3\r\nabc\r\nzz\r\n"},
                                       .close = true});
  struct Case {
    std::string target;
    std::string what;
  };
  const std::vector<Case> cases = {
      {"/no-head", "error sending request"},
      {"/short", "request or response body error"},
      {"/bad-chunks", "request or response body error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(http_get(server.url(c.target))),
              error(c.what + " for url (" + server.url(c.target) + ")"));
  }
}

TEST(HttpGet, BodiesStopAtTheLimit) {
  LoopbackServer server;
  const std::string chunk(1024, 'x');
  const std::string framed = "400\r\n" + chunk + "\r\n";
  server.serve("/at-limit", Response{.body = {chunk.substr(0, 16)}});
  // The body would come only after the body time-out: refusing it must not wait for it.
  server.serve("/announced", Response{.headers = {{"Content-Length", "100000000000000"}},
                                      .body = {"x"},
                                      .chunk_delay = 60s});
  server.serve("/announced-beyond-any-integer",
               Response{.headers = {{"Content-Length", "99999999999999999999999"}}});
  server.serve("/until-close", Response{.body = {chunk}, .close = true});
  server.serve(
      "/endless",
      Response{.headers = {{"Transfer-Encoding", "chunked"}}, .repeat = framed, .close = true});
  // Credentials are hidden from this error as from every other.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {server.url("/at-limit"), chunk.substr(0, 16)},
      {server.url("/announced"), error("request or response body error: larger than 16 bytes "
                                       "for url (" +
                                       server.url("/announced") + ")")},
      {server.url("/announced-beyond-any-integer"),
       error("request or response body error: larger than 16 bytes for url (" +
             server.url("/announced-beyond-any-integer") + ")")},
      {server.url("/until-close"), error("request or response body error: larger than 16 bytes "
                                         "for url (" +
                                         server.url("/until-close") + ")")},
      {"http://user:pw@" + host + "/endless",
       error("request or response body error: larger than 16 bytes for url (http://" + host +
             "/endless)")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(http_get(c.url, GetOptions{.max_body_bytes = 16})), c.expected) << c.url;
  }
}

TEST(HttpGet, RedirectsAreFollowedWithinLimitsAndSchemes) {
  LoopbackServer server;
  server.serve("/target", Response{.body = {"arrived"}});
  for (int status : {301, 302, 303, 307, 308}) {
    server.serve("/" + std::to_string(status), redirect(status, server.url("/target")));
  }
  server.serve("/relative", redirect(302, "target"));
  server.serve("/hop1", redirect(302, "/hop2"));
  server.serve("/hop2", redirect(302, "/target"));
  server.serve("/to-missing", redirect(302, "/missing"));
  server.serve("/loop", redirect(302, "/loop"));
  server.serve("/to-ftp", redirect(302, "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  server.serve("/to-file", redirect(302, "file:///etc/passwd"));
  struct Case {
    std::string target;
    GetOptions options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/301", {}, "arrived"},
      {"/302", {}, "arrived"},
      {"/303", {}, "arrived"},
      {"/307", {}, "arrived"},
      {"/308", {}, "arrived"},
      {"/relative", {}, "arrived"},
      {"/hop1", {}, "arrived"},
      {"/hop1", {.max_redirects = 2}, "arrived"},
      {"/hop1",
       {.max_redirects = 1},
       error("error following redirect for url (" + server.url("/hop2") + ")")},
      {"/to-missing",
       {},
       error("HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")")},
      {"/loop", {}, error("error following redirect for url (" + server.url("/loop") + ")")},
      {"/to-ftp", {}, error("error following redirect for url (" + server.url("/to-ftp") + ")")},
      {"/to-file", {}, error("error following redirect for url (" + server.url("/to-file") + ")")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(http_get(server.url(c.target), c.options)), c.expected)
        << c.target << " max_redirects=" << c.options.max_redirects;
  }
}

TEST(HttpGet, SendsOnlyAcceptAsItsOwnHeader) {
  LoopbackServer server;
  server.serve("/spec.json", Response{.body = {"{}"}});
  ASSERT_EQ(outcome(http_get(server.url("/spec.json"))), "{}");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/spec.json");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept"}));
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST(HttpGet, UrlCredentialsTravelAsBasicAuthentication) {
  LoopbackServer server;
  server.serve("/private", Response{.body = {"secret"}});
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string userinfo;
    std::optional<std::string> authorization;
  };
  const std::vector<Case> cases = {
      {"us%40er:p%3Ass@", "Basic dXNAZXI6cDpzcw=="},  // "us@er:p:ss"
      {"user@", "Basic dXNlcjo="},                    // "user:"
      {":pw@", "Basic OnB3"},                         // ":pw"
      {"%C3%BC:x@", "Basic w7w6eA=="},                // "ü:x"
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::size_t before = server.requests().size();
    EXPECT_EQ(outcome(http_get("http://" + c.userinfo + host + "/private")), "secret");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, "/private");
    EXPECT_EQ(requests.back().header("Authorization"), c.authorization) << c.userinfo;
  }
}

TEST(HttpGet, ErrorTextsNeverShowCredentials) {
  LoopbackServer server;
  std::optional<LoopbackServer> closed(std::in_place);
  const std::uint16_t closed_port = closed->port();
  closed.reset();
  server.serve(
      "/redirect-with-credentials",
      redirect(302, "http://other:secret@127.0.0.1:" + std::to_string(server.port()) + "/missing"));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://user:pw@" + host + "/missing",
       error("HTTP status client error (404 Not Found) for url (http://" + host + "/missing)")},
      {"http://user:pw@" + host + "/redirect-with-credentials",
       error("HTTP status client error (404 Not Found) for url (http://" + host + "/missing)")},
      {"http://user:pw@127.0.0.1:" + std::to_string(closed_port) + "/x",
       error("error sending request for url (http://127.0.0.1:" + std::to_string(closed_port) +
             "/x)")},
      {"ftp://user:pw@example.com/x", error("builder error for url (ftp://example.com/x)")},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(http_get(c.url)), c.expected) << c.url;
}

TEST(HttpGet, CredentialsStayWithTheirOrigin) {
  LoopbackServer server;
  LoopbackServer other;
  other.serve("/elsewhere", Response{.body = {"moved"}});
  server.serve("/away", redirect(302, other.url("/elsewhere")));
  const std::string url = "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/away";
  ASSERT_EQ(outcome(http_get(url)), "moved");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(server.requests()[0].header("Authorization").has_value());
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

TEST(HttpGet, UrlIsRequestedAndShownNormalised) {
  LoopbackServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string requested_target;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"HTTP://127.0.0.1:" + port, "/", "http://127.0.0.1:" + port + "/"},
      {"http://LOCALHOST:" + port + "/Spec.json", "/Spec.json",
       "http://localhost:" + port + "/Spec.json"},
      {"http://127.0.0.1:" + port + "/a/../b?x=1 2#frag", "/b?x=1%202",
       "http://127.0.0.1:" + port + "/b?x=1%202#frag"},
      {" http://127.0.0.1:" + port + "/caf\xc3\xa9\n", "/caf%C3%A9",
       "http://127.0.0.1:" + port + "/caf%C3%A9"},
  };
  for (const Case& c : cases) {
    const std::size_t before = server.requests().size();
    EXPECT_EQ(outcome(http_get(c.url)),
              error("HTTP status client error (404 Not Found) for url (" + c.shown + ")"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1) << c.url;
    EXPECT_EQ(requests.back().target, c.requested_target);
  }
}

TEST(HttpGet, UnusableUrlsAreBuilderErrors) {
  struct Case {
    std::string url;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", error("builder error")},
      {"not a url", error("builder error")},
      {"/relative/spec.json", error("builder error")},
      {"http://", error("builder error")},
      {"http://127.0.0.1:99999/", error("builder error")},
      {"ftp://127.0.0.1/spec.json", error("builder error for url (ftp://127.0.0.1/spec.json)")},
      {"FILE:///etc/passwd", error("builder error for url (file:///etc/passwd)")},
      {"Gopher://Example.COM", error("builder error for url (gopher://example.com/)")},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(http_get(c.url)), c.expected) << c.url;
}

TEST(HttpGet, RefusedConnectionIsASendError) {
  std::optional<LoopbackServer> server(std::in_place);
  const std::string url = server->url("/spec.json");
  server.reset();
  EXPECT_EQ(outcome(http_get(url)), error("error sending request for url (" + url + ")"));
}

TEST(HttpGet, HeadAndBodyTimeOutsRunSeparately) {
  LoopbackServer server;
  server.serve("/slow-head", Response{.body = {"late"}, .head_delay = 5s});
  server.serve("/slow-both",
               Response{.body = {"in ", "time"}, .head_delay = 1500ms, .chunk_delay = 800ms});
  const GetOptions options{.head_timeout = 2500ms, .body_timeout = 2500ms};

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(http_get(server.url("/slow-head"), {.head_timeout = 500ms})),
            error("error sending request for url (" + server.url("/slow-head") + ")"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << elapsed_ms_of(start) << " ms";

  // 3.1 s in all: only one clock over the whole exchange would fail it.
  EXPECT_EQ(outcome(http_get(server.url("/slow-both"), options)), "in time");

  // That clock, where one is asked for, ends the exchange though each phase keeps its own.
  start = std::chrono::steady_clock::now();
  GetOptions bounded = options;
  bounded.total_timeout = 2s;
  EXPECT_EQ(outcome(http_get(server.url("/slow-both"), bounded)),
            error("request or response body error for url (" + server.url("/slow-both") + ")"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms) << elapsed_ms_of(start) << " ms";
}

// Whether a failure means the server stalled: a host that did is not asked again in a load.
TEST(HttpGet, TimeOutsAreToldApartFromOtherFailures) {
  LoopbackServer server;
  server.serve("/slow-head", Response{.body = {"late"}, .head_delay = 5s});
  server.serve("/slow-body", Response{.body = {"la", "te"}, .chunk_delay = 5s});
  server.serve("/gone", Response{.status_line = "HTTP/1.1 404 Not Found"});
  const GetOptions quick{.head_timeout = 300ms, .body_timeout = 300ms};
  struct Case {
    std::string url;
    bool timed_out;
  };
  std::optional<LoopbackServer> closed(std::in_place);
  const std::string refused = closed->url("/");
  closed.reset();
  for (const Case& c : {Case{server.url("/slow-head"), true}, Case{server.url("/slow-body"), true},
                        Case{server.url("/gone"), false}, Case{refused, false}}) {
    auto result = http_get(c.url, quick);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error().timed_out, c.timed_out) << c.url;
  }
}

// Work called off from another thread ends a GET within a step, however long the server
// would keep it waiting; a GET called off before it starts sends nothing.
TEST(HttpGet, CalledOffGetEndsAtOnce) {
  LoopbackServer server;
  server.serve("/stalled", Response{.body = {"late"}, .head_delay = 20s});
  std::atomic<bool> off = false;
  const CancelScope scope(off);
  std::thread caller([&off] {
    std::this_thread::sleep_for(200ms);
    off = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const auto result = http_get(server.url("/stalled"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  caller.join();
  EXPECT_EQ(outcome(result),
            error("error sending request for url (" + server.url("/stalled") + "): called off"));
  EXPECT_LT(elapsed, 5s) << elapsed_ms_of(start) << " ms";
  EXPECT_FALSE(result.error().timed_out);

  const std::size_t asked = server.requests().size();
  EXPECT_EQ(outcome(http_get(server.url("/stalled"))),
            error("error sending request for url (" + server.url("/stalled") + "): called off"));
  EXPECT_EQ(server.requests().size(), asked);
}

// libcurl reads proxies from the environment; the loopback server plays the proxy.
TEST(HttpGet, ProxyComesFromTheEnvironment) {
  LoopbackServer proxy;
  proxy.serve("http://spec.invalid/spec.json", Response{.body = {"via proxy"}});
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    unsetenv(name);
  }
  setenv("http_proxy", proxy.url("").c_str(), 1);
  const std::string result = outcome(http_get("http://spec.invalid/spec.json"));
  for (const Saved& s : saved) {
    if (s.value) {
      setenv(s.name, s.value->c_str(), 1);
    } else {
      unsetenv(s.name);
    }
  }
  EXPECT_EQ(result, "via proxy");
}

}  // namespace
}  // namespace palomint::http
