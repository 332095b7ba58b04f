// Values spread over bracketed names ("address[city]=x", "expand[]=a",
// "tax_id_data[0][type]=vat"): a deepObject query parameter and a form body property encoded
// as deepObject are read by this one reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "openapi/model/parameter.h"
#include "openapi/recording/query.h"

namespace palomint::openapi {

// The schema itself, or the place in `root` that its local "$ref" names (one step): tracked
// schemas keep their references as written, resolving against the schema they belong to.
const json::Value& local_target(const json::Value& root, const json::Value& schema);

// The value the bracketed fields of `name` make; none when no such field came. Brackets nest
// into objects, and into arrays where the schema at that place says array (and not object)
// and every key there is an index or empty: indexed items in order of their numeric values,
// repeated indices in the order sent, then the "[]" items in the order sent. A key that is no
// index (negative, beyond 64 bits, text) makes that place an object, so its schema sees every
// key. Where a field names both a value and deeper brackets ("a[b]=1&a[b][c]=2"), the deeper
// fields become members named by the rest of their brackets ("b][c"); so do brackets that
// do not follow one another ("a[b]c]") and those beyond the nesting bound. `level` is the
// nesting level the value takes in what is traced (1 for a parameter, 2 for a body's
// property), so no result nests deeper than the readers allow. `root` is the schema the
// member schemas' references resolve against.
std::optional<json::Value> bracket_value(const QueryValues& fields, std::string_view name,
                                         const json::Value& schema, const json::Value& root,
                                         int level);

// Which of a field's repeated values counts: a query reads its first, a form body its last.
enum class RepeatedField : std::uint8_t { first, last };

// The value of a deepObject query parameter or form property. A plain field named exactly as
// it ("created=1700000000", "metadata=" that unsets it) is its value, read under its schema
// and word, and its bracketed fields beside one are no part of it; else the value its
// bracketed fields make (bracket_value); none when neither came.
std::optional<json::Value> deep_object_value(const QueryValues& fields, std::string_view name,
                                             const json::Value& schema, ParameterCoercion word,
                                             const json::Value& root, int level,
                                             RepeatedField repeated);

}  // namespace palomint::openapi
