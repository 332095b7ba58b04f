// Meta-schema checks: a schema document tested, before it is compiled, against the
// meta-schema of its draft. Each check returns the first violation, whose instance (borrowed
// from the schema) and instance location name the offending value and whose schema location
// is the literal path of the failed keyword in the meta-schema.
#pragma once

#include <array>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/meta/frame.h"
#include "referencing/draft.h"

namespace palomint::jsonschema {

using MetaSchemaCheck = BoxedValidationError (*)(const json::Value& schema);

[[nodiscard]] BoxedValidationError check_meta_schema_draft4(const json::Value& schema);
[[nodiscard]] BoxedValidationError check_meta_schema_draft6(const json::Value& schema);
[[nodiscard]] BoxedValidationError check_meta_schema_draft7(const json::Value& schema);

// The root of each draft's meta-schema in the three modes.
bool meta_draft4_root_is_valid(const json::Value& value);
[[nodiscard]] BoxedValidationError meta_draft4_root_validate(const json::Value& value,
                                                             const LazyLocation& location);
void meta_draft4_root_iter_errors(const json::Value& value, const LazyLocation& location,
                                  MetaErrorList& errors);
bool meta_draft6_root_is_valid(const json::Value& value);
[[nodiscard]] BoxedValidationError meta_draft6_root_validate(const json::Value& value,
                                                             const LazyLocation& location);
void meta_draft6_root_iter_errors(const json::Value& value, const LazyLocation& location,
                                  MetaErrorList& errors);
bool meta_draft7_root_is_valid(const json::Value& value);
[[nodiscard]] BoxedValidationError meta_draft7_subschema_validate(const json::Value& value,
                                                                  const LazyLocation& location);
void meta_draft7_root_iter_errors(const json::Value& value, const LazyLocation& location,
                                  MetaErrorList& errors);

// The process-wide simple type arrays, the options of the "simpleTypes" enum errors.
const json::Value& meta_draft4_simple_types();
const json::Value& meta_draft6_simple_types();
const json::Value& meta_draft7_simple_types();

// The checks by draft (draft 4, 6, 7, 2019-09); null where the draft's check has not been
// built, as for 2019-09, 2020-12 and unknown drafts.
inline constexpr std::array<MetaSchemaCheck, 4> META_SCHEMA_CHECKS = {
    check_meta_schema_draft4, check_meta_schema_draft6, check_meta_schema_draft7, nullptr};
MetaSchemaCheck meta_schema_check_for(referencing::Draft draft) noexcept;

// The check a validator build runs when its options ask for it: none for booleans and the
// empty object; otherwise the draft's check, its error made to own its instance.
[[nodiscard]] BoxedValidationError check_schema_against_meta_schema(const json::Value& schema,
                                                                    referencing::Draft draft);

}  // namespace palomint::jsonschema
