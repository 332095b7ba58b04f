#include "python/readers.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "json/internal_error.h"
#include "json/utf8.h"

namespace palomint::python {

namespace {

// A bytearray or memoryview copied out in C order; a bytearray may be resized by another
// thread, so it is read under its critical section.
std::string buffer_bytes(PyObject* value) {
  CriticalSection section(value);
  Py_buffer view;
  check(PyObject_GetBuffer(value, &view, PyBUF_FULL_RO));
  std::string out(static_cast<std::size_t>(view.len), '\0');
  const int status = PyBuffer_ToContiguous(out.data(), &view, view.len, 'C');
  PyBuffer_Release(&view);
  check(status);
  return out;
}

}  // namespace

std::string lenient_utf8(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
    return std::string(data, static_cast<std::size_t>(size));
  }
  // Only lone surrogates make encoding fail; the clear drops that UnicodeEncodeError.
  PyErr_Clear();
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  std::string out;
  out.reserve(static_cast<std::size_t>(length) * 2);
  for (Py_ssize_t i = 0; i < length; ++i) {
    Py_UCS4 code = PyUnicode_READ(kind, data, i);
    // A lone surrogate has no UTF-8 form.
    json::append_utf8(out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
  }
  return out;
}

bool is_numpy_bool(PyObject* object) {
  const char* name = Py_TYPE(object)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

http::HttpMethod method_from_text(std::string_view text) {
  const std::uint8_t code = http::parse_http_method(text);
  if (code == 0) raise(PyExc_ValueError, http::invalid_method_message(text));
  return static_cast<http::HttpMethod>(code);
}

namespace {

Name kHeaders("headers");
Name kItems("items");
Name kStore("_store");
Name kList("_list");
Name kStatusCode("status_code");
Name kElapsed("elapsed");
Name kBody("body");

LoadedClass requests_headers("requests.structures", "CaseInsensitiveDict");
LoadedClass werkzeug_headers("werkzeug.datastructures", "Headers");

// A stored (name, value) item that items() hands out as it is: a tuple of two exact strs.
bool is_text_pair(PyObject* item) {
  return PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2 &&
         PyUnicode_CheckExact(PyTuple_GET_ITEM(item, 0)) &&
         PyUnicode_CheckExact(PyTuple_GET_ITEM(item, 1));
}

// Whether `key` is what str.lower() gives for `name`; only ASCII names are compared.
bool is_ascii_lowered(PyObject* key, PyObject* name) {
  if (!PyUnicode_CheckExact(key) || !PyUnicode_IS_ASCII(key) || !PyUnicode_IS_ASCII(name) ||
      PyUnicode_GET_LENGTH(key) != PyUnicode_GET_LENGTH(name)) {
    return false;
  }
  const auto* lowered = static_cast<const unsigned char*>(PyUnicode_DATA(key));
  const auto* text = static_cast<const unsigned char*>(PyUnicode_DATA(name));
  for (Py_ssize_t i = 0; i < PyUnicode_GET_LENGTH(name); ++i) {
    const unsigned char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? c | 0x20 : c) != lowered[i]) return false;
  }
  return true;
}

void insert_pair(http::HeaderMap& out, PyObject* pair) {
  out.insert(lenient_utf8(PyTuple_GET_ITEM(pair, 0)), lenient_utf8(PyTuple_GET_ITEM(pair, 1)));
}

// The instance's one attribute, when its instance dict holds that one only (so no method
// of the class is shadowed); else null, also for an instance without a dict.
Ref sole_attribute(PyObject* object, Name& name) {
  PyObject* dict = PyObject_GenericGetDict(object, nullptr);
  if (dict == nullptr) {
    PyErr_Clear();
    return Ref();
  }
  Ref attributes = Ref::steal(dict);
  if (!PyDict_Check(dict) || PyDict_GET_SIZE(dict) != 1) return Ref();
  return dict_item(attributes.get(), name.get());
}

// werkzeug's Headers keep their (name, value) tuples in order in the list `_list`: the map
// of them as its items() would give it, or none when two names fold to one (a dict of the
// pairs, as the general reader makes, then keeps both spellings) or an item is no text pair.
std::optional<http::HeaderMap> pairs_in_order(PyObject* list) {
  http::HeaderMap out;
  CriticalSection section(list);
  const Py_ssize_t count = PyList_GET_SIZE(list);
  out.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* pair = PyList_GET_ITEM(list, i);
    if (!is_text_pair(pair)) return std::nullopt;
    insert_pair(out, pair);
  }
  if (out.size() != static_cast<std::size_t>(count)) return std::nullopt;
  return out;
}

