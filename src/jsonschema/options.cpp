#include "jsonschema/options.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "absl/hash/hash.h"
#include "json/text_map.h"
#include "jsonschema/content_keywords.h"
#include "jsonschema/unique_items.h"
#include "referencing/pointer.h"

namespace palomint::jsonschema {

namespace {

template <typename Map>
auto find_in(const Map& map, std::string_view name) -> const typename Map::mapped_type* {
  auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second;
}

std::size_t hash_text(std::string_view text) noexcept {
  return absl::HashOf(absl::string_view(text.data(), text.size()));
}

std::size_t combine(std::size_t seed, std::size_t value) noexcept {
  return absl::HashOf(seed, value);
}

}  // namespace

// The caller's tables first, then the built-in ones.
ContentMediaTypeCheck ValidationOptions::content_media_type_check(std::string_view name) const {
  const ContentMediaTypeCheck* check = find_in(media_types_, name);
  return check != nullptr ? *check : default_content_media_type(name);
}

ContentEncodingCheck ValidationOptions::content_encoding_check(std::string_view name) const {
  const ContentEncoding* encoding = find_in(encodings_, name);
  if (encoding == nullptr) encoding = default_content_encoding(name);
  return encoding != nullptr ? encoding->check : nullptr;
}

ContentEncodingConverter ValidationOptions::content_encoding_convert(std::string_view name) const {
  const ContentEncoding* encoding = find_in(encodings_, name);
  if (encoding == nullptr) encoding = default_content_encoding(name);
  return encoding != nullptr ? encoding->convert : nullptr;
}

const CustomKeywordFactory* ValidationOptions::keyword_factory(std::string_view name) const {
  if (keywords_.empty()) return nullptr;
  const auto* factory = find_in(keywords_, name);
  return factory != nullptr ? factory->get() : nullptr;
}

std::optional<NamedFormatChecker> ValidationOptions::format_checker(std::string_view name) const {
  auto found = formats_.find(name);
  if (found == formats_.end()) return std::nullopt;
  return NamedFormatChecker{found->first, found->second};
}

ValidationOptions& ValidationOptions::add_content_media_type(std::string name,
                                                             ContentMediaTypeCheck check) {
  media_types_.insert_or_assign(std::move(name), check);
  return *this;
}

ValidationOptions& ValidationOptions::add_content_encoding(std::string name,
                                                           ContentEncoding encoding) {
  encodings_.insert_or_assign(std::move(name), encoding);
  return *this;
}

ValidationOptions& ValidationOptions::add_keyword(
    std::string name, std::shared_ptr<const CustomKeywordFactory> factory) {
  keywords_.insert_or_assign(std::move(name), std::move(factory));
  return *this;
}

ValidationOptions& ValidationOptions::add_format(std::string name,
                                                 std::shared_ptr<const FormatChecker> checker) {
  formats_.insert_or_assign(std::move(name), std::move(checker));
  return *this;
}

bool scope_eq(const referencing::DynamicScope& a, const referencing::DynamicScope& b) noexcept {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (!(*left == *right)) return false;
  }
  return left == a.end() && right == b.end();
}

std::size_t hash_scope(std::size_t seed, const referencing::DynamicScope& scope) noexcept {
  for (const referencing::SharedUri& uri : scope) seed = combine(seed, hash_text(uri.text()));
  return seed;
}

bool node_cache_key_eq(const NodeKey& a, const NodeKey& b) noexcept {
  return a.base == b.base && a.location == b.location && scope_eq(a.scope, b.scope);
}

std::size_t CacheKeyHash::operator()(const NodeKey& key) const noexcept {
  std::size_t seed = combine(hash_text(key.base.text()), hash_text(key.location.as_str()));
  return hash_scope(seed, key.scope);
}

// The schema value all but singles the entry out, so the texts are left unread: only their
// lengths tell apart one value compiled at several places.
std::size_t CacheKeyHash::operator()(const CompiledNodeKey& key) const noexcept {
  std::size_t scope_length = 0;
  for (auto at = key.node.scope.begin(); at != key.node.scope.end(); ++at) ++scope_length;
  return absl::HashOf(key.schema, key.node.location.size(), key.node.base.text().size(),
                      scope_length);
}

std::size_t CacheKeyHash::operator()(const TargetKey& key) const noexcept {
  return combine(hash_text(key.uri.text()), key.recursive ? 1 : 0);
}

namespace {

// What a root without an identifier answers for itself: its anchors, each with whether it is
// dynamic and the object declaring it, and whether it carries "$recursiveAnchor": true.
struct RootAnchors {
  std::vector<std::tuple<std::string, bool, json::Value>> anchors;  // by name
  bool recursive = false;

