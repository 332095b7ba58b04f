// The trace of a reference target met again with the same instance within one traced value.
#pragma once

#include <utility>

#include "jsonschema/node.h"
#include "jsonschema/validate.h"

namespace palomint::jsonschema {

// Traces the target of a visit with `trace()` unless the walk traced that pair already: then
// its verdict is reused and the target reports nothing more (`reused`), so a value counts each
// pair's outcomes once, and a union whose variants reach the same child traces that child
// once instead of once per path to it. Kept on the validity memo's terms.
template <typename Trace>
bool traced_once(const TargetVisit& visit, ValidationContext& context, bool& reused,
                 Trace&& trace) {
  reused = false;
  if (!visit.memoizable()) return trace();
  return remembered_verdict(context.trace_memo, visit, context, std::forward<Trace>(trace), reused);
}

}  // namespace palomint::jsonschema
