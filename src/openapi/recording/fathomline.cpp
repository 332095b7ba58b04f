/*
 * Records a batch of exchanges against one operation of the coverage model and reports which
 * keyword counters each exchange made grow. TemplateRoute settles once per batch how a request
 * path yields the template's path parameters: through the router's match, through a conflict's
 * held route with parameter renames, or by matching the template's own segments. KeywordWatch
 * holds every parameter and response-content counter in one list; the recorder snapshots it before
 * each exchange, then asks what grew after each parameter and after the response. Results
 * therefore come in exchange order, then parameter order, then response order.
 */
#include "openapi/recording/fathomline.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "openapi/recording/query.h"
#include "openapi/recording/recording.h"
#include "openapi/routing/router.h"

namespace palomint::openapi {
namespace {

// Each field is followed by '|', so an appended keyword location completes the text; e.g. schema,
// GET, /pets/{id}, query, limit give palomint|schema|GET|/pets/{id}|query|limit| and /maximum ends
// it.
std::string result_prefix(std::string_view section, http::HttpMethod method,
                          std::string_view path_template, std::string_view location,
                          std::string_view name) {
  std::string prefix;
  for (std::string_view field : {std::string_view("palomint"), section, http::method_name(method),
                                 path_template, location, name}) {
    prefix += field;
    prefix += '|';
  }
  return prefix;
}

// How the request path names the template's path parameters.
struct TemplateRoute {
  const ConflictRecord* conflict = nullptr;
  std::optional<std::vector<TemplateSegment>> parsed;  // for a "#" template the router holds
  std::span<const TemplateSegment> segments;
  bool has_segments = false;

  TemplateRoute(const TemplateRoute&) = delete;  // `segments` may view `parsed`
  TemplateRoute& operator=(const TemplateRoute&) = delete;
  // The conflict record is looked up first, then a stored templated path with the same key;
  // segments are parsed here only when no stored path matches and the template holds '#'.
  TemplateRoute(const RoutingTables& routing, std::string_view path_template) {
    if (auto found = routing.route_conflicts.find(path_template);
        found != routing.route_conflicts.end()) {
      conflict = &found->second;
    }
    for (const TemplatedPath& candidate : routing.templated_paths) {
      if (candidate.key == path_template) {
        segments = candidate.segments;
        has_segments = true;
        return;
      }
    }
    // With no stored path and no '#', has_segments stays false and only the router can serve this
    // template.
    if (path_template.find('#') == std::string_view::npos) return;
    parsed = parse_path_template(strip_fragment_piece(url_path_form(path_template)));
    if (parsed) {
      segments = *parsed;
      has_segments = true;
    }
  }

  // The captures that serve the template for this path; `captures` is filled as needed.
  PathCaptures capture(const Router& router, std::string_view path_template,
                       std::string_view lookup_path, Captures& captures) const {
    // When the router picks this very template, its captures serve as they are.
    const std::string* key = router.find(lookup_path, captures);
    if (key != nullptr && *key == path_template) return PathCaptures{&captures, nullptr};
    // When the router picks the route this template lost a conflict to, its captures serve under
    // the conflict's parameter renames.
    if (key != nullptr && conflict != nullptr && *key == conflict->held_route) {
      return PathCaptures{&captures, &conflict->param_renames};
    }
    // Captures made for another template are dropped before the template's own segments are
    // matched; an empty PathCaptures means no path parameter can be read.
    captures.clear();
    if (has_segments && match_templated_path(segments, lookup_path, captures)) {
      return PathCaptures{&captures, nullptr};
    }
    return PathCaptures{};
  }
};

}  // namespace

// Any value outside the three cases gives an empty view.
std::string_view outcome_name(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::Valid:
      return "valid";
    case Outcome::Invalid:
      return "invalid";
    case Outcome::NotApplicable:
      return "skipped";
  }
  return {};
}

// Watched entries point at the operation's keyword maps, so those maps must stay alive and in
// place while the watch is used.
KeywordWatch::KeywordWatch(Operation& operation, http::HttpMethod method,
                           std::string_view path_template) {
  for (const Parameter& parameter : operation.parameters) {
    // A request body of an OpenAPI 3 operation is named by its media type.
    std::string_view name = parameter.dialect == ParameterDialect::openapi3 && parameter.is_body()
                                ? parameter.label()
                                : std::string_view(parameter.name);
    add_range(result_prefix("schema", method, path_template,
                            parameter_location_name(parameter.location), name),
              parameter.keywords);
  }
  // Each parameter adds exactly one range, in list order, so range i belongs to parameters[i] and
  // response ranges start here.
  parameter_count_ = ranges_.size();
  auto add_contents = [&](const DeclaredResponse& response, std::string_view key) {
    for (const BodyContent& content : response.contents) {
      add_range(result_prefix("response", method, path_template, key, content.label()),
                content.keywords);
    }
  };
  // A declared response uses its status pattern as the location field; the default response uses
  // the word default.
  for (const DeclaredResponse& response : operation.responses.declared) {
    add_contents(response, response.pattern.as_str());
  }
  if (operation.responses.has_default) {
    add_contents(operation.responses.default_response, "default");
  }
  before_.resize(watched_.size());
}

