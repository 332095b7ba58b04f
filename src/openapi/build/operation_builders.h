// Turning one operation object of a path item into one Operation of the path's entry: its
// identity fields, parameters, request body and responses. Nothing is ever raised: what
// cannot be used is left out and its SpecError handed to the resolver's build problems.
#pragma once

#include <span>
#include <string_view>

#include "json/value.h"
#include "openapi/model/model.h"
#include "openapi/model/ref_resolver.h"

namespace palomint::openapi {

// OpenAPI 3.0 and 3.1. A member name that is no HTTP method builds nothing; a method adds a
// slot to `entry` (or, with all nine taken, records a build problem instead). A value that
// is not an object reads as an empty operation. `path_template` is the template as written,
// without the base path.
void build_operation_openapi3(PathEntry& entry, std::string_view method_key,
                              std::string_view path_template, const json::Value& operation,
                              RefResolver& resolver, std::span<const json::Value> path_parameters);

// Swagger 2.0: as above, with the body media types taken from "consumes" and no request
// body beside the parameters.
void build_operation_swagger2(PathEntry& entry, std::string_view method_key,
                              std::string_view path_template, const json::Value& operation,
                              RefResolver& resolver, std::span<const json::Value> path_parameters);

// The builder of the resolver's version.
void build_operation(PathEntry& entry, std::string_view method_key, std::string_view path_template,
                     const json::Value& operation, RefResolver& resolver,
                     std::span<const json::Value> path_parameters);

// Swagger 2.0 "consumes" context: the form media type is the first entry when every entry
// is a form-like media type; the body media type is the first string entry, else
// "application/json".
struct ConsumesContext {
  std::optional<std::string> form_media_type;
  std::string body_media_type = "application/json";
};
ConsumesContext consumes_context(const json::Value* consumes);

// Text that names the method key of a declaration that finds all nine slots taken.
inline constexpr std::string_view kTooManyOperationsField = "operations";

}  // namespace palomint::openapi
