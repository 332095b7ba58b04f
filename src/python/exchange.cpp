#include "python/exchange.h"

#include <datetime.h>

#include <strings.h>
#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/internal_error.h"
#include "json/utf8.h"
#include "openapi/recording/coverage_state.h"

namespace palomint::python {

namespace {

// The host names the werkzeug and Django test clients give their requests by default.
constexpr std::string_view kWerkzeugServer = "http://localhost";
constexpr std::string_view kDjangoServer = "http://testserver";

Name kMethod("method");
Name kUrl("url");
Name kBody("body");
Name kRead("read");
Name kTotalSeconds("total_seconds");
Name kElapsed("elapsed");
Name kContent("content");
Name kGetData("get_data");
Name kWsgiInput("wsgi.input");
Name kGetValue("getvalue");
Name kRequestUri("REQUEST_URI");
Name kRawUri("RAW_URI");
Name kPath("path");
Name kQueryString("query_string");
Name kMeta("META");
Name kMetaQueryString("QUERY_STRING");
Name kItems("items");
Name kHeaders("headers");
Name kEnviron("environ");
Name kIsClosed("is_closed");

// Drops a pending Exception (not an interrupt or exit) and reports whether it did.
bool swallow_exception() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
  PyErr_Clear();
  return true;
}

http::HttpMethod read_method(PyObject* request) {
  Ref method = attribute(request, kMethod);
  return method_from_text(str_argument(method.get()));
}

std::string text_attribute(PyObject* object, Name& name) {
  Ref value = attribute(object, name);
  return std::string(str_argument(value.get()));
}

std::optional<std::string> bytes_of(PyObject* bytes) {
  return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

// None gives no body, exactly bytes their bytes (an empty one stays present); anything else
// is the type-mismatch TypeError naming 'bytes'.
std::optional<std::string> exact_bytes_or_none(PyObject* value) {
  if (value == Py_None) return std::nullopt;
  if (!PyBytes_CheckExact(value)) raise_type_mismatch(value, "bytes");
  return bytes_of(value);
}

// bytes, a bytearray or memoryview, or any sequence of integers 0 to 255; empty gives none.
std::optional<std::string> byte_sequence(PyObject* value) {
  std::optional<std::string> out;
  if (PyBytes_Check(value)) {
    out = bytes_of(value);
  } else if (PyByteArray_Check(value) || PyMemoryView_Check(value)) {
    out = body_from_object(value);
  } else if (PyUnicode_Check(value)) {
    raise_type_mismatch(value, "bytes");
  } else {
    Ref bytes = Ref::steal(PyBytes_FromObject(value));
    out = bytes_of(bytes.get());
  }
  if (out->empty()) return std::nullopt;
  return out;
}

// The requests body: text or bytes as they went out. A generator or file streamed the body
// without keeping it, so the exchange is recorded without one.
std::optional<std::string> requests_body(PyObject* request) {
  Ref body = attribute(request, kBody);
  PyObject* value = body.get();
  if (value == Py_None) return std::nullopt;
  if (PyBytes_Check(value)) return bytes_of(value);
  if (PyUnicode_Check(value)) return std::string(utf8_text(value));
  if (PyByteArray_Check(value) || PyMemoryView_Check(value)) return body_from_object(value);
  if (PyIter_Check(value)) return std::nullopt;
  if (Ref read = optional_attribute(value, kRead)) return std::nullopt;
  raise_type_mismatch(value, "str");
}

// The datetime module's C interface, loaded on first use (the clients have imported datetime
// by then); null when it cannot be loaded.
const PyDateTime_CAPI* datetime_api() {
  static std::atomic<const PyDateTime_CAPI*> api{nullptr};
  const PyDateTime_CAPI* loaded = api.load(std::memory_order_acquire);
  if (loaded == nullptr) {
    loaded = static_cast<const PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (loaded == nullptr) {
      if (!swallow_exception()) throw PythonError{};
      return nullptr;
    }
    api.store(loaded, std::memory_order_release);
  }
  return loaded;
}

// timedelta.total_seconds() of an exact timedelta, read from its fields: the microseconds
// divided by 10^6 in double precision, which is what the method computes while the count is
// exact as a double, as it is within 100,000 days (the method is called beyond).
std::optional<double> timedelta_seconds(PyObject* delta) {
  const PyDateTime_CAPI* api = datetime_api();
  if (api == nullptr || Py_TYPE(delta) != api->DeltaType) return std::nullopt;
  const long long days = PyDateTime_DELTA_GET_DAYS(delta);
  if (days > 100'000 || days < -100'000) return std::nullopt;
  const long long microseconds = (days * 86400 + PyDateTime_DELTA_GET_SECONDS(delta)) * 1'000'000 +
                                 PyDateTime_DELTA_GET_MICROSECONDS(delta);
  return static_cast<double>(microseconds) / 1e6;
}

float total_seconds(PyObject* elapsed) {
  if (std::optional<double> seconds = timedelta_seconds(elapsed)) {
    return static_cast<float>(*seconds);
  }
  Ref seconds = call_method(elapsed, kTotalSeconds);
  return static_cast<float>(float_from_object(seconds.get()));
}

// An httpx response whose elapsed time was never set (a mock transport's, one read before it
// was sent) raises RuntimeError for it: 0 seconds then.
float httpx_elapsed(PyObject* response) {
  PyObject* elapsed = PyObject_GetAttr(response, kElapsed.get());
  if (elapsed == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_RuntimeError)) throw PythonError{};
    PyErr_Clear();
    return 0;
  }
  Ref owned = Ref::steal(elapsed);
  return total_seconds(elapsed);
}