// The storage of a werkzeug Headers object whose items() yields exactly its stored tuples:
// an exact list in its one instance attribute; else null.
Ref werkzeug_header_list(PyObject* headers) {
  if (!werkzeug_headers.is_class_of(headers)) return Ref();
  Ref storage = sole_attribute(headers, kList);
  if (!storage || !PyList_CheckExact(storage.get())) return Ref();
  return storage;
}

// The header maps of requests (CaseInsensitiveDict: the (name, value) tuples in the dict
// `_store` under the lowered name) and werkzeug (Headers, above) read from that storage,
// which spares running their Python items(). Their items() yield exactly these tuples, so the
// result is the same; anything that items() could treat otherwise (another shape, a name
// whose lowered form is not the key, two names that fold to one, where a dict of the pairs
// would drop one) gives none, for the general reader.
std::optional<http::HeaderMap> stored_headers(PyObject* headers) {
  if (Ref list = werkzeug_header_list(headers)) return pairs_in_order(list.get());
  if (!requests_headers.is_class_of(headers)) return std::nullopt;
  Ref storage = sole_attribute(headers, kStore);
  if (!storage || !PyDict_Check(storage.get())) return std::nullopt;
  http::HeaderMap out;
  CriticalSection section(storage.get());
  out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(storage.get())));
  Py_ssize_t count = 0;
  Py_ssize_t position = 0;
  PyObject *key, *pair;
  while (PyDict_Next(storage.get(), &position, &key, &pair)) {
    if (!is_text_pair(pair) || !is_ascii_lowered(key, PyTuple_GET_ITEM(pair, 0))) {
      return std::nullopt;
    }
    insert_pair(out, pair);
    ++count;
  }
  if (out.size() != static_cast<std::size_t>(count)) return std::nullopt;
  return out;
}

// A dict of header names and values; both must be exactly str.
http::HeaderMap dict_headers(PyObject* mapping) {
  http::HeaderMap out;
  CriticalSection section(mapping);
  const Py_ssize_t size = PyDict_GET_SIZE(mapping);
  out.reserve(static_cast<std::size_t>(size));
  Py_ssize_t position = 0;
  PyObject *name, *value;
  while (PyDict_Next(mapping, &position, &name, &value)) {
    if (PyDict_GET_SIZE(mapping) != size) {
      palomint::throw_internal_error("dictionary changed size during iteration");
    }
    if (!PyUnicode_CheckExact(name)) raise_type_mismatch(name, "str");
    if (!PyUnicode_CheckExact(value)) raise_type_mismatch(value, "str");
    out.insert(lenient_utf8(name), lenient_utf8(value));
  }
  return out;
}

}  // namespace

http::HeaderMap read_headers_mapping(PyObject* object) {
  Ref headers = attribute(object, kHeaders);
  return read_headers(headers.get());
}

http::HeaderMap read_headers(PyObject* headers) {
  if (PyDict_CheckExact(headers)) return dict_headers(headers);
  if (std::optional<http::HeaderMap> stored = stored_headers(headers)) {
    return std::move(*stored);
  }
  Ref items = optional_attribute(headers, kItems);
  if (!items) raise(PyExc_TypeError, "Expected a dictionary for `headers` attribute");
  Ref pairs = Ref::steal(PyObject_CallNoArgs(items.get()));
  Ref mapping = Ref::steal(PyDict_New());
  check(PyDict_MergeFromSeq2(mapping.get(), pairs.get(), 1));
  return dict_headers(mapping.get());
}

