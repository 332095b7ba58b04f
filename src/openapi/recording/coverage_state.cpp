/*
 * Keeps a coverage model and, with buffering on, a buffer of exchanges whose leading `processed`
 * entries are already applied to the model. Exchanges enter through record_interaction or
 * record_fathomline_batch, and flush_buffer applies the rest in order. The drains hand everything
 * to a transport, and the restores put back what could not be handed over. Each function keeps
 * processed equal to the applied leading run.
 */
#include "openapi/recording/coverage_state.h"

#include <iterator>
#include <utility>

#include "openapi/recording/recording.h"

namespace palomint::openapi {

CoverageState CoverageState::create(CoverageModel model, bool buffering,
                                    std::optional<std::string_view> base_path,
                                    std::optional<std::string_view> location,
                                    std::optional<json::Value> document) {
  // Errors start empty, the buffer and options start absent, and processed starts at zero; without
  // buffering the document argument is dropped.
  CoverageState state{std::move(model), {}, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt,     0};
  if (buffering) {
    state.buffer.emplace();
    if (base_path) state.options_base_path.emplace(*base_path);
    if (location) state.options_location.emplace(*location);
    state.document = std::move(document);
  }
  return state;
}

void record_interaction(CoverageState& state, Interaction&& interaction) {
  if (state.buffer) {
    // Room is made first, so the exchange is moved into the buffer only after make_room has
    // returned.
    make_room(*state.buffer, 1);
    state.buffer->push_back(BufferedItem{std::move(interaction), std::nullopt});
    return;
  }
  record_plain_interaction(state.model, interaction);
}

namespace {

void apply_item(CoverageModel& model, const BufferedItem& item) {
  // A buffered batch entry replays as a one-exchange batch under its own template and method.
  if (item.path_template) {
    record_fathomline_interaction(model, item.interaction.method, *item.path_template,
                                  std::span<const Interaction>(&item.interaction, 1));
  } else {
    record_plain_interaction(model, item.interaction);
  }
}

}  // namespace

void flush_buffer(CoverageState& state) {
  if (!state.buffer) return;
  std::vector<BufferedItem>& items = *state.buffer;
  // processed advances only after apply_item returns: with 5 entries and processed 2, entries 2 to
  // 4 are applied and processed ends at 5.
  for (; state.processed < items.size(); ++state.processed) {
    apply_item(state.model, items[state.processed]);
  }
}

std::vector<BufferedItem> drain_interactions(CoverageState& state) {
  if (!state.buffer) return {};
  // Applied entries leave too, so the caller keeps the old processed count to pass as `applied` on
  // restore.
  state.processed = 0;
  return std::exchange(*state.buffer, {});
}

std::vector<BufferedError> drain_errors(CoverageState& state) {
  return std::exchange(state.error_buffer, {});
}

void restore_interactions(CoverageState& state, std::vector<BufferedItem> items,
                          std::size_t applied) {
  // With buffering off, the items are dropped.
  if (!state.buffer || items.empty()) return;
  const std::size_t applied_since = state.processed;
  if (applied_since > 0) {
    // The applied entries must stay a leading run: those put back ahead of entries applied
    // meanwhile are applied now.
    for (std::size_t i = applied; i < items.size(); ++i) apply_item(state.model, items[i]);
    applied = items.size();
  }
  std::vector<BufferedItem>& buffer = *state.buffer;
  buffer.insert(buffer.begin(), std::make_move_iterator(items.begin()),
                std::make_move_iterator(items.end()));
  // Example: 4 entries were taken with 2 applied, and 3 were buffered since with 1 applied;
  // entries 2 and 3 are applied above, and processed becomes 4 + 1 = 5 of 7.
  state.processed = applied + applied_since;
}

void restore_errors(CoverageState& state, std::vector<BufferedError> errors) {
  state.error_buffer.insert(state.error_buffer.begin(), std::make_move_iterator(errors.begin()),
                            std::make_move_iterator(errors.end()));
}

std::vector<KeywordOutcome> record_fathomline_batch(CoverageState& state, http::HttpMethod method,
                                                    std::string_view path_template,
                                                    std::span<const Interaction> interactions) {
  // Flushing first applies every earlier exchange before the batch, so the whole buffer is applied
  // once the copies join it.
  flush_buffer(state);
  // The copies and their room are made first: once the batch counts, they go in as they are.
  std::vector<BufferedItem> copies;
  if (state.buffer) {
    copies.reserve(interactions.size());
    for (const Interaction& interaction : interactions) {
      BufferedItem& item =
          copies.emplace_back(BufferedItem{interaction, std::string(path_template)});
      // A replay takes the operation from the copy's method, so it must be the batch's.
      item.interaction.method = method;
    }
    make_room(*state.buffer, copies.size());
  }
  std::vector<KeywordOutcome> results =
      record_fathomline_interaction(state.model, method, path_template, interactions);
  if (state.buffer) {
    std::move(copies.begin(), copies.end(), std::back_inserter(*state.buffer));
    // The copies were recorded just above, so every entry now counts as applied.
    state.processed = state.buffer->size();
  }
  return results;
}

}  // namespace palomint::openapi
