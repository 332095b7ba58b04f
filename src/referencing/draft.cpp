/*
 * Maps "$schema" text to a Draft by exact comparison with ten published meta-schema URIs, after
 * any trailing '#' characters are dropped.
 */
#include "referencing/draft.h"

#include <array>
#include <utility>

namespace palomint::referencing {

Draft draft_from_schema_uri(std::string_view uri) noexcept {
  static constexpr std::array<std::pair<std::string_view, Draft>, 10> kKnown = {{
      {"http://json-schema.org/draft-04/schema", Draft::Draft4},
      {"https://json-schema.org/draft-04/schema", Draft::Draft4},
      {"http://json-schema.org/draft-06/schema", Draft::Draft6},
      {"https://json-schema.org/draft-06/schema", Draft::Draft6},
      {"http://json-schema.org/draft-07/schema", Draft::Draft7},
      {"https://json-schema.org/draft-07/schema", Draft::Draft7},
      {"http://json-schema.org/draft/2019-09/schema", Draft::Draft201909},
      {"https://json-schema.org/draft/2019-09/schema", Draft::Draft201909},
      {"http://json-schema.org/draft/2020-12/schema", Draft::Draft202012},
      {"https://json-schema.org/draft/2020-12/schema", Draft::Draft202012},
  }};
  while (!uri.empty() && uri.back() == '#') uri.remove_suffix(1);
  for (const auto& [known, draft] : kKnown) {
    if (uri == known) return draft;
  }
  return Draft::Unknown;
}

}  // namespace palomint::referencing
