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
[[nodiscard]] BoxedValidationError check_meta_schema_draft201909(const json::Value& schema);
// Also the check of schemas whose draft is not recognised.
[[nodiscard]] BoxedValidationError check_meta_schema_draft202012(const json::Value& schema);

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

// The 2019-09 and 2020-12 root and vocabulary meta-schemas, each in the three modes.
#define PALOMINT_META_CHECK_MODES(prefix)                                             \
  bool prefix##_is_valid(const json::Value& value);                                   \
  [[nodiscard]] BoxedValidationError prefix##_validate(const json::Value& value,      \
                                                       const LazyLocation& location); \
  void prefix##_iter_errors(const json::Value& value, const LazyLocation& location,   \
                            MetaErrorList& errors);
PALOMINT_META_CHECK_MODES(meta_draft201909_root)
PALOMINT_META_CHECK_MODES(meta_draft201909_core)
PALOMINT_META_CHECK_MODES(meta_draft201909_applicator)
PALOMINT_META_CHECK_MODES(meta_draft201909_validation)
PALOMINT_META_CHECK_MODES(meta_draft201909_meta_data)
PALOMINT_META_CHECK_MODES(meta_draft201909_format)
PALOMINT_META_CHECK_MODES(meta_draft201909_content)
PALOMINT_META_CHECK_MODES(meta_draft202012_root)
PALOMINT_META_CHECK_MODES(meta_draft202012_core)
PALOMINT_META_CHECK_MODES(meta_draft202012_applicator)
PALOMINT_META_CHECK_MODES(meta_draft202012_unevaluated)
PALOMINT_META_CHECK_MODES(meta_draft202012_validation)
PALOMINT_META_CHECK_MODES(meta_draft202012_meta_data)
PALOMINT_META_CHECK_MODES(meta_draft202012_format_annotation)
PALOMINT_META_CHECK_MODES(meta_draft202012_content)
#undef PALOMINT_META_CHECK_MODES

// The process-wide simple type arrays, the options of the "simpleTypes" enum errors.
const json::Value& meta_draft4_simple_types();
const json::Value& meta_draft6_simple_types();
const json::Value& meta_draft7_simple_types();

// The checks by draft (draft 4, 6, 7, 2019-09, 2020-12); every later or unknown draft
// takes the 2020-12 check.
inline constexpr std::array<MetaSchemaCheck, 5> META_SCHEMA_CHECKS = {
    check_meta_schema_draft4, check_meta_schema_draft6, check_meta_schema_draft7,
    check_meta_schema_draft201909, check_meta_schema_draft202012};
MetaSchemaCheck meta_schema_check_for(referencing::Draft draft) noexcept;

// The check a validator build runs when its options ask for it: none for booleans and the
// empty object; otherwise the draft's check, its error made to own its instance.
[[nodiscard]] BoxedValidationError check_schema_against_meta_schema(const json::Value& schema,
                                                                    referencing::Draft draft);

}  // namespace palomint::jsonschema
