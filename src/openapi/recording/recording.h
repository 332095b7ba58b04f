// Recording a plain exchange: routed by its URL to the operation that declares its method,
// then counted there.
#pragma once

#include "openapi/model/model.h"
#include "openapi/recording/interaction.h"

namespace palomint::openapi {

// Routes the exchange to its operation and counts the hit, its parameters and its response.
// An exchange whose path or method matches no declared operation changes nothing.
void record_plain_interaction(CoverageModel& model, const Interaction& interaction);

}  // namespace palomint::openapi