// Calls obj.read(); false when it raised an Exception (a stream that cannot be read again).
bool read_stream(PyObject* object) {
  PyObject* result = PyObject_CallMethodNoArgs(object, kRead.get());
  if (result == nullptr) {
    if (swallow_exception()) return false;
    throw PythonError{};
  }
  Py_DECREF(result);
  return true;
}

std::optional<std::string> content_bytes(PyObject* object) {
  Ref content = attribute(object, kContent);
  return exact_bytes_or_none(content.get());
}

// The request part of an exchange whose URL text the hand-over parses.
openapi::Interaction request_part(http::HttpMethod method, std::optional<std::string> body,
                                  http::HeaderMap headers) {
  openapi::Interaction out;
  out.method = method;
  out.body = std::move(body);
  out.headers = std::move(headers);
  return out;
}

void set_timestamp(openapi::Interaction& interaction, PyObject* timestamp) {
  interaction.timestamp =
      given(timestamp) ? timestamp_from_object(timestamp) : unix_timestamp_now();
}

// An exact str or bytes object with the value of one of that type or of a subclass, whose
// instance is copied: releasing the copy later runs no code of the subclass.
Ref exact_str(PyObject* text) {
  if (PyUnicode_CheckExact(text)) return Ref::borrow(text);
  return Ref::steal(PyUnicode_FromObject(text));
}

Ref exact_bytes(PyObject* bytes) {
  if (PyBytes_CheckExact(bytes)) return Ref::borrow(bytes);
  return Ref::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes)));
}

// Bytes to hold as a body: empty ones give none.
Ref held_body(PyObject* bytes) {
  return PyBytes_GET_SIZE(bytes) > 0 ? exact_bytes(bytes) : Ref();
}

// werkzeug's get_data(): a raising call gives no body, an empty result none; bytes are held
// in `held`, anything else converted into `body`.
void werkzeug_data(PyObject* object, std::optional<std::string>& body, Ref& held) {
  PyObject* data = PyObject_CallMethodNoArgs(object, kGetData.get());
  if (data == nullptr) {
    if (swallow_exception()) return;
    throw PythonError{};
  }
  Ref owned = Ref::steal(data);
  if (PyBytes_Check(data)) {
    held = held_body(data);
  } else {
    body = byte_sequence(data);
  }
}

// The werkzeug test client's request comes back with its input read by the app; the input
// stream the client made still holds every byte that was sent. False when the request has
// no such stream; `body` is then left alone.
bool werkzeug_input(PyObject* environ, Ref& body) {
  if (environ == nullptr) return false;
  Ref stream = dict_item(environ, kWsgiInput.get());
  if (!stream) return false;
  PyObject* read = PyObject_CallMethodNoArgs(stream.get(), kGetValue.get());
  if (read == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    return false;
  }
  Ref value = Ref::steal(read);
  if (!PyBytes_Check(value.get())) return false;
  body = held_body(value.get());
  return true;
}

