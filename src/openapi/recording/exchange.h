// Counting one recorded exchange on the operation it reached: each declared parameter read
// from the request, the response on the declared responses. Plain recording and the tool's
// batches both build on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "json/value.h"
#include "openapi/model/model.h"
#include "openapi/model/parameter.h"
#include "openapi/model/record_journal.h"
#include "openapi/recording/interaction.h"
#include "openapi/recording/query.h"
#include "openapi/routing/router.h"

namespace palomint::openapi {

// Whether some declared parameter is read from the query.
bool reads_query(const Operation& operation) noexcept;

// Whether reading the operation's query must collect bracketed members: some OpenAPI 3 query
// parameter has the style deepObject.
bool needs_bracket_collection(const Operation& operation) noexcept;

// A path parameter's value by name: the first capture with that name, looked up under the
// name the router captured it with where a renaming applies.
struct PathCaptures {
  const Captures* captures = nullptr;
  const TextMap<std::string>* renames = nullptr;

  std::optional<std::string_view> get(std::string_view name) const noexcept;
};

// Reads one declared parameter from the exchange and counts it when a value is present,
// logging each change in `journal`. Each gives what names a value of the exchange as not
// traced, where a bound cut its walk, for the operation's errors.
std::optional<std::string> parse_parameter(const PathCaptures& captures,
                                           const Interaction& interaction, const QueryValues& query,
                                           Parameter& parameter, double timestamp,
                                           RecordJournal& journal);
std::optional<std::string> parse_swagger2_parameter(const PathCaptures& captures,
                                                    const Interaction& interaction,
                                                    const QueryValues& query, Parameter& parameter,
                                                    double timestamp, RecordJournal& journal);

// Both dialects, by the parameter's own.
std::optional<std::string> read_parameter(const PathCaptures& captures,
                                          const Interaction& interaction, const QueryValues& query,
                                          Parameter& parameter, double timestamp,
                                          RecordJournal& journal);

// Counts the exchange's response on the operation's declared responses; gives what names its
// body as not traced, as above.
std::optional<std::string> record_response(ResponseSet& responses, const Interaction& interaction,
                                           RecordJournal& journal);

}  // namespace palomint::openapi