void KeywordWatch::add_range(std::string prefix, const KeywordMap& map) {
  // The range starts where the list ends now; e.g. after two locations, a map of three slots gives
  // begin 2 and end 5.
  Range range{std::move(prefix), watched_.size(), 0};
  for (std::size_t slot = 0; slot < map.size(); ++slot) {
    watched_.push_back(Watched{map.key_at(slot), &map, slot});
  }
  range.end = watched_.size();
  // Only this range is sorted, so earlier ranges keep their places; stable sorting keeps slot
  // order among equal keys.
  std::stable_sort(watched_.begin() + static_cast<std::ptrdiff_t>(range.begin), watched_.end(),
                   [](const Watched& a, const Watched& b) { return a.location < b.location; });
  ranges_.push_back(std::move(range));
}

void KeywordWatch::snapshot() {
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    const KeywordEntry& entry = watched_[i].entry();
    before_[i] = Counters{entry.valid, entry.invalid, entry.not_applicable};
  }
}

void KeywordWatch::append_outcomes(const Range& range, std::vector<KeywordOutcome>& out) const {
  for (std::size_t i = range.begin; i < range.end; ++i) {
    const KeywordEntry& now = watched_[i].entry();
    const Counters& then = before_[i];
    auto append = [&](Outcome outcome) {
      std::string text;
      text.reserve(range.prefix.size() + watched_[i].location.size());
      text += range.prefix;
      text += watched_[i].location;
      out.push_back(KeywordOutcome{std::move(text), outcome});
    };
    // Each counter that grew adds one result, so one location gives at most three, ordered valid,
    // invalid, skipped; a growth of two still adds one.
    if (now.valid > then.valid) append(Outcome::Valid);
    if (now.invalid > then.invalid) append(Outcome::Invalid);
    if (now.not_applicable > then.not_applicable) append(Outcome::NotApplicable);
  }
}

void KeywordWatch::append_parameter_outcomes(std::size_t parameter,
                                             std::vector<KeywordOutcome>& out) const {
  // An index past the parameter ranges adds nothing.
  if (parameter < parameter_count_) append_outcomes(ranges_[parameter], out);
}

void KeywordWatch::append_response_outcomes(std::vector<KeywordOutcome>& out) const {
  for (std::size_t i = parameter_count_; i < ranges_.size(); ++i) append_outcomes(ranges_[i], out);
}

std::vector<KeywordOutcome> record_fathomline_interaction(
    CoverageModel& model, http::HttpMethod method, std::string_view path_template,
    std::span<const Interaction> interactions) {
  std::vector<KeywordOutcome> results;
  PathEntry* entry = model.paths.find(path_template);
  Operation* operation = entry != nullptr ? entry->method_slot(method) : nullptr;
  // An unknown template or undeclared method records nothing, not even a hit.
  if (operation == nullptr) return results;

  // The route, the query flags and the watch are built once and serve every exchange of the batch.
  const TemplateRoute route(model.routing, path_template);
  const bool collect_brackets = needs_bracket_collection(*operation);
  const bool query_read = reads_query(*operation);
  KeywordWatch watch(*operation, method, path_template);
  QueryValues query;
  // The batch counts whole or not at all.
  RecordJournal& journal = model.journal;
  RecordJournal::Scope recording(journal);
  std::vector<std::string> untraced;

  for (const Interaction& interaction : interactions) {
    // The hit is counted before any parameter is read, even when the path yields no captures.
    journal.count_hit(operation->hits, operation->first_seen, interaction.timestamp);

    query.clear();
    if (query_read) parse_query_string(query, interaction.url, collect_brackets);
    LookupPath lookup(model.routing, interaction.url.path(), interaction.url.fragment());
    Captures captures;
    PathCaptures path_values =
        route.capture(model.routing.router, path_template, lookup.text(), captures);
    // When the path text gives no captures, the lookup's hash form, if it has one, is tried
    // instead.
    if (path_values.captures == nullptr && lookup.hash_form()) {
      captures.clear();
      path_values =
          route.capture(model.routing.router, path_template, *lookup.hash_form(), captures);
    }

    // The snapshot is taken per exchange, so a location reached by two exchanges appears twice in
    // the results.
    watch.snapshot();
    for (std::size_t i = 0; i < operation->parameters.size(); ++i) {
      // A returned text marks a parameter that was not traced; the texts are noted together after
      // the batch, and the parameter's outcomes are still appended.
      if (auto text = read_parameter(path_values, interaction, query, operation->parameters[i],
                                     interaction.timestamp, journal)) {
        untraced.push_back(std::move(*text));
      }
      watch.append_parameter_outcomes(i, results);
    }
    if (interaction.response) {
      if (auto text = record_response(operation->responses, interaction, journal)) {
        untraced.push_back(std::move(*text));
      }
      watch.append_response_outcomes(results);
    }
  }
  note_untraced(*operation, untraced);
  // Kept only after every exchange and the untraced note are recorded.
  recording.keep();
  return results;
}

}  // namespace palomint::openapi
