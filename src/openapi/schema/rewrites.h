// The rewrites that prepare a tracked schema for its validator.
#pragma once

#include "json/value.h"

namespace palomint::openapi {

// Rewrites in place. Subtrees that need no change stay shared with where they came from.
void strip_xml_keywords(json::Value& schema);
void remove_read_only_properties(json::Value& schema);

}  // namespace palomint::openapi
