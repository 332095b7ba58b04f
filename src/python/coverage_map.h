// The CoverageMap class: one recording state behind a borrow flag.
#pragma once

#include <memory>

#include "openapi/recording.h"
#include "python/binding.h"

namespace palomint::python {

struct CoverageMapObject {
  PyObject ob_base;
  BorrowFlag borrow;
  std::unique_ptr<openapi::CoverageState> state;
};

// The class object, created on the first call.
PyTypeObject* coverage_map_type();

// The object as a CoverageMap (an instance of the class or of a subclass); TypeError
// "'{}' object is not an instance of 'CoverageMap'" otherwise.
CoverageMapObject& downcast_coverage_map(PyObject* object);

// A new CoverageMap owning the state, its flag free. On failure the state is released.
Ref new_coverage_map_object(std::unique_ptr<openapi::CoverageState> state);

}  // namespace palomint::python
