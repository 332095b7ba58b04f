// Python values to the JSON document value and back.
#pragma once

#include <string_view>

#include "json/value.h"
#include "python/binding.h"

namespace palomint::python {

// The key of the one-entry dict in which get_schema hands out a number as its decimal text;
// from_dict reads such a dict back as that number. No ordinary document has this member.
inline constexpr std::string_view kNumberMarker = "$palomint:number";

// Nesting deeper than the readers allow, or a container that contains itself, is a
// ValueError. Throws PythonError.
json::Value python_to_json_value(PyObject* object);

// Numbers become number-marker dicts, so that python_to_json_value gives the same document.
Ref json_to_python(const json::Value& value);

}  // namespace palomint::python
