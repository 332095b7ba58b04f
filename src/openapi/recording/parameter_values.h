// Where a parameter's value lies in a recorded request (path capture, query, header, cookie
// or form field), read as the typed values its schema admits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "openapi/model/parameter.h"
#include "openapi/recording/coercion.h"
#include "openapi/recording/exchange.h"
#include "openapi/recording/interaction.h"
#include "openapi/recording/query.h"

namespace palomint::openapi {

// Fills `out` with every typed reading of the parameter's value, each to be traced on its
// own. False, with `out` empty, when the request carries no usable value: the parameter is
// then skipped, required or not. Swagger 2.0 path, query, header and form-encoded formData
// values split lists by the collection format; a multipart formData field is read as one
// value.
bool parameter_candidates(const PathCaptures& captures, const Interaction& interaction,
                          const QueryValues& query, const Parameter& parameter,
                          CandidateValues& out);

// The text of a parameter described by "content", as its location delivers it: percent-decoded
// in the path and the query (the first value of a repeated name), as sent in a header or a
// cookie. None when the request does not send it; `storage` may hold the text.
std::optional<std::string_view> content_parameter_text(const PathCaptures& captures,
                                                       const Interaction& interaction,
                                                       const QueryValues& query,
                                                       const Parameter& parameter,
                                                       std::string& storage);

// The one value a list or member reading makes of the query's entries for `name` under
// `schema`; none when the query holds none (deepObject is deep_object_value's).
std::optional<json::Value> structured_query_value(const QueryValues& query, std::string_view name,
                                                  const json::Value& schema, QueryReading reading);

// The value of the first pair named `name` in a Cookie header ("a=1; b=2"); names and values
// are trimmed of white space and names compare byte for byte.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

}  // namespace palomint::openapi