// Bytes a URL path may hold as they are; everything else is percent-encoded, so a decoded
// "?", "#" or "%" stays part of the path.
bool path_byte_kept(unsigned char byte) {
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
      (byte >= '0' && byte <= '9')) {
    return true;
  }
  return std::strchr("-._~!$&'()*+,;=:@/", byte) != nullptr && byte != '\0';
}

void append_encoded_path(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (path_byte_kept(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

// A WSGI environ text holds one byte per character; a text with wider characters (not made
// by a WSGI server) is taken as UTF-8.
void append_wsgi_bytes(std::string& out, PyObject* text) {
  if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) {
    out += lenient_utf8(text);
    return;
  }
  const auto* data = static_cast<const char*>(PyUnicode_DATA(text));
  out.append(data, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
}

// The raw request URI the werkzeug test client keeps (REQUEST_URI, or gunicorn's RAW_URI),
// when it begins with "/"; else null.
Ref werkzeug_raw_uri(PyObject* environ) {
  if (environ == nullptr) return Ref();
  for (Name* key : {&kRequestUri, &kRawUri}) {
    Ref value = dict_item(environ, key->get());
    if (value && PyUnicode_Check(value.get()) && PyUnicode_GET_LENGTH(value.get()) > 0 &&
        PyUnicode_READ_CHAR(value.get(), 0) == '/') {
      return exact_str(value.get());
    }
  }
  return Ref();
}

std::string_view bytes_view(PyObject* bytes) {
  return {PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))};
}

void append_query(std::string& url, std::string_view bytes) {
  if (bytes.empty()) return;
  url += '?';
  // Valid UTF-8 decodes and encodes back to itself; other bytes take the interpreter's
  // replacement.
  if (json::is_valid_utf8(bytes)) {
    url += bytes;
  } else {
    Ref text = Ref::steal(
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
    url += utf8_text(text.get());
  }
}

// The werkzeug URL from the raw request URI up to its query or fragment, and the query.
std::string werkzeug_url(PyObject* raw_uri, PyObject* query) {
  std::string url(kWerkzeugServer);
  append_wsgi_bytes(url, raw_uri);
  url.resize(std::min(url.find_first_of("?#", kWerkzeugServer.size()), url.size()));
  append_query(url, bytes_view(query));
  return url;
}

// The path of a URL text as urllib's urlparse() takes it, which is how Django's request
// factory reads the path it is given: after a scheme and authority, before the query or
// fragment, without the ";" parameters of its last segment.
std::string_view parsed_url_path(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(url[0])) &&
      url.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "0123456789+-.") == std::string_view::npos) {
    url.remove_prefix(colon + 1);
  }
  if (url.starts_with("//")) {
    const std::size_t end = url.find_first_of("/?#", 2);
    url = end == std::string_view::npos ? std::string_view() : url.substr(end);
  }
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  const std::size_t semicolon = url.find(';', slash == std::string_view::npos ? 0 : slash);
  return url.substr(0, semicolon);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A path as the caller wrote it: its escapes stay as they are, so an encoded "/" stays one;
// any other byte a URL path cannot hold is encoded.
void append_raw_path(std::string& out, std::string_view path) {
  if (path.empty()) {
    out += '/';
    return;
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && is_hex(path[i + 1]) && is_hex(path[i + 2])) {
      out += path[i];
    } else {
      append_encoded_path(out, path.substr(i, 1));
    }
  }
}

// The Django test client keeps only the decoded path: the URL takes the path its request
// factory was given when the call passes it (`raw_path`). Otherwise the decoded path is
// encoded again, which restores "?", "#" and "%" but cannot tell an encoded "/" from a plain
// one.
std::string django_url(PyObject* request, PyObject* raw_path) {
  std::string url(kDjangoServer);
  if (raw_path != nullptr) {
    append_raw_path(url, parsed_url_path(utf8_text(raw_path)));
  } else {
    Ref path = attribute(request, kPath);
    append_encoded_path(url, str_argument(path.get()));
  }
  Ref meta = attribute(request, kMeta);
  Ref query = Ref::steal(PyObject_GetItem(meta.get(), kMetaQueryString.get()));
  if (PyUnicode_Check(query.get()) && PyUnicode_GET_LENGTH(query.get()) > 0) {
    url += '?';
    url += utf8_text(query.get());
  }
  return url;
}

