#include "http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "http/cancel.h"
#include "http/url.h"

namespace palomint::http {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using CurlText = std::unique_ptr<char, TextDeleter>;

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK) return std::nullopt;
  CurlText owned(raw);
  return std::string(raw);
}

// Bytes that may not travel raw in a URL are percent-encoded, as browsers do.
void append_encoded(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

// Encodes everything but the scheme and the host, which keeps its own (IDN) form.
std::string encode_unsafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t authority = text.find("://");
  if (authority == std::string_view::npos) {
    append_encoded(out, text);
    return out;
  }
  authority += 3;
  const std::size_t authority_end = std::min(text.find_first_of("/?#", authority), text.size());
  const AuthorityParts parts = split_user_info(text.substr(authority, authority_end - authority));
  out.append(text.substr(0, authority));
  if (parts.user_info) {
    append_encoded(out, *parts.user_info);
    out += '@';
  }
  out.append(parts.host_port);
  append_encoded(out, text.substr(authority_end));
  return out;
}

// Parses `text` into a URL with lower-case scheme and host and encoded other parts. Any
// scheme is accepted here so that the caller can name the URL it refuses.
UrlHandle parse_url(std::string_view text) {
  std::string cleaned = clean_url_text(text);
  if (cleaned.find('\0') != std::string::npos) return nullptr;
  cleaned = encode_unsafe(cleaned);

  UrlHandle url(curl_url());
  if (!url) return nullptr;
  if (curl_url_set(url.get(), CURLUPART_URL, cleaned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return nullptr;
  }
  if (std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST)) {
    for (char& c : *host) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (curl_url_set(url.get(), CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) return nullptr;
  }
  return url;
}

// The URL as requested and as shown: default port dropped, host in ASCII when the IDN
// conversion works (it depends on the process's locale).
std::string write_url(CURLU* url) {
  if (auto text = url_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT | CURLU_PUNYCODE)) {
    return *text;
  }
  return url_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT).value_or(std::string());
}

std::string shown_url(CURLU* url) {
  UrlHandle copy(curl_url_dup(url));
  if (!copy) return std::string();
  curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0);
  return write_url(copy.get());
}

GetError error_for_url(std::string_view what, std::string_view url) {
  return GetError{fmt::format("{} for url ({})", what, url)};
}

GetError called_off(std::string_view url) {
  return GetError{fmt::format("error sending request for url ({}): called off", url)};
}

struct Reason {
  long code;
  std::string_view phrase;
};

// The standard phrases of the statuses that can fail a request.
constexpr Reason kReasons[] = {
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view standard_reason(long code) {
  for (const Reason& reason : kReasons) {
    if (reason.code == code) return reason.phrase;
  }
  return {};
}

// A server's phrase is shown only where it differs from the standard one; bytes outside
// printable ASCII are escaped so that the text stays valid UTF-8.
std::string status_text(long code, std::string_view server_phrase) {
  std::string_view standard = standard_reason(code);
  std::string phrase;
  if (!server_phrase.empty() && server_phrase != standard) {
    for (unsigned char c : server_phrase) {
      if (c >= 0x20 && c < 0x7F) {
        phrase += static_cast<char>(c);
      } else {
        phrase += fmt::format("\\x{:02x}", c);
      }
    }
  } else {
    phrase = standard;
  }
  std::string_view family = code < 500 ? "client " : code < 600 ? "server " : "";
  return fmt::format("HTTP status {}error ({}{}{})", family, code, phrase.empty() ? "" : " ",
                     phrase);
}

struct Transfer {
  CURL* easy = nullptr;
  const GetOptions* options = nullptr;
  std::string requested_url;  // shown when libcurl has no effective URL
  Clock::time_point start;
  Clock::time_point body_start;
  bool in_body = false;
  std::string body;

  long status = 0;
  std::string reason;
  bool has_location = false;
  std::optional<std::uintmax_t> content_length;  // of the current head
  bool redirected = false;
  std::string redirecting_url;  // the last response that pointed elsewhere

  std::optional<GetError> error;

  std::string current_url() const {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      if (UrlHandle url = parse_url(effective)) return shown_url(url.get());
    }
    return requested_url;
  }

  bool current_scheme_is_http() const {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) {
      return false;
    }
    UrlHandle url = parse_url(effective);
    std::optional<std::string> scheme = url ? url_part(url.get(), CURLUPART_SCHEME) : std::nullopt;
    return scheme == "http" || scheme == "https";
  }

  void start_body() {
    in_body = true;
    body_start = Clock::now();
  }

  // Sets the time-out error of the phase under way once its clock (or the whole one) has run
  // out.
  bool out_of_time(Clock::time_point now) {
    const std::chrono::milliseconds total = options->total_timeout;
    const bool over_total = total.count() > 0 && now - start > total;
    if (!in_body) {
      if (now - start <= options->head_timeout && !over_total) return false;
      error = error_for_url("error sending request", current_url());
    } else {
      if (now - body_start <= options->body_timeout && !over_total) return false;
      error = error_for_url("request or response body error", current_url());
    }
    error->timed_out = true;
    return true;
  }

  GetError too_large() const {
    return error_for_url(fmt::format("request or response body error: larger than {} bytes",
                                     options->max_body_bytes),
                         current_url());
  }
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// "HTTP/1.1 404 Not Found": the code and the phrase after it (HTTP/2 heads carry none).
void parse_status_line(std::string_view line, Transfer& transfer) {
  transfer.status = 0;
  transfer.reason.clear();
  transfer.has_location = false;
  transfer.content_length.reset();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3) return;
  long code = 0;
  for (char c : rest.substr(0, 3)) {
    if (c < '0' || c > '9') return;
    code = code * 10 + (c - '0');
  }
  transfer.status = code;
  if (rest.size() > 4 && rest[3] == ' ') transfer.reason = rest.substr(4);
}