Ref werkzeug_header_pairs(PyObject* headers) {
  Ref list = werkzeug_header_list(headers);
  if (!list) return Ref();
  CriticalSection section(list.get());
  const Py_ssize_t count = PyList_GET_SIZE(list.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!is_text_pair(PyList_GET_ITEM(list.get(), i))) return Ref();
  }
  return Ref::steal(PyList_GetSlice(list.get(), 0, count));
}

http::HeaderMap header_pairs_map(PyObject* pairs) {
  if (std::optional<http::HeaderMap> in_order = pairs_in_order(pairs)) {
    return std::move(*in_order);
  }
  Ref mapping = Ref::steal(PyDict_New());
  check(PyDict_MergeFromSeq2(mapping.get(), pairs, 1));
  return dict_headers(mapping.get());
}

Ref get_status_code(PyObject* object) {
  return attribute(object, kStatusCode);
}

namespace {

// werkzeug's Response.status_code property, which returns the stored int as it is; null
// while werkzeug is not loaded (an object given to record() may be any look-alike).
Name kStoredStatus("_status_code");
LoadedClass werkzeug_response("werkzeug.wrappers.response", "Response");
OnceObject werkzeug_status_property;

PyObject* werkzeug_status_getter() {
  if (PyObject* known = werkzeug_status_property.peek()) return known;
  PyObject* type = werkzeug_response.loaded();
  if (type == nullptr) return nullptr;
  Ref property = optional_attribute(type, kStatusCode);
  if (!property) return nullptr;
  return werkzeug_status_property.get([&] { return property; });
}

}  // namespace

Ref werkzeug_status_code(PyObject* response) {
  if (PyObject* expected = werkzeug_status_getter()) {
    Ref found = optional_attribute(reinterpret_cast<PyObject*>(Py_TYPE(response)), kStatusCode);
    if (found.get() == expected) {
      Ref stored = optional_attribute(response, kStoredStatus);
      if (stored && PyLong_CheckExact(stored.get())) return stored;
    }
  }
  return get_status_code(response);
}

std::uint16_t status_from_object(PyObject* status) {
  Ref index = Ref::steal(PyNumber_Index(status));
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (number == -1 && PyErr_Occurred()) throw PythonError{};
  if (overflow != 0 || number < 0 || number > 65535) {
    if (overflow != 0) raise(PyExc_OverflowError, "status_code must be from 0 to 65535");
    raise(PyExc_OverflowError, fmt::format("status_code must be from 0 to 65535, got {}", number));
  }
  return static_cast<std::uint16_t>(number);
}

double float_from_object(PyObject* value) {
  if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
  const double number = PyFloat_AsDouble(value);
  if (number == -1.0 && PyErr_Occurred()) throw PythonError{};
  return number;
}

namespace {

LoadedClass requests_response("requests.models", "Response");
LoadedClass httpx_response("httpx._models", "Response");
LoadedClass httpx_request("httpx._models", "Request");

// A client library's own class, whose objects that library's plugin reads.
struct LibraryClass {
  LoadedClass* type;
  const char* shown;  // "a requests.Response"
  const char* plugin;
};

// `text`, and for an object of a client library's own, which plugin reads it.
std::string with_plugin_hint(std::string text, PyObject* object,
                             std::initializer_list<LibraryClass> classes) {
  for (const LibraryClass& library : classes) {
    PyObject* type = library.type->loaded();
    if (type != nullptr && is_instance(object, type)) {
      return fmt::format(
          "{}: {} is recorded through the {} plugin, which reads the library's own objects: "
          "coverage.{}.record(response.request, response)",
          text, library.shown, library.plugin, library.plugin);
    }
  }
  return text;
}

// Why `elapsed` of the response is no number, and, for a client library's own response,
// which plugin reads it.
std::string elapsed_type_text(PyObject* response, PyObject* elapsed) {
  return with_plugin_hint(fmt::format("response.elapsed must be seconds as a number, not {}",
                                      Py_TYPE(elapsed)->tp_name),
                          response,
                          {LibraryClass{&requests_response, "a requests.Response", "requests"},
                           LibraryClass{&httpx_response, "an httpx.Response", "httpx"}});
}

}  // namespace