  bool empty() const noexcept { return anchors.empty() && !recursive; }
  bool same_as(const RootAnchors& other) const noexcept {
    return recursive == other.recursive &&
           std::ranges::equal(anchors, other.anchors, [](const auto& a, const auto& b) {
             return std::get<0>(a) == std::get<0>(b) && std::get<1>(a) == std::get<1>(b) &&
                    std::get<2>(a).same_node(std::get<2>(b));
           });
  }
};

RootAnchors root_anchors(const referencing::Registry& registry, const json::Value& root,
                         referencing::Draft draft) {
  RootAnchors answers;
  if (const referencing::AnchorNames* names =
          registry.anchors().empty() ? nullptr
                                     : registry.anchors().find(referencing::kDefaultBaseUri)) {
    names->for_each([&](const std::string& name, const referencing::Anchor& anchor) {
      const json::Value* object = anchor.resource.contents();
      answers.anchors.emplace_back(name, anchor.kind == referencing::AnchorKind::Dynamic,
                                   object != nullptr ? *object : json::Value());
    });
    std::ranges::sort(answers.anchors, {},
                      [](const auto& entry) -> const std::string& { return std::get<0>(entry); });
  }
  // Drafts before 2019-09 know no recursive reference that could read it.
  const json::Value* flag = draft >= referencing::Draft::Draft201909 && root.is_object()
                                ? root.find("$recursiveAnchor")
                                : nullptr;
  answers.recursive = flag != nullptr && flag->is_bool() && flag->as_bool();
  return answers;
}

// Contents held under a URI, with the draft they are read under.
struct HeldContents {
  json::Value contents;
  referencing::Draft draft;
};

// The contents a URI is held with, by its place among all those held under it: 0 for the
// first. The very same value is found without comparing it.
std::size_t variant_of(std::vector<HeldContents>& held, const json::Value& contents,
                       referencing::Draft draft) {
  for (std::size_t at = 0; at < held.size(); ++at) {
    if (held[at].draft == draft && held[at].contents.same_node(contents)) return at;
  }
  for (std::size_t at = 0; at < held.size(); ++at) {
    if (held[at].draft == draft && values_equal_exactly(held[at].contents, contents)) return at;
  }
  held.push_back(HeldContents{contents, draft});
  return held.size() - 1;
}

}  // namespace

struct CompileCaches::Editions {
  // Every contents held under each identifier, those held first first.
  json::TextMap<std::vector<HeldContents>> contents;
  // Every root's answers that declare something, each with the root holding them.
  std::vector<std::pair<RootAnchors, json::Value>> roots;
  // Caches for each set of other contents: the variant of each URI held with other contents
  // than the first, by URI text; a root's as the default base's.
  std::map<std::vector<std::pair<std::string, std::size_t>>, std::unique_ptr<CompileCaches>> others;
  // Where the last build held contents first, and the caches it used.
  std::vector<std::string> first_held;
  bool root_first_held = false;
  CompileCaches* last = nullptr;
};

CompileCaches::CompileCaches() = default;
CompileCaches::~CompileCaches() = default;

CompileCaches& CompileCaches::edition_for(const referencing::Registry& registry,
                                          std::vector<std::string>* clashes) {
  ++editions_begun_;
  if (!editions_) editions_ = std::make_unique<Editions>();
  Editions& editions = *editions_;
  editions.first_held.clear();
  editions.root_first_held = false;
  std::vector<std::pair<std::string, std::size_t>> others;
  registry.resources().for_each(
      [&](const referencing::SharedUri& uri, const referencing::ResourceEntry& entry) {
        const json::Value* contents = entry.contents();
        if (contents == nullptr) return;
        const std::string_view text = uri.text();
        if (text == referencing::kDefaultBaseUri) {
          // Its pointers lead to the values the builds share; only its anchors are its own.
          RootAnchors answers = root_anchors(registry, *contents, entry.draft);
          if (answers.empty()) return;
          std::size_t at = 0;
          while (at < editions.roots.size() && !editions.roots[at].first.same_as(answers)) ++at;
          if (at == editions.roots.size()) {
            editions.roots.emplace_back(std::move(answers), *contents);
            editions.root_first_held = true;
          }
          others.emplace_back(text, at + 1);
          return;
        }
        auto held = editions.contents.try_emplace(std::string(text)).first;
        const std::size_t known = held->second.size();
        const std::size_t variant = variant_of(held->second, *contents, entry.draft);
        if (held->second.size() != known) editions.first_held.emplace_back(text);
        if (variant == 0) return;
        others.emplace_back(text, variant);
        if (clashes != nullptr) clashes->emplace_back(text);
      });
  if (others.empty()) {
    editions.last = this;
    return *this;
  }
  std::ranges::sort(others);
  if (clashes != nullptr) std::ranges::sort(*clashes);
  std::unique_ptr<CompileCaches>& own = editions.others[std::move(others)];
  if (!own) own = std::make_unique<CompileCaches>();
  editions.last = own.get();
  return *own;
}

