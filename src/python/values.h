// Small builders of the Python values the map's methods return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "python/binding.h"

namespace palomint::python {

// Our texts are UTF-8 already; "replace" only guards against a broken invariant.
inline Ref text_object(std::string_view text) {
  return Ref::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

inline Ref optional_bytes_object(const std::optional<std::string>& bytes) {
  if (!bytes) return Ref::borrow(Py_None);
  return Ref::steal(
      PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size())));
}

inline Ref count_object(std::uint64_t count) {
  return Ref::steal(PyLong_FromUnsignedLongLong(count));
}

inline Ref float_object(double value) {
  return Ref::steal(PyFloat_FromDouble(value));
}

// Inserts in call order, so the dict keeps the order the keys are set in.
inline void set_item(PyObject* dict, const char* key, const Ref& value) {
  check(PyDict_SetItemString(dict, key, value.get()));
}

inline void append_item(PyObject* list, const Ref& value) {
  check(PyList_Append(list, value.get()));
}

}  // namespace palomint::python