float get_elapsed_attr(PyObject* object) {
  Ref elapsed = attribute(object, kElapsed);
  try {
    return static_cast<float>(float_from_object(elapsed.get()));
  } catch (const PythonError&) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
    PyErr_Clear();
    raise(PyExc_TypeError, elapsed_type_text(object, elapsed.get()));
  }
}

std::string_view request_url_text(PyObject* request, PyObject* url) {
  // httpx keeps its URL as an object of its own, which only its plugin reads.
  if (!PyUnicode_Check(url)) {
    PyObject* type = httpx_request.loaded();
    if (type != nullptr && is_instance(request, type)) {
      raise(PyExc_TypeError,
            with_plugin_hint(fmt::format("request.url must be a str, not {}", type_name(url)),
                             request, {LibraryClass{&httpx_request, "an httpx.Request", "httpx"}}));
    }
  }
  return str_argument(url);
}

double unix_timestamp_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec < 0) {
    palomint::throw_internal_error(
        fmt::format("SystemTime before UNIX EPOCH: {} seconds before", -now.tv_sec));
  }
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double timestamp_from_object(PyObject* value) {
  if (PyFloat_CheckExact(value)) {
    const double number = PyFloat_AS_DOUBLE(value);
    // A NaN would sort nowhere in the timelines, and an infinity is no time at all.
    if (!std::isfinite(number)) {
      raise(PyExc_ValueError,
            fmt::format("timestamp must be a finite number of seconds, not {}", number));
    }
    return number;
  }
  if (PyLong_CheckExact(value)) {
    const double number = PyLong_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) throw PythonError{};
    return number;
  }
  const std::string found = value == Py_None ? "None" : fmt::format("'{}'", type_name(value));
  raise(PyExc_TypeError,
        fmt::format("timestamp must be an int or a float (seconds since the Unix epoch), not {}",
                    found));
}

std::optional<std::string> body_from_object(PyObject* value) {
  if (value == Py_None) return std::nullopt;
  if (PyBytes_Check(value)) {
    return std::string(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
  }
  if (PyUnicode_Check(value)) return std::string(utf8_text(value));
  if (PyBool_Check(value) || is_numpy_bool(value)) {
    return std::string(check(PyObject_IsTrue(value)) == 1 ? "true" : "false");
  }
  if (PyByteArray_Check(value) || PyMemoryView_Check(value)) return buffer_bytes(value);
  Ref text = Ref::steal(PyObject_Str(value));
  return std::string(utf8_text(text.get()));
}

std::optional<std::string> get_body_attr(PyObject* object) {
  Ref body = attribute(object, kBody);
  return body_from_object(body.get());
}

namespace {

template <class T>
T or_url_error(std::expected<T, http::UrlError> parsed, std::string_view prefix) {
  if (!parsed) {
    raise(PyExc_ValueError, fmt::format("{}{}", prefix, http::url_error_text(parsed.error())));
  }
  return std::move(*parsed);
}

}  // namespace

http::Url parse_url(std::string_view url, std::string_view prefix) {
  return or_url_error(http::Url::parse(url, http::PathBackslash::byte), prefix);
}

openapi::Interaction build_interaction(http::HttpMethod method, std::string_view url,
                                       std::optional<std::string> body, http::HeaderMap headers,
                                       std::string_view prefix) {
  return or_url_error(
      openapi::Interaction::create(method, url, std::move(body), std::move(headers)), prefix);
}

openapi::RecordedResponse read_response_object(PyObject* response) {
  openapi::RecordedResponse out;
  out.status = status_from_object(get_status_code(response).get());
  out.elapsed = get_elapsed_attr(response);
  out.body = get_body_attr(response);
  out.headers = read_headers_mapping(response);
  return out;
}

}  // namespace palomint::python
