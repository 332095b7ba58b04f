/*
 * Names the set dimension bits in ascending order; bits 1 and 4 give "parameters, responses", and
 * no bits give the empty text.
 */
#include "openapi/model/dimensions.h"

#include <string_view>
#include <utility>

namespace palomint::openapi {

std::string CoverageDimensions::text() const {
  static constexpr std::pair<std::uint8_t, std::string_view> kNames[] = {
      {kParameters, "parameters"},
      {kKeywords, "keywords"},
      {kResponses, "responses"},
      {kExamples, "examples"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (!contains(bit)) continue;
    if (!out.empty()) out.append(", ");
    out.append(name);
  }
  return out;
}

}  // namespace palomint::openapi
