// What a buffering worker hands to the controller: its construction options and document.
#pragma once

#include "python/binding.h"

namespace palomint::python {

Ref get_options(PyObject* self);
Ref get_schema(PyObject* self);

}  // namespace palomint::python
