// An operation's parameter list: declared parameters of the path item and of the operation,
// and the path parameters its template implies. A parameter that cannot be built is left out
// and its SpecError collected; the operation builder hands the collection to the build
// context at the end.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "json/hash_tables.h"
#include "json/value.h"
#include "openapi/model/parameter.h"
#include "openapi/model/ref_resolver.h"
#include "referencing/draft.h"

namespace palomint::openapi {

// The draft of every tracked schema of a document: 2020-12 for OpenAPI 3.1, else draft 4.
referencing::Draft schema_draft(SpecVersion version) noexcept;

// One parameter object, already resolved if it was a "$ref", in the dialect of the context's
// document. Swagger 2.0 body parameters take the context's media types.
[[nodiscard]] std::expected<Parameter, SpecError> build_parameter(RefResolver& context,
                                                                  const json::Value& value);

// An operation's parameter list while it is built, indexed by dialect, location and label, so
// that adding a parameter costs the same however many the operation already has.
class ParameterList {
 public:
  explicit ParameterList(std::vector<Parameter>& parameters);

  // Replaces the parameter of the same dialect, location and label in place, else appends.
  void upsert(Parameter parameter);
  // A path parameter of that name, of either dialect.
  bool has_path_parameter(std::string_view name) const;

  const std::vector<Parameter>& parameters() const noexcept { return parameters_; }

 private:
  static std::string key(ParameterDialect dialect, ParameterLocation location,
                         std::string_view label);

  std::vector<Parameter>& parameters_;
  FlatHashMap<std::string, std::size_t> index_;
};

// Builds each element of a "parameters" array in order (an object with a "$ref" member is
// resolved once first) and upserts it; every failure goes to `problems`. A parameter whose
// schema is left out is upserted untraced all the same.
void add_declared_parameters(RefResolver& context, ParameterList& parameters,
                             std::span<const json::Value> elements,
                             std::vector<SpecError>& problems);

// add_declared_parameters over the operation object's "parameters" array, when it has one.
void build_parameters(RefResolver& context, ParameterList& parameters, const json::Value& operation,
                      std::vector<SpecError>& problems);

// A path parameter of type string for every "{name}" of the template (as written in the
// document) that no path parameter covers. A variable that cannot be built is skipped.
void add_template_path_parameters(RefResolver& context, ParameterList& parameters,
                                  std::string_view path_template);

// Moves the operation's collected errors into the context's build problems.
void record_build_errors(RefResolver& context, http::HttpMethod method,
                         std::string_view path_template, std::vector<SpecError> problems);

}  // namespace palomint::openapi