void CompileCaches::drop_first_held() {
  if (!editions_) return;
  Editions& editions = *editions_;
  for (const std::string& uri : editions.first_held) {
    auto held = editions.contents.find(uri);
    if (held == editions.contents.end()) continue;
    held->second.pop_back();
    if (held->second.empty()) editions.contents.erase(held);
  }
  editions.first_held.clear();
  if (editions.root_first_held) editions.roots.pop_back();
  editions.root_first_held = false;
}

std::size_t CompileCaches::target_count() const {
  std::size_t count = 0;
  for (const auto& [key, variants] : *targets.borrow()) count += variants.size();
  return count;
}

CompileContext CompileContext::at_keyword(std::string_view keyword) const {
  CompileContext child = *this;
  child.location = location.join(keyword);
  return child;
}

CompileContext CompileContext::at_index(std::uint64_t index) const {
  CompileContext child = *this;
  child.location = location.join_index(index);
  return child;
}

std::optional<referencing::SharedUri> absolute_location_uri(const referencing::SharedUri& base,
                                                            BorrowCell<std::string>& scratch,
                                                            const Location& location) {
  if (base->scheme() == "json-schema") return std::nullopt;
  auto buffer = scratch.borrow_mut();
  buffer->clear();
  referencing::percent_encode_fragment(location.as_str(), *buffer);
  return referencing::SharedUri(base->with_fragment(*buffer));
}

void CompileCaches::begin_build() noexcept {
  ++build;
  reused_earlier = false;
  finished = 0;
  reused_open_record = nullptr;
  reused_open_reference = false;
  reused_open_several = false;
  weakly_held_mark = weakly_held->size();
  records_mark = records.size();
  root_step = WalkStep{nullptr, 0, false};
  every_read = nullptr;
  pending_checks.clear();
  pending_mismatch = false;
}

void CompileCaches::end_build(bool failed) {
  build_nodes.borrow_mut()->clear();
  if (failed) {
    {
      auto cached = nodes.borrow_mut();
      for (const CompiledNodeKey& key : open_nodes) cached->erase(key);
    }
    drop_targets([this](const CachedNode& cached) {
      return cached.build == build && !cached.self_contained;
    });
    // Only the entries taken back could reach what the build held weakly, or its records.
    weakly_held->resize(weakly_held_mark);
    records.resize(records_mark);
  }
  open_nodes.clear();
  steps.clear();
}

void CompileCaches::forget_build() {
  CompileCaches& used = editions_ && editions_->last != nullptr ? *editions_->last : *this;
  used.forget_own_build();
  drop_first_held();
}

void CompileCaches::forget_own_build() {
  const auto made_now = [this](const auto& entry) { return entry.second.build == build; };
  nodes.borrow_mut()->erase_if(made_now);
  drop_targets([this](const CachedNode& cached) { return cached.build == build; });
}

void CompileCaches::hold_weakly_referred(std::shared_ptr<const void> referred) {
  if (weakly_held->size() > weakly_held_mark && weakly_held->back() == referred) return;
  weakly_held->push_back(std::move(referred));
}

bool CompileCaches::take(const CachedNode& cached, bool reference) {
  if (!cached.self_contained) {
    ++weak_links;
    if (cached.build != build) {
      if (!reused_open()) {
        reused_open_record = cached.record;
        reused_open_reference = reference;
      } else if (cached.record != reused_open_record || reference != reused_open_reference) {
        reused_open_several = true;
      }
    }
  }
  if (cached.build != build) reused_earlier = true;
  add_reads(cached.reads);
  if (compiling.size() + cached.height > kMaxSchemaDepth) return false;
  report_height(cached.height);
  add_step(WalkStep{cached.record, cached.height, reference, cached.build != build});
  return true;
}

void CompileCaches::add_reads(const SharedScopeReads& reads) {
  if (reading.empty()) return;
  ReadFrame& frame = reading.back();
  for (const ScopeReads* at = reads.get(); at != nullptr;) {
    for (const std::string& name : at->names) {
      auto place = std::ranges::lower_bound(frame.names, name);
      if (place == frame.names.end() || *place != name) frame.names.insert(place, name);
    }
    frame.recursive = frame.recursive || at->recursive;
    const PendingReads* pending = at->pending.get();
    if (pending == nullptr) break;
    if (!pending->known) {
      reach_pending(*pending);
      break;
    }
    at = pending->reads.get();
  }
}

