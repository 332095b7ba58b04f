/*
 * Picks a meta-schema check by the numeric value of the draft, falling back to the 2020-12 check
 * past the table, and runs it on non-empty object schemas.
 */
#include "jsonschema/meta/checks.h"

namespace palomint::jsonschema {

MetaSchemaCheck meta_schema_check_for(referencing::Draft draft) noexcept {
  const auto index = static_cast<std::size_t>(draft);
  return index < META_SCHEMA_CHECKS.size() ? META_SCHEMA_CHECKS[index]
                                           : check_meta_schema_draft202012;
}

BoxedValidationError check_schema_against_meta_schema(const json::Value& schema,
                                                      referencing::Draft draft) {
  // Booleans, other non-objects and the empty object get no error.
  if (!schema.is_object() || schema.members().empty()) return nullptr;
  const MetaSchemaCheck check = meta_schema_check_for(draft);
  if (check == nullptr) return nullptr;
  BoxedValidationError error = check(schema);
  // The found error borrows its instance from schema, so it is made to own it before it is
  // returned.
  return error ? ValidationError::into_owned(std::move(error)) : nullptr;
}

}  // namespace palomint::jsonschema