// A (str, str) tuple as UTF-8 texts, or none for any other item.
std::optional<std::pair<std::string_view, std::string_view>> text_pair(PyObject* item) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) return std::nullopt;
  PyObject* name = PyTuple_GET_ITEM(item, 0);
  PyObject* value = PyTuple_GET_ITEM(item, 1);
  if (!PyUnicode_Check(name) || !PyUnicode_Check(value)) return std::nullopt;
  Py_ssize_t name_size = 0;
  Py_ssize_t value_size = 0;
  const char* name_data = PyUnicode_AsUTF8AndSize(name, &name_size);
  const char* value_data = name_data ? PyUnicode_AsUTF8AndSize(value, &value_size) : nullptr;
  if (value_data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::pair{std::string_view(name_data, static_cast<std::size_t>(name_size)),
                   std::string_view(value_data, static_cast<std::size_t>(value_size))};
}

// Calls `items()` of the object's mapping and hands every (str, str) pair to `add`; other
// items are skipped.
template <class Add>
void each_text_pair(PyObject* mapping, Add&& add) {
  Ref items = call_method(mapping, kItems);
  Ref iterator = Ref::steal(PyObject_GetIter(items.get()));
  while (PyObject* item = PyIter_Next(iterator.get())) {
    Ref owned = Ref::steal(item);
    if (auto pair = text_pair(item)) add(pair->first, pair->second);
  }
  if (PyErr_Occurred()) throw PythonError{};
}

// Room a header map read from an environ starts with: a test client's request carries a
// handful of headers among many other environ keys.
constexpr std::size_t kUsualHeaders = 8;

// The request headers of a CGI-style environ: "HTTP_X_API_KEY" gives "X-API-KEY" (werkzeug:
// "X-Api-Key", as its EnvironHeaders spell it), CONTENT_TYPE and CONTENT_LENGTH their names
// with "-"; every other key is no header.
void add_environ_header(http::HeaderMap& out, std::string_view key, std::string value,
                        bool werkzeug) {
  std::string name;
  if (key.starts_with("HTTP_")) {
    if (werkzeug && (key == "HTTP_CONTENT_TYPE" || key == "HTTP_CONTENT_LENGTH")) return;
    name = key.substr(5);
  } else if (key == "CONTENT_TYPE" || key == "CONTENT_LENGTH") {
    if (werkzeug && value.empty()) return;
    name = key;
  } else {
    return;
  }
  bool word_start = true;
  for (char& c : name) {
    if (c == '_') c = '-';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (werkzeug && letter) {
      c = static_cast<char>(word_start ? (c & ~0x20) : (c | 0x20));
    }
    word_start = !letter;
  }
  out.insert(std::move(name), std::move(value));
}

// The werkzeug request's headers are a view of its environ, read there directly, which
// spares building the view: the entries that may be headers (str names beginning "HTTP_" or
// "CONTENT_", str values), name and value in turn.
std::vector<Ref> environ_header_items(PyObject* environ) {
  std::vector<Ref> out;
  out.reserve(2 * kUsualHeaders);
  CriticalSection section(environ);
  Py_ssize_t position = 0;
  PyObject *key, *value;
  while (PyDict_Next(environ, &position, &key, &value)) {
    if (!PyUnicode_Check(key) || !PyUnicode_Check(value)) continue;
    Py_ssize_t key_size = 0;
    const char* key_data = PyUnicode_AsUTF8AndSize(key, &key_size);
    if (key_data == nullptr) {
      PyErr_Clear();
      continue;
    }
    std::string_view key_text(key_data, static_cast<std::size_t>(key_size));
    if (!key_text.starts_with("HTTP_") && !key_text.starts_with("CONTENT_")) continue;
    out.push_back(exact_str(key));
    out.push_back(exact_str(value));
  }
  return out;
}

http::HeaderMap environ_headers(const std::vector<Ref>& items) {
  http::HeaderMap out;
  out.reserve(items.size() / 2);
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    add_environ_header(out, utf8_text(items[i].get()), lenient_utf8(items[i + 1].get()), true);
  }
  return out;
}

// A werkzeug request without an environ: its headers object, through items().
http::HeaderMap werkzeug_headers_object(PyObject* request) {
  http::HeaderMap out;
  Ref headers = attribute(request, kHeaders);
  each_text_pair(headers.get(), [&](std::string_view name, std::string_view value) {
    out.insert(std::string(name), std::string(value));
  });
  return out;
}

