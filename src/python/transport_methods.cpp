#include "python/map_methods.h"

#include <optional>
#include <string>
#include <utility>

#include "python/conversion.h"
#include "python/coverage_map.h"

namespace palomint::python {

namespace {

Ref optional_text(const std::optional<std::string>& text) {
  if (!text) return Ref::borrow(Py_None);
  return Ref::steal(
      PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), nullptr));
}

}  // namespace

// Both take their values out of the map and let go of it before making Python objects.
Ref members::GetOptions::body(Deferred<CoverageMapObject> map) {
  const auto [base_path, location] = map.read_shared([](const CoverageMapObject& held) {
    return std::pair(held.state->options_base_path, held.state->options_location);
  });
  Ref options = Ref::steal(PyDict_New());
  check(PyDict_SetItemString(options.get(), "base_path", optional_text(base_path).get()));
  check(PyDict_SetItemString(options.get(), "location", optional_text(location).get()));
  return options;
}

Ref members::GetSchema::body(Deferred<CoverageMapObject> map) {
  // A copy of the document costs a reference count; the document never changes.
  const std::optional<json::Value> document =
      map.read_shared([](const CoverageMapObject& held) { return held.state->document; });
  if (!document) return Ref::borrow(Py_None);
  return json_to_python(*document);
}

}  // namespace palomint::python
