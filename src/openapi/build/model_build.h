// Building the coverage model of a loaded API description: version, base path, every path
// template registered with its operations, the build problems, and the operations whose
// route another template hides. The build never fails; what it cannot use it skips.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "openapi/model/model.h"
#include "openapi/model/ref_resolver.h"

namespace palomint::openapi {

// Swagger 2.0 when a "swagger" member exists, whatever its value; OpenAPI 3.1 when "openapi"
// is a string beginning "3.1"; OpenAPI 3.0 otherwise.
SpecVersion detect_spec_version(const json::Value& document) noexcept;

// The document's own base path, trailing slashes not yet removed: "basePath" of a Swagger
// "2.0" document, else the path of the first server's URL with its variables expanded.
std::optional<std::string> document_base_path(const json::Value& document);

// The path part of an expanded server URL; none when it has none.
std::optional<std::string> server_url_path(std::string_view url);

// A base path from the caller replaces the document's ("basePath" and "servers" are then
// not read); `location` is kept for the reports and anchors relative file references.
CoverageModel build_coverage_model(const json::Value& document,
                                   std::optional<std::string_view> base_path,
                                   std::optional<std::string_view> location);

// Marks every operation that no request can reach: the routing a recorded request goes
// through, fallback templates included, is asked where a request to the operation's template
// lands, and another template's path key found there goes into `shadowed_by`. Operations of
// templates with an unroutable reason already carry that warning and are left alone.
void mark_unreachable_operations(CoverageModel& model);

}  // namespace palomint::openapi
