/*
 * Decodes the current member of a type-set iteration and renders a set as text.
 */
#include "jsonschema/types.h"

#include "json/internal_error.h"

namespace palomint::jsonschema {

JsonType JsonTypeSet::iterator::operator*() const {
  // `rest_ & -rest_` keeps only the lowest set bit: for bits 0b00010100 it gives 4, Integer.
  auto lowest = static_cast<std::uint8_t>(rest_ & -rest_);
  if (lowest > JsonType::Object) {
    throw_internal_error(fmt::format("Invalid JsonType representation: {}", lowest));
  }
  return static_cast<JsonType::Code>(lowest);
}

std::string JsonTypeSet::to_string() const {
  std::string out = "(";
  for (JsonType type : *this) {
    if (out.size() > 1) out += ", ";
    out += type.name();
  }
  out += ")";
  return out;
}

}  // namespace palomint::jsonschema