http::HeaderMap django_request_headers(PyObject* request) {
  Ref meta = attribute(request, kMeta);
  http::HeaderMap out;
  out.reserve(kUsualHeaders);
  each_text_pair(meta.get(), [&](std::string_view key, std::string_view value) {
    add_environ_header(out, key, std::string(value), false);
  });
  return out;
}

// A request body Django has already handed to its multipart parser cannot be read again:
// the exchange is recorded without it.
std::optional<std::string> django_body(PyObject* object, Name& name) {
  PyObject* body = PyObject_GetAttr(object, name.get());
  if (body == nullptr) {
    if (swallow_exception()) return std::nullopt;
    throw PythonError{};
  }
  Ref owned = Ref::steal(body);
  return byte_sequence(body);
}

openapi::RecordedResponse response_head(PyObject* response) {
  openapi::RecordedResponse out;
  out.status = status_from_object(get_status_code(response).get());
  return out;
}

}  // namespace

namespace {

bool has_content_length(PyObject* pairs, const http::HeaderMap& headers) {
  if (pairs == nullptr) return headers.get_ignore_case("content-length") != nullptr;
  const Py_ssize_t count = PyList_GET_SIZE(pairs);
  for (Py_ssize_t i = 0; i < count; ++i) {
    std::string_view name = utf8_text(PyTuple_GET_ITEM(PyList_GET_ITEM(pairs, i), 0));
    if (name.size() == 14 && strncasecmp(name.data(), "content-length", 14) == 0) return true;
  }
  return false;
}

// The werkzeug exchange's texts and bytes are held for the batch to convert (HeldParts);
// what is not of their kind (no environ, a body that get_data() gives as something else) is
// converted now.
void flask_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                    PyObject* timestamp, float elapsed, bool tracked_call) {
  openapi::Interaction interaction;
  HeldParts held;
  std::string url;
  interaction.method = read_method(request);
  // The request's WSGI environ, read once for its URI, headers and input.
  Ref environ = optional_attribute(request, kEnviron);
  if (environ && !PyDict_CheckExact(environ.get())) environ = Ref();
  held.raw_uri = werkzeug_raw_uri(environ.get());
  if (!held.raw_uri) {
    url = kWerkzeugServer;
    Ref path = attribute(request, kPath);
    append_encoded_path(url, str_argument(path.get()));
  }
  Ref query = attribute(request, kQueryString);
  if (!PyBytes_Check(query.get())) raise_type_mismatch(query.get(), "bytes");
  if (held.raw_uri) {
    held.query = exact_bytes(query.get());
  } else {
    append_query(url, bytes_view(query.get()));
  }
  if (environ) {
    held.environ_headers = environ_header_items(environ.get());
  } else {
    interaction.headers = werkzeug_headers_object(request);
  }
  // The test client's input stream first: it is cheaper than get_data(), which sets up the
  // request's stream machinery only to find the input read.
  if (!werkzeug_input(environ.get(), held.request_body)) {
    werkzeug_data(request, interaction.body, held.request_body);
  }
  if (response != nullptr) {
    openapi::RecordedResponse& out = interaction.response.emplace();
    out.status = status_from_object(werkzeug_status_code(response).get());
    out.elapsed = elapsed;
    Ref headers = attribute(response, kHeaders);
    held.response_headers = werkzeug_header_pairs(headers.get());
    if (!held.response_headers) out.headers = read_headers(headers.get());
    if (!tracked_call || has_content_length(held.response_headers.get(), out.headers)) {
      werkzeug_data(response, out.body, held.response_body);
    }
  }
  set_timestamp(interaction, timestamp);
  hand_over(map, std::move(url), std::move(interaction), std::move(held));
}

void django_exchange(CoverageMapObject& map, PyObject* request, PyObject* response,
                     PyObject* timestamp, float elapsed, PyObject* raw_path) {
  const http::HttpMethod method = read_method(request);
  std::string url = django_url(request, raw_path);
  http::HeaderMap headers = django_request_headers(request);
  std::optional<std::string> body = django_body(request, kBody);
  openapi::Interaction interaction = request_part(method, std::move(body), std::move(headers));
  if (response != nullptr) {
    openapi::RecordedResponse& out = interaction.response.emplace();
    out.status = status_from_object(get_status_code(response).get());
    out.elapsed = elapsed;
    // A streaming response has no content to read: recorded without a body.
    out.body = django_body(response, kContent);
    out.headers = read_headers_mapping(response);
  }
  set_timestamp(interaction, timestamp);
  hand_over(map, std::move(url), std::move(interaction));
}

}  // namespace

