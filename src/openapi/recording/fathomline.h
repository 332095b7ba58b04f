// Batches of the API-testing tool Fathomline: exchanges recorded against an operation the
// tool names, answering for every keyword counter that grew which location it reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "jsonschema/validate.h"
#include "openapi/model/model.h"
#include "openapi/recording/exchange.h"
#include "openapi/recording/interaction.h"
#include "openapi/schema/keyword_map.h"

namespace palomint::openapi {

// The outcome a keyword reached, as the validator traces it.
using Outcome = jsonschema::TraceOutcome;

// "valid", "invalid" or "skipped", as the tool reads them.
std::string_view outcome_name(Outcome outcome) noexcept;

struct KeywordOutcome {
  // palomint|schema|GET|/pets/{id}|query|limit|/maximum, or for a response body
  // palomint|response|GET|/pets/{id}|200|application/json|/properties/id
  std::string text;
  Outcome outcome = Outcome::Valid;

  bool operator==(const KeywordOutcome&) const = default;
};

// The keyword counters of one operation's parameters and response contents, watched across
// one exchange. Locations are held in the byte order of their keys, so what grew is reported
// in the same order in every process.
class KeywordWatch {
 public:
  KeywordWatch(Operation& operation, http::HttpMethod method, std::string_view path_template);

  // Remembers every counter as it stands now.
  void snapshot();
  // One result per counter of the parameter (by list index) that grew since the snapshot.
  void append_parameter_outcomes(std::size_t parameter, std::vector<KeywordOutcome>& out) const;
  // The same over every response content: declared responses in stored order, then the
  // default response.
  void append_response_outcomes(std::vector<KeywordOutcome>& out) const;

 private:
  struct Counters {
    std::uint64_t valid = 0;
    std::uint64_t invalid = 0;
    std::uint64_t not_applicable = 0;
  };
  // By slot: an entry of a shared segment moves to the map's own copy when it first changes,
  // so an address taken before would go on reading the unchanged template.
  struct Watched {
    std::string_view location;
    const KeywordMap* map;
    std::size_t slot;

    const KeywordEntry& entry() const { return map->entry_at(slot); }
  };
  struct Range {
    std::string prefix;  // the text up to the keyword location
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  void add_range(std::string prefix, const KeywordMap& map);
  void append_outcomes(const Range& range, std::vector<KeywordOutcome>& out) const;

  std::vector<Watched> watched_;
  std::vector<Counters> before_;
  std::vector<Range> ranges_;  // one per parameter, then one per response content
  std::size_t parameter_count_ = 0;
};

// Records the batch on the registry entry of `path_template` exactly as passed (no base path
// added); path parameters come from the request path read against that template. An unknown
// template or an undeclared method records nothing and gives no result.
std::vector<KeywordOutcome> record_fathomline_interaction(
    CoverageModel& model, http::HttpMethod method, std::string_view path_template,
    std::span<const Interaction> interactions);

}  // namespace palomint::openapi
