// Recording a plain exchange: routed by its URL to the operation that declares its method,
// then counted there.
#pragma once

#include <span>
#include <string>

#include "openapi/model/model.h"
#include "openapi/recording/interaction.h"

namespace palomint::openapi {

// Routes the exchange to its operation and counts the hit, its parameters and its response.
// An exchange whose path or method matches no declared operation changes nothing, and nor
// does one whose recording runs out of memory: it is counted whole or not at all.
void record_plain_interaction(CoverageModel& model, const Interaction& interaction);

// Adds the texts to the operation's errors, all or none: the last step of a recording, which
// nothing can take back.
void note_untraced(Operation& operation, std::span<std::string> texts);

}  // namespace palomint::openapi