void convert_flask_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                               PyObject* timestamp, float elapsed) {
  flask_exchange(map, request, response, timestamp, elapsed, false);
}

void convert_django_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                                PyObject* timestamp, float elapsed) {
  django_exchange(map, request, response, timestamp, elapsed, nullptr);
}

void complete_exchange(HeldParts& held, std::string& url, openapi::Interaction& interaction) {
  if (held.raw_uri) url = werkzeug_url(held.raw_uri.get(), held.query.get());
  if (!held.environ_headers.empty()) interaction.headers = environ_headers(held.environ_headers);
  if (held.request_body) interaction.body = bytes_of(held.request_body.get());
  if (interaction.response) {
    openapi::RecordedResponse& response = *interaction.response;
    if (held.response_headers) response.headers = header_pairs_map(held.response_headers.get());
    if (held.response_body) response.body = bytes_of(held.response_body.get());
  }
  held = HeldParts();
}

void hand_over(CoverageMapObject& map, std::string&& url, openapi::Interaction&& interaction,
               HeldParts&& held) {
  // A URL the parser might refuse is parsed now, for its error to reach the caller; one it
  // surely takes waits for the batch, where the parser's code stays in the caches, as does
  // one the held parts make (the werkzeug server's). A buffering map (fixed when it is made)
  // has no batch.
  const bool buffering = map.state->buffering();
  if (buffering) complete_exchange(held, url, interaction);
  if (buffering || (!held.raw_uri && !http::parses_surely(url))) {
    interaction.url = parse_url(url, "Invalid URL: ");
    url.clear();
  }
  Py_ssize_t expected = 0;
  if (!map.borrow.compare_exchange_strong(expected, -1)) {
    palomint::throw_internal_error("Already borrowed: the coverage map is held by another call");
  }
  struct Release {
    BorrowFlag& flag;
    ~Release() { flag.store(0); }
  } release{map.borrow};
  // A buffering map keeps the exchange for its next read already.
  if (buffering) {
    with_stack_room([&] { openapi::record_interaction(*map.state, std::move(interaction)); });
  } else if (map.pending.add(std::move(url), std::move(interaction), std::move(held))) {
    CoverageMapObject::settled(map);
  }
}

void convert_requests_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                                  PyObject* timestamp, bool read_body) {
  const http::HttpMethod method = read_method(request);
  std::string url = text_attribute(request, kUrl);
  http::HeaderMap headers = read_headers_mapping(request);
  std::optional<std::string> body = requests_body(request);
  openapi::Interaction interaction = request_part(method, std::move(body), std::move(headers));
  if (response != nullptr) {
    openapi::RecordedResponse& out = interaction.response.emplace(response_head(response));
    Ref elapsed = attribute(response, kElapsed);
    out.elapsed = total_seconds(elapsed.get());
    if (read_body) out.body = content_bytes(response);
    out.headers = read_headers_mapping(response);
  }
  set_timestamp(interaction, timestamp);
  hand_over(map, std::move(url), std::move(interaction));
}

namespace {

// The request part of an httpx exchange, for both kinds of client, and its URL text.
openapi::Interaction httpx_request_part(PyObject* request, std::string& url_text) {
  const http::HttpMethod method = read_method(request);
  Ref url_object = attribute(request, kUrl);
  Ref url = Ref::steal(PyObject_Str(url_object.get()));
  url_text = str_argument(url.get());
  http::HeaderMap headers = read_headers_mapping(request);
  // A streamed request body that was sent cannot be read again.
  std::optional<std::string> body;
  if (read_stream(request)) body = content_bytes(request);
  return request_part(method, std::move(body), std::move(headers));
}

}  // namespace

