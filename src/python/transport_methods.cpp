#include "python/map_methods.h"

#include <optional>
#include <string>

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

Ref members::GetOptions::body(const CoverageMapObject& map) {
  Ref options = Ref::steal(PyDict_New());
  check(PyDict_SetItemString(options.get(), "base_path",
                             optional_text(map.state->options_base_path).get()));
  check(PyDict_SetItemString(options.get(), "location",
                             optional_text(map.state->options_location).get()));
  return options;
}

Ref members::GetSchema::body(const CoverageMapObject& map) {
  if (!map.state->document) return Ref::borrow(Py_None);
  return json_to_python(*map.state->document);
}

}  // namespace palomint::python
