// The CoverageMap class: one recording state behind a borrow flag.
#pragma once

#include <memory>
#include <string_view>

#include "openapi/recording/coverage_state.h"
#include "python/binding.h"

namespace palomint::python {

struct CoverageMapObject {
  static constexpr std::string_view class_name = "CoverageMap";
  // The class object, created on the first call.
  static PyTypeObject* type();
  // Applies the buffered exchanges not applied yet: members that read coverage see it only
  // through this.
  static const openapi::CoverageState& replay(CoverageMapObject& map) {
    openapi::flush_buffer(*map.state);
    return *map.state;
  }

  PyObject ob_base;
  BorrowFlag borrow;
  std::unique_ptr<openapi::CoverageState> state;
};

// The object as a CoverageMap (an instance of the class or of a subclass); TypeError
// "'{}' object is not an instance of 'CoverageMap'" otherwise.
CoverageMapObject& downcast_coverage_map(PyObject* object);

// A new CoverageMap owning the state, its flag free. On failure the state is released.
Ref new_coverage_map_object(std::unique_ptr<openapi::CoverageState> state);

}  // namespace palomint::python
