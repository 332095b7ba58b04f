/*
 * Fills and looks up the model's path registry and the operation slots of each path. register_path
 * turns a template into a path key using the base path, enters that key into the routing tables,
 * then returns the registry entry. The registry appends entries to a vector and keeps a text map
 * from key to index, so lookups go through the map while iteration follows registration order.
 */
#include "openapi/model/model.h"

#include <utility>

namespace palomint::openapi {

Operation* PathEntry::push_operation(http::HttpMethod method) {
  if (count_ == kSlots) return nullptr;
  std::size_t slot = count_++;
  codes_[slot] = static_cast<std::uint8_t>(method);
  // count_ never decreases, so the slot reached here has not been filled before.
  if (!slots_[slot]) slots_[slot].emplace();
  return &*slots_[slot];
}

Operation* PathEntry::method_slot(http::HttpMethod method) noexcept {
  // Delegates to the const search; this overload runs on a non-const object, so writing through
  // the result is allowed.
  return const_cast<Operation*>(std::as_const(*this).method_slot(method));
}

const Operation* PathEntry::method_slot(http::HttpMethod method) const noexcept {
  const auto code = static_cast<std::uint8_t>(method);
  for (std::size_t i = 0; i < count_; ++i) {
    if (codes_[i] == code) return &*slots_[i];
  }
  return nullptr;
}

void PathRegistry::reserve(std::size_t capacity) {
  paths_.reserve(capacity);
  index_.reserve(capacity);
}

PathEntry& PathRegistry::entry_or_insert(std::string_view key) {
  // try_emplace stores paths_.size() only for a new key, which is exactly the position the
  // push_back below fills. An existing key keeps its index, so registering a key twice returns the
  // same entry.
  auto [it, inserted] = index_.try_emplace(key, paths_.size());
  if (inserted) paths_.push_back(RegisteredPath{std::string(key), PathEntry{}});
  return paths_[it->second].entry;
}

std::optional<std::size_t> PathRegistry::index_of(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

PathEntry* PathRegistry::find(std::string_view key) {
  return const_cast<PathEntry*>(std::as_const(*this).find(key));
}

const PathEntry* PathRegistry::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &paths_[it->second].entry;
}

namespace {

std::optional<std::string> without_trailing_slashes(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view kept = *text;
  while (!kept.empty() && kept.back() == '/') kept.remove_suffix(1);
  return std::string(kept);
}

}  // namespace

CoverageModel::CoverageModel(std::size_t capacity, std::optional<std::string_view> base_path,
                             std::optional<std::string_view> location)
    : base_path(without_trailing_slashes(base_path)),
      location(location ? std::optional<std::string>(*location) : std::nullopt) {
  paths.reserve(capacity);
}

std::string model_path_key(const CoverageModel& model, std::string_view template_text) {
  return path_key(
      model.base_path ? std::optional<std::string_view>(*model.base_path) : std::nullopt,
      template_text);
}

PathEntry& register_path(CoverageModel& model, std::string_view template_text) {
  std::string key = model_path_key(model, template_text);
  register_route(model.routing, key);
  return model.paths.entry_or_insert(key);
}

}  // namespace palomint::openapi