void convert_httpx_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                               PyObject* timestamp) {
  std::string url;
  openapi::Interaction interaction = httpx_request_part(request, url);
  if (response != nullptr) {
    openapi::RecordedResponse& out = interaction.response.emplace(response_head(response));
    // A response the caller hands over is read as it is: a read that fails is its error.
    call_method(response, kRead);
    out.elapsed = httpx_elapsed(response);
    call_method(response, kRead);
    out.body = content_bytes(response);
    out.headers = read_headers_mapping(response);
  }
  set_timestamp(interaction, timestamp);
  hand_over(map, std::move(url), std::move(interaction));
}

void convert_async_httpx_interaction(CoverageMapObject& map, PyObject* request,
                                     PyObject* response) {
  std::string url;
  openapi::Interaction interaction = httpx_request_part(request, url);
  openapi::RecordedResponse& out = interaction.response.emplace(response_head(response));
  Ref closed = attribute(response, kIsClosed);
  if (check(PyObject_IsTrue(closed.get())) == 1) {
    out.elapsed = httpx_elapsed(response);
    // Closed without being read (its read failed): no body to take.
    PyObject* content = PyObject_GetAttr(response, kContent.get());
    if (content != nullptr) {
      Ref owned = Ref::steal(content);
      out.body = exact_bytes_or_none(content);
    } else if (!swallow_exception()) {
      throw PythonError{};
    }
  }
  out.headers = read_headers_mapping(response);
  interaction.timestamp = unix_timestamp_now();
  hand_over(map, std::move(url), std::move(interaction));
}

UnreadHttpxExchange read_unread_httpx_exchange(PyObject* request, PyObject* response) {
  UnreadHttpxExchange out;
  out.interaction = httpx_request_part(request, out.url);
  openapi::RecordedResponse& head = out.interaction.response.emplace(response_head(response));
  head.headers = read_headers_mapping(response);
  out.interaction.timestamp = unix_timestamp_now();
  return out;
}

namespace {

// The body as the client gives it: raw bytes of an encoded body are decoded by a response of
// the same class made of them, as the client decodes; none when they do not decode.
std::optional<std::string> decoded_httpx_body(PyObject* response, const std::string& encoding,
                                              std::string&& raw) {
  Ref kwargs = Ref::steal(PyDict_New());
  Ref headers = Ref::steal(Py_BuildValue("{s:s#}", "content-encoding", encoding.data(),
                                         static_cast<Py_ssize_t>(encoding.size())));
  Ref content =
      Ref::steal(PyBytes_FromStringAndSize(raw.data(), static_cast<Py_ssize_t>(raw.size())));
  check(PyDict_SetItemString(kwargs.get(), "headers", headers.get()));
  check(PyDict_SetItemString(kwargs.get(), "content", content.get()));
  Ref status = Ref::steal(PyLong_FromLong(200));
  Ref args = Ref::steal(PyTuple_Pack(1, status.get()));
  PyObject* decoded =
      PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(response)), args.get(), kwargs.get());
  if (decoded == nullptr) {
    if (swallow_exception()) return std::nullopt;
    throw PythonError{};
  }
  Ref owned = Ref::steal(decoded);
  return content_bytes(decoded);
}

}  // namespace

void record_read_httpx_exchange(CoverageMapObject& map, UnreadHttpxExchange&& exchange,
                                PyObject* response, std::optional<std::string>&& raw_body) {
  openapi::RecordedResponse& out = *exchange.interaction.response;
  out.elapsed = httpx_elapsed(response);
  if (raw_body) {
    const std::string* encoding = out.headers.get_ignore_case("content-encoding");
    if (encoding == nullptr || encoding->empty() || *encoding == "identity") {
      out.body = std::move(raw_body);
    } else {
      out.body = decoded_httpx_body(response, *encoding, std::move(*raw_body));
    }
  }
  hand_over(map, std::move(exchange.url), std::move(exchange.interaction));
}

void record_flask_call(CoverageMapObject& map, PyObject* request, PyObject* response, float elapsed,
                       PyObject* /*raw_path*/) {
  flask_exchange(map, request, response, nullptr, elapsed, true);
}

void record_django_call(CoverageMapObject& map, PyObject* request, PyObject* response,
                        float elapsed, PyObject* raw_path) {
  django_exchange(map, request, response, nullptr, elapsed, raw_path);
}

float elapsed_argument(PyObject* elapsed) {
  if (!given(elapsed)) return 0;
  return static_cast<float>(
      convert_argument("elapsed", [&] { return float_from_object(elapsed); }));
}

}  // namespace palomint::python