void CompileCaches::reach_pending(const PendingReads& pending) noexcept {
  if (reading.empty()) return;
  reading.back().outermost = std::min(reading.back().outermost, pending.open_at);
}

SharedScopeReads CompileCaches::end_reads(const SharedScopeReads& own, const PendingReads* target) {
  add_reads(own);
  ReadFrame frame = std::move(reading.back());
  reading.pop_back();
  // Reaching the target itself, or a place no longer under way, reaches nothing further out.
  if ((target != nullptr && frame.outermost >= target->open_at) ||
      frame.outermost >= open_reads.size()) {
    frame.outermost = SIZE_MAX;
  }
  const bool reaches = frame.outermost != SIZE_MAX;
  if (frame.names.empty() && !frame.recursive) {
    if (!reaches) return nullptr;
    OpenReads& open = open_reads[frame.outermost];
    if (open.reaching == nullptr) {
      open.reaching = std::make_shared<const ScopeReads>(ScopeReads{{}, false, open.pending});
    }
    return open.reaching;
  }
  return std::make_shared<const ScopeReads>(
      ScopeReads{std::move(frame.names), frame.recursive,
                 reaches ? open_reads[frame.outermost].pending : nullptr});
}

void CompileCaches::add_step(const WalkStep& step) {
  if (compiling.empty()) {
    root_step = step;
  } else {
    steps.push_back(step);
  }
}

namespace {

constexpr std::optional<std::uint32_t> kPastBound = std::nullopt;
constexpr std::uint16_t kPastBoundHeight = kMaxSchemaDepth + 1;

// One walk of a compile alone. With `taken`, the walk is over the records of a build that
// took that node of an earlier build only: the node is taken at its first height, and any
// other node of an earlier build is noted in `other`, as this walk cannot tell it.
struct AloneWalk {
  std::uint32_t walk;
  std::uint32_t& walks;
  const WalkRecord* taken = nullptr;
  bool taken_reference = false;
  bool other = false;

  // The height `step` has for a compile alone that meets it at `depth` nested nodes, none
  // when that compile would pass the bound there. Mirrors compile_schema_node: a node met
  // again is taken at the height it finished with, a target under way is left, anything
  // else compiled.
  std::optional<std::uint32_t> height(const WalkStep& step, std::size_t depth) {
    const WalkRecord* record = step.record;
    if (taken != nullptr && record != nullptr && step.earlier) {
      return first_height(step, depth);
    }
    if (record == nullptr || (record->walk == walk && !record->open)) {
      const std::uint32_t height = record == nullptr ? step.height : record->height;
      if (depth + height > kMaxSchemaDepth) return kPastBound;
      return height;
    }
    // A node under way is met again through a reference to its target; met otherwise, it is
    // compiled once more inside itself.
    if (record->walk == walk && record->open_by_reference && step.reference) return 0;
    if (depth >= kMaxSchemaDepth) return kPastBound;
    record->walk = walk;
    record->open = true;
    record->open_by_reference = step.reference;
    std::uint32_t tallest = 0;
    for (const WalkStep& inner : record->steps) {
      const std::optional<std::uint32_t> height = this->height(inner, depth + 1);
      if (!height) return kPastBound;
      tallest = std::max(tallest, *height);
    }
    record->open = false;
    record->height = tallest + 1;
    return record->height;
  }

  // Met first, the node's records are walked as no walk touched them yet; met again, it has
  // finished with that height.
  std::optional<std::uint32_t> first_height(const WalkStep& step, std::size_t depth) {
    if (step.record != taken || step.reference != taken_reference) {
      other = true;
      return 0;
    }
    std::uint16_t& first = step.record->first_height[step.reference ? 1 : 0];
    if (first == 0) {
      AloneWalk alone{++walks, walks};
      const std::optional<std::uint32_t> height = alone.height(step, 0);
      first = height ? static_cast<std::uint16_t>(*height) : kPastBoundHeight;
    }
    if (depth + first > kMaxSchemaDepth) return kPastBound;
    return first;
  }
};

}  // namespace

bool CompileCaches::alone_exceeds_bound() {
  if (reused_open() && !reused_open_several) {
    AloneWalk walk{++walks, walks, reused_open_record, reused_open_reference};
    const bool exceeds = !walk.height(root_step, 0);
    if (!walk.other) return exceeds;
  }
  AloneWalk walk{++walks, walks};
  return !walk.height(root_step, 0);
}

}  // namespace palomint::jsonschema