// The value of a "Name: 123" header line; a number too long for any integer saturates.
std::uintmax_t header_number(std::string_view line) {
  std::uintmax_t value = 0;
  for (char c : line.substr(line.find(':') + 1)) {
    if (c < '0' || c > '9') continue;
    const auto digit = static_cast<std::uintmax_t>(c - '0');
    if (value > (UINTMAX_MAX - digit) / 10) return UINTMAX_MAX;
    value = value * 10 + digit;
  }
  return value;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (transfer.in_body) return length;  // trailers
  if (line.starts_with("HTTP/")) {
    parse_status_line(line, transfer);
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    if (transfer.status == 0) {
      long code = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
      transfer.status = code;
    }
    if (transfer.status >= 400 &&
        (transfer.status <= 599 || transfer.options->fail_on_statuses_from_600)) {
      transfer.error =
          error_for_url(status_text(transfer.status, transfer.reason), transfer.current_url());
      return 0;  // the body of a failing status is never read
    }
    if (transfer.status >= 300 && transfer.status <= 399 && transfer.has_location) {
      transfer.redirected = true;
      transfer.redirecting_url = transfer.current_url();
      return length;
    }
    // Interim heads (100 Continue, 103 Early Hints) are followed by the real one.
    if (transfer.status < 100 || transfer.status > 199) {
      // An announced length beyond the limit fails at once, before any of the body.
      if (transfer.content_length > transfer.options->max_body_bytes) {
        transfer.error = transfer.too_large();
        return 0;
      }
      transfer.start_body();
    }
    return length;
  }
  if (starts_with_ci(line, "location:")) transfer.has_location = true;
  if (starts_with_ci(line, "content-length:")) transfer.content_length = header_number(line);
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // A 3xx with a Location that libcurl did not follow turns out to be final here.
  if (!transfer.in_body) transfer.start_body();
  if (size * count > transfer.options->max_body_bytes - transfer.body.size()) {
    transfer.error = transfer.too_large();
    return 0;
  }
  transfer.body.append(data, size * count);
  return size * count;
}

// libcurl calls this about once a second even while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->out_of_time(Clock::now()) ? 1 : 0;
}

GetError error_for_code(CURLcode code, const Transfer& transfer) {
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
      return error_for_url("error following redirect", transfer.redirecting_url);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Either a redirect to another scheme or a server answering without an HTTP head.
      if (transfer.redirected && !transfer.current_scheme_is_http()) {
        return error_for_url("error following redirect", transfer.redirecting_url);
      }
      return error_for_url("error sending request", transfer.current_url());
    case CURLE_URL_MALFORMAT:
      if (transfer.redirected) {
        return error_for_url("error following redirect", transfer.redirecting_url);
      }
      return error_for_url("builder error", transfer.requested_url);
    case CURLE_BAD_CONTENT_ENCODING:
      return error_for_url("error decoding response body", transfer.current_url());
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      return GetError{"builder error"};
    default:
      break;
  }
  GetError error = transfer.in_body
                       ? error_for_url("request or response body error", transfer.current_url())
                       : error_for_url("error sending request", transfer.current_url());
  error.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  return error;
}

// How long one wait for the network lasts before the clocks and the caller's flag are looked
// at again.
constexpr int kStepMs = 20;

// Runs the transfer in bounded steps rather than in one blocking call, so that neither a
// silent server nor a call made off waits for libcurl's next progress call.
CURLcode perform(CURL* easy, Transfer& transfer) {
  MultiHandle multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_FAILED_INIT;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      break;
    }
    if (cancelled()) {
      transfer.error = called_off(transfer.current_url());
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (transfer.out_of_time(Clock::now())) {
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, kStepMs, nullptr) != CURLM_OK) break;
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

}  // namespace

std::expected<std::string, GetError> http_get(std::string_view url_text,
                                              const GetOptions& options) {
  if (!global_init()) return std::unexpected(GetError{"builder error"});
  UrlHandle url = parse_url(url_text);
  if (!url) return std::unexpected(GetError{"builder error"});

  Transfer transfer;
  transfer.options = &options;
  transfer.requested_url = shown_url(url.get());
  std::optional<std::string> scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return std::unexpected(error_for_url("builder error", transfer.requested_url));
  }

  // Credentials travel as basic authentication, never inside the requested URL.
  std::optional<std::string> user = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  std::optional<std::string> password = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  const std::string target = transfer.requested_url;

  EasyHandle easy(curl_easy_init());
  HeaderList headers(curl_slist_append(nullptr, "Accept: */*"));
  if (!easy || !headers) return std::unexpected(GetError{"builder error"});
  transfer.easy = easy.get();
  CURL* h = easy.get();

  bool ok = true;
  auto set = [&ok](CURLcode result) { ok = ok && result == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, target.c_str()));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  // A proxy's CONNECT answer is not the server's head.
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  // Name resolution and connecting are bounded even where progress calls are sparse.
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(options.head_timeout.count())));
  if (user || password) {
    set(curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
    set(curl_easy_setopt(h, CURLOPT_USERNAME, user ? user->c_str() : ""));
    set(curl_easy_setopt(h, CURLOPT_PASSWORD, password ? password->c_str() : ""));
  }
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
  if (!ok) return std::unexpected(error_for_url("builder error", transfer.requested_url));

  if (cancelled()) {
    return std::unexpected(called_off(transfer.requested_url));
  }
  transfer.start = Clock::now();
  const CURLcode result = perform(h, transfer);
  if (transfer.error) return std::unexpected(std::move(*transfer.error));
  if (result != CURLE_OK) return std::unexpected(error_for_code(result, transfer));
  return std::move(transfer.body);
}

}  // namespace palomint::http
