#include "openapi/recording/recording.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "openapi/recording/exchange.h"
#include "openapi/recording/query.h"
#include "openapi/routing/router.h"

namespace palomint::openapi {

void record_plain_interaction(CoverageModel& model, const Interaction& interaction) {
  LookupPath lookup(model.routing, interaction.url.path(), interaction.url.fragment());
  // A key whose entry lacks the method does not end the search: another route or fallback
  // template of the same path may declare it.
  Operation* operation = nullptr;
  auto declares_method = [&](std::string_view key) {
    PathEntry* entry = model.paths.find(key);
    operation = entry != nullptr ? entry->method_slot(interaction.method) : nullptr;
    return operation != nullptr;
  };
  std::optional<RouteMatch> match = resolve_route(model.routing, lookup, declares_method);
  if (!match || operation == nullptr) return;

  RecordJournal::Scope recording(model.journal);
  model.journal.count_hit(operation->hits, operation->first_seen, interaction.timestamp);

  QueryValues query;
  if (reads_query(*operation)) {
    parse_query_string(query, interaction.url, needs_bracket_collection(*operation));
  }
  const PathCaptures captures{&match->captures, nullptr};
  // A value whose walk a bound cut is named among the operation's errors, as not traced.
  std::vector<std::string> untraced;
  for (Parameter& parameter : operation->parameters) {
    if (auto text = read_parameter(captures, interaction, query, parameter, interaction.timestamp,
                                   model.journal)) {
      untraced.push_back(std::move(*text));
    }
  }
  if (auto text = record_response(operation->responses, interaction, model.journal)) {
    untraced.push_back(std::move(*text));
  }
  note_untraced(*operation, untraced);
  recording.keep();
}

void note_untraced(Operation& operation, std::span<std::string> texts) {
  if (texts.empty()) return;
  // With room for all, inserting moves each text in and allocates nothing.
  operation.errors.reserve(operation.errors.size() + texts.size());
  for (std::string& text : texts) operation.errors.insert(std::move(text));
}

}  // namespace palomint::openapi
