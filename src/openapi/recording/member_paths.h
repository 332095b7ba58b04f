// One typed value from the dotted member names of an object-valued query parameter:
// filter.status=open&filter.owner.id=7 read under the parameter's schema.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "json/value.h"

namespace palomint::openapi {

// (member path, value text), both borrowed from the caller.
using MemberPair = std::pair<std::string_view, std::string_view>;

// Text before the first "." and text after it; a path without "." is all head.
std::pair<std::string_view, std::string_view> split_member_path(std::string_view path);

// Objects along "properties", arrays along "items" (the schema's own "type" decides; "$ref"
// is not followed), and each leaf text by its single typed reading. No pairs give null.
json::Value coerce_by_schema(std::span<const MemberPair> pairs, const json::Value& schema);

// One group of (tail, value) pairs under the member's schema: the pairs with a tail read
// further down, else the first pair's value as a leaf.
json::Value coerce_member_group(std::span<const MemberPair> pairs, const json::Value& schema);

}  // namespace palomint::openapi
