// "dependencies" and its 2019-09 halves "dependentRequired" and "dependentSchemas": demands
// that hold only when an object has a given member.
#pragma once

#include <string>
#include <vector>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/output.h"

namespace palomint::jsonschema {

// The node applied to the whole object when it has the member `name`. A required list is
// a node holding one validator of the "required" family, which reports its own event.
struct DependencyEntry {
  std::string name;
  SchemaNode node;
  bool is_required_list;
};

// One class serves the three keywords: their entries differ only in the flag.
class DependenciesValidator final
    : public CompositeKeywordValidator<DependenciesValidator, std::vector<DependencyEntry>,
                                       Applies::Objects> {
 public:
  using CompositeKeywordValidator::CompositeKeywordValidator;

 private:
  friend class KeywordValidator<DependenciesValidator, Applies::Objects>;

  PALOMINT_KEYWORD_OPERATIONS;

  // Calls visit(entry) for each entry whose name the object has, until it returns false.
  template <typename Visit>
  bool for_each_applying(const json::Value& object, Visit&& visit) const;
};

using DependentRequiredValidator = DependenciesValidator;
using DependentSchemasValidator = DependenciesValidator;

// A node at the context's location holding exactly these validators, in order.
SchemaNode node_from_validators(const CompileContext& context,
                                std::vector<BoxedValidator> validators);

[[nodiscard]] CompileResult compile_dependencies(const CompileContext& context,
                                                 const json::Value& parent,
                                                 const json::Value& value);
[[nodiscard]] CompileResult compile_dependent_required(const CompileContext& context,
                                                       const json::Value& parent,
                                                       const json::Value& value);
[[nodiscard]] CompileResult compile_dependent_schemas(const CompileContext& context,
                                                      const json::Value& parent,
                                                      const json::Value& value);

}  // namespace palomint::jsonschema
