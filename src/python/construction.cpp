#include "python/construction.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "http/url.h"
#include "openapi/build/spec_text.h"
#include "python/conversion.h"
#include "python/coverage_map.h"
#include "python/load_thread.h"
#include "python/map_state.h"
#include "python/readers.h"

namespace palomint::python {

namespace {

std::optional<std::string> text_option(std::string_view name, PyObject* argument) {
  return convert_argument(name, [argument]() -> std::optional<std::string> {
    auto text = optional_str_argument(argument);
    if (!text) return std::nullopt;
    return std::string(*text);
  });
}

// Exactly True or False (a truth test would take 0, 1 or any object).
std::optional<bool> buffering_option(PyObject* argument) {
  return convert_argument("buffering", [argument]() -> std::optional<bool> {
    if (!given(argument)) return std::nullopt;
    if (argument == Py_True || argument == Py_False) return argument == Py_True;
    if (is_numpy_bool(argument)) return check(PyObject_IsTrue(argument)) == 1;
    raise_type_mismatch(argument, "bool");
  });
}

std::string path_argument_text(PyObject* path) {
  if (auto text = fs_path_text(path)) return std::move(*text);
  raise(PyExc_ValueError, "path must be a str or an os.PathLike object such as pathlib.Path");
}

// A file named wrongly, or the wrong file, must not load as an empty map that passes every
// threshold.
void refuse_non_description(const json::Value& document, std::string_view where) {
  if (auto problem = openapi::description_problem(document)) {
    raise(PyExc_ValueError,
          fmt::format("{} is not an OpenAPI or Swagger description (no \"openapi\" or "
                      "\"swagger\" member): {}",
                      where, *problem));
  }
}

// As open() raises it: errno, text and file name set, so `error.filename` names the file.
[[noreturn]] void raise_file_not_found(const std::string& path) {
  Ref filename = Ref::steal(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  Ref error = Ref::steal(PyObject_CallFunction(PyExc_FileNotFoundError, "isO", ENOENT,
                                               std::strerror(ENOENT), filename.get()));
  PyErr_SetObject(PyExc_FileNotFoundError, error.get());
  throw PythonError{};
}

[[noreturn]] void raise_load_error(const openapi::SpecLoadError& error) {
  if (error.kind == openapi::SpecLoadError::Kind::Fetch) {
    raise(PyExc_OSError, "Failed to fetch schema: " + error.text());
  }
  raise(PyExc_ValueError, "Failed to parse schema: " + error.text());
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Where the authority of a "scheme://" URL begins; none for any other text, a file path among
// them.
std::optional<std::size_t> authority_start(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return std::nullopt;
  }
  return colon + 3;
}

}  // namespace

bool resolve_buffering(std::optional<bool> given) {
  if (given) return *given;
  const char* value = std::getenv("_PALOMINT_XDIST");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string url_without_credentials(std::string_view url) {
  const std::optional<std::size_t> authority = authority_start(url);
  if (!authority) return std::string(url);
  std::size_t end = url.find_first_of("/?#\\", *authority);
  if (end == std::string_view::npos) end = url.size();
  const http::AuthorityParts parts =
      http::split_user_info(url.substr(*authority, end - *authority));
  if (!parts.user_info) return std::string(url);
  std::string out(url.substr(0, *authority));
  out += parts.host_port;
  out += url.substr(end);
  return out;
}

std::string shown_location(std::string_view location) {
  std::string shown = url_without_credentials(location);
  if (const std::optional<std::size_t> authority = authority_start(shown)) {
    shown.resize(std::min(shown.find_first_of("?#", *authority), shown.size()));
  }
  return shown;
}

namespace {

constexpr std::string_view kBuilding = "building the coverage map of";

// What a load gives once the interpreter is back: the map's state, or why there is none.
struct Loaded {
  std::optional<openapi::SpecLoadError> failure;
  std::optional<json::Value> not_a_description;
  std::unique_ptr<openapi::CoverageState> state;
};

// Runs `work`; memory running out in it raises MemoryError saying what was being done to
// `what`, once the unwinding has freed what it had built. A load's work sets `doing` as it
// goes.
template <class Work>
decltype(auto) saying_what_ran_out(const std::string_view& doing, std::string_view what,
                                   const Work& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, fmt::format("out of memory while {} {}", doing, what));
  }
}

// Runs a load's work (as run_load does), under the rule of saying_what_ran_out.
template <class Work>
void run_load_doing(const std::string_view& doing, std::string_view what, const Work& work) {
  saying_what_ran_out(doing, what, [&work] { run_load(work); });
}

// Reads the text `read` gives, parses it and builds the map, all on the load's own thread
// with the interpreter released: other Python threads run while a file is read, a document
// fetched or the model built (which may fetch the remote documents its schemas refer to),
// and Ctrl-C ends the load.
template <class Read>
Loaded load_detached(const Read& read, std::string_view reading, bool prefer_yaml, bool buffer,
                     const std::optional<std::string>& base_path, const std::string& location,
                     std::string_view where) {
  Loaded loaded;
  std::string_view doing = reading;
  run_load_doing(doing, where, [&] {
    auto text = read();
    if (!text) {
      loaded.failure = std::move(text.error());
      return;
    }
    doing = "parsing";
    auto document = openapi::parse_spec_text(*text, prefer_yaml);
    text = std::string();
    if (!document) {
      loaded.failure = std::move(document.error());
    } else if (openapi::description_problem(*document)) {
      loaded.not_a_description = std::move(*document);
    } else {
      doing = kBuilding;
      loaded.state = build_map_state(std::move(*document), buffer, base_path, location);
    }
  });
  return loaded;
}

// A map object around a built state; memory running out here is still the load's.
Ref new_map_of(std::unique_ptr<openapi::CoverageState> state, std::string_view what) {
  return saying_what_ran_out(kBuilding, what,
                             [&state] { return new_coverage_map_object(std::move(state)); });
}

// Raises what kept a load from giving a map.
void refuse_failed_load(Loaded& loaded, std::string_view where) {
  if (loaded.failure) {
    if (loaded.failure->not_found) raise_file_not_found(std::string(where));
    raise_load_error(*loaded.failure);
  }
  if (loaded.not_a_description) refuse_non_description(*loaded.not_a_description, where);
}

}  // namespace

Ref members::FromPath::body(Arguments<params> args) {
  std::optional<std::string> base_path = text_option("base_path", args["base_path"]);
  std::optional<bool> buffering = buffering_option(args["buffering"]);
  std::string path = path_argument_text(args["path"]);
  const bool buffer = resolve_buffering(buffering);

  Loaded loaded = load_detached([&path] { return openapi::read_spec_file(path); }, "reading",
                                openapi::prefers_yaml(path), buffer, base_path, path, path);
  refuse_failed_load(loaded, path);
  return new_map_of(std::move(loaded.state), path);
}

Ref members::FromDict::body(Arguments<params> args) {
  PyObject* schema = args["schema"];
  if (!PyDict_Check(schema)) raise_argument_error("schema", type_mismatch_text(schema, "dict"));
  std::optional<std::string> base_path = text_option("base_path", args["base_path"]);
  std::optional<std::string> location = text_option("location", args["location"]);
  std::optional<bool> buffering = buffering_option(args["buffering"]);
  const bool buffer = resolve_buffering(buffering);
  const std::string_view what = "the given dict";
  json::Value document =
      saying_what_ran_out("reading", what, [schema] { return python_to_json_value(schema); });
  std::unique_ptr<openapi::CoverageState> state;
  // Building the model may fetch remote documents; other threads run meanwhile.
  run_load_doing(kBuilding, what, [&] {
    state = build_map_state(std::move(document), buffer, base_path, location);
  });
  return new_map_of(std::move(state), what);
}

Ref members::FromUrl::body(Arguments<params> args) {
  std::string url(convert_argument("url", [&] { return str_argument(args["url"]); }));
  std::optional<std::string> base_path = text_option("base_path", args["base_path"]);
  std::optional<bool> buffering = buffering_option(args["buffering"]);
  const bool buffer = resolve_buffering(buffering);
  std::string location = url_without_credentials(url);
  // A file name given here would otherwise fail with the client's bare "builder error".
  std::string scheme = url.substr(0, std::min(url.find(':'), url.size()));
  for (char& c : scheme) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https")) {
    raise(PyExc_OSError, fmt::format("Failed to fetch schema: from_url needs an http:// or "
                                     "https:// URL, got '{}' (CoverageMap.from_path reads a file)",
                                     location));
  }

  bool prefer_yaml = false;
  if (auto parsed = http::Url::parse(url)) prefer_yaml = openapi::prefers_yaml(parsed->path());
  const std::string shown = shown_location(location);
  Loaded loaded = load_detached([&url] { return openapi::fetch_spec_text(url); }, "fetching",
                                prefer_yaml, buffer, base_path, location, shown);
  refuse_failed_load(loaded, location);
  return new_map_of(std::move(loaded.state), shown);
}

}  // namespace palomint::python
