/*
 * Builds the registry index from the queued resources, then collects the references inside the
 * values that local pointers target. process_queued_resources takes each queued item, finds its
 * stored document and pointer target, and walks it with walk_subresources_fully for borrowed
 * contents or with PathWalk otherwise, so that entries refer to the document and a path.
 * resolve_fragment_targets drains state.fragment_targets in rounds, rebuilds the base in force
 * above each target, and hands it to collect_references, which uses an explicit stack. Both walks
 * share state.visited_subresources, so a value reached again with the same base and draft records
 * no references a second time.
 */
#include "referencing/build_steps.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "referencing/anchors.h"
#include "referencing/pointer.h"
#include "referencing/subresources.h"
#include "referencing/vocabulary.h"

namespace palomint::referencing {

namespace {

using Result = std::expected<void, ReferencingError>;

// Only an object can change the draft; any other child keeps the parent's draft without a call to
// draft_for_value.
Draft child_draft(const json::Value& child, Draft current) {
  return child.is_object() ? draft_for_value(current, child) : current;
}

// One step of the path from the value a walk started at, kept on the walk's stack.
struct PathLink {
  // Null at the value the walk started from. Links live in the recursive walk's stack frames, so a
  // path can only be built from them while those frames are live.
  const PathLink* parent;
  std::string_view key;
  // Meaningful only when is_index is set; otherwise key names the step.
  std::uint64_t index;
  bool is_index;
};

// A subschema too deep to walk by recursion, walked later from depth 0.
struct DeferredSubresource {
  // Already built in full, because the PathLinks it came from are gone once the deferring frame
  // returns.
  ResourcePath path;
  SharedUri base;
  const json::Value* value;
  Draft draft;
};

// The walk of one queued value of an owned or shared document. Resources and anchors are
// indexed as the stored document and the path to the value, never as a plain reference.
class PathWalk {
 public:
  // document_ and known_uris_ are held by reference, so both must outlive the walk. The scope's
  // root is the document's contents.
  PathWalk(BuildState& state, const SharedStoredDocument& document, UriSet& known_uris,
           UriCache& cache, LocalReferencesSeen& seen, const SharedUri& document_uri)
      : scope_{state, cache, seen, document->contents(), document_uri},
        document_(document),
        known_uris_(known_uris) {}

  // The start value is walked by recursion down to kMaxWalkDepth. Deferred subresources are then
  // taken last-in first-out, and each restarts at depth 0 with its full path and no link, so it
  // may defer children of its own. The first error ends the run and leaves the rest unwalked.
  Result run(const SharedUri& base, const json::Value& value, Draft draft, bool is_root,
             ResourcePath parent_path) {
    if (auto ok = walk(base, value, draft, is_root, parent_path, nullptr, 0); !ok) return ok;
    while (!deferred_.empty()) {
      DeferredSubresource next = std::move(deferred_.back());
      deferred_.pop_back();
      if (auto ok = walk(next.base, *next.value, next.draft, false, next.path, nullptr, 0); !ok) {
        return ok;
      }
    }
    return {};
  }

 private:
  // Links point from child to parent, so they are gathered and then appended in reverse. For
  // example, parent path P with the links "properties" then "a" gives P followed by "properties",
  // "a".
  static ResourcePath path_of(const ResourcePath& parent_path, const PathLink* link) {
    std::vector<const PathLink*> links;
    for (; link != nullptr; link = link->parent) links.push_back(link);
    ResourcePath path = parent_path;
    path.reserve(path.size() + links.size());
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      path.push_back((*it)->is_index ? PathSegment::index((*it)->index)
                                     : PathSegment::key((*it)->key));
    }
    return path;
  }

  Result walk(const SharedUri& base, const json::Value& value, Draft draft, bool is_root,
              const ResourcePath& parent_path, const PathLink* link, int depth) {
    if (!value.is_object()) return {};
    BuildState& state = scope_.state;
    const IdentityKeywords ids = scan_identity_keywords(value, draft);

    std::optional<SharedUri> own_base;
    // An identifier is indexed when it moves the base or the value has an anchor. `changed` is
    // passed as as_resource, so an identifier that only restates the base indexes the anchors
    // without making the value a resource.
    if (ids.id) {
      auto resolved = resolve_id_against_base(base, *ids.id, known_uris_, scope_.cache);
      if (!resolved) return std::unexpected(std::move(resolved.error()));
      // The document itself was indexed when it was stored.
      const bool index_it = (resolved->changed || ids.has_anchor) &&
                            (!is_root || resolved->uri.text() != scope_.document_uri.text());
      if (index_it) {
        index_path_resource(state.index, resolved->uri, document_, path_of(parent_path, link),
                            draft, resolved->changed, value);
      }
      own_base = std::move(resolved->uri);
    } else if (!is_root && ids.has_anchor) {
      index_path_resource(state.index, base, document_, path_of(parent_path, link), draft, false,
                          value);
    }
    const SharedUri& current = own_base ? *own_base : base;

    // References are noted only the first time this value is met with this base and draft, but its
    // subresources are still walked either way.
    const bool seen = visited_subresource_insert(state.visited_subresources, value, current, draft);
    if (!seen && (ids.ref || ids.schema)) {
      if (auto ok = record_object_references(scope_, current, ids.ref, ids.schema); !ok) return ok;
    }

    Result result;
    for_each_subresource(draft, value, [&](const SubresourceChild& child) {
      const Draft draft_of_child = child_draft(child.value, draft);
      // Every child path gets the keyword segment. Array elements add their index, and map entries
      // add the member name. For example, the second entry of "allOf" becomes "allOf", 1, while a
      // Single keyword such as "not" stays at the keyword alone.
      PathLink keyword{link, child.keyword, 0, false};
      PathLink inner{&keyword, child.name, child.index,
                     child.kind == SubresourceKind::ArrayElements};
      const PathLink* child_link = child.kind == SubresourceKind::Single ? &keyword : &inner;
      // Within the depth limit the child is walked at once. Deeper children have their path built
      // now and are queued, since child_link dies with this frame. The callback returns false once
      // a child's walk fails, and result carries that error out.
      if (depth + 1 <= kMaxWalkDepth) {
        result =
            walk(current, child.value, draft_of_child, false, parent_path, child_link, depth + 1);
        return result.has_value();
      }
      deferred_.push_back(DeferredSubresource{path_of(parent_path, child_link), current,
                                              &child.value, draft_of_child});
      return true;
    });
    return result;
  }

  ReferenceScope scope_;
  const SharedStoredDocument& document_;
  UriSet& known_uris_;
  std::vector<DeferredSubresource> deferred_;
};

// The base an identifier gives: one trailing '#' dropped, resolved against the base.
// Identifiers that are only a fragment leave the base as it is.
[[nodiscard]] std::expected<SharedUri, ReferencingError> base_after_id(
    const SharedUri& base, std::optional<std::string_view> id, UriCache& cache) {
  if (!id || id->starts_with('#')) return base;
  std::string_view text = *id;
  if (text.ends_with('#')) text.remove_suffix(1);
  return cache.resolve_unlocked(*base, text);
}

SubresourceKind collected_kind(Draft draft, std::string_view name, const json::Value& value) {
  // Reference collection has never descended into 2019-09 "dependencies".
  if (draft == Draft::Draft201909 && name == "dependencies") return SubresourceKind::NotSubresource;
  return subresources_of_keyword(draft, name, value);
}

// The references below a fragment target, with an explicit work list so that depth is no
// concern; children are taken in the order the recursive walk would visit them.
[[nodiscard]] Result collect_references(const SharedUri& base, const json::Value& root,
                                        const json::Value& value, Draft draft,
                                        const SharedUri& document_uri, BuildState& state,
                                        UriCache& cache, LocalReferencesSeen& seen) {
  struct Item {
    SharedUri base;
    const json::Value* value;
    Draft draft;
  };
  ReferenceScope scope{state, cache, seen, root, document_uri};
  // Children are pushed in reverse, so the first child is popped first and the order matches a
  // recursive preorder walk.
  std::vector<Item> stack{Item{base, &value, draft}};
  std::vector<Item> children;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const json::Value& current = *item.value;
    // The item's own identifier, as draft_id_of reads it for the item's draft, is applied to its
    // inherited base before anything is recorded.
    auto own_base = base_after_id(item.base, draft_id_of(item.draft, current), cache);
    if (!own_base) return std::unexpected(std::move(own_base.error()));
    // The visited check runs before the object check, so non-objects are marked too. A value
    // already seen with this base and draft is skipped together with its children, unlike in
    // PathWalk, which still descends.
    if (visited_subresource_insert(state.visited_subresources, current, *own_base, item.draft)) {
      continue;
    }
    if (!current.is_object()) continue;
    // Under a "urn" base no references are recorded, but children are still collected.
    if ((*own_base)->scheme() != "urn") {
      const json::Value* ref = current.find("$ref");
      const json::Value* schema = current.find("$schema");
      // A "$ref" or "$schema" that is absent or not a string counts as absent.
      auto text = [](const json::Value* v) -> std::optional<std::string_view> {
        if (v == nullptr || !v->is_string()) return std::nullopt;
        return v->as_string();
      };
      if (auto ok = record_object_references(scope, *own_base, text(ref), text(schema)); !ok) {
        return ok;
      }
    }
    // The buffer is reused across items and holds only the current item's children before they go
    // onto the stack.
    children.clear();
    for (const json::Member& member : current.members()) {
      const SubresourceKind kind = collected_kind(item.draft, member.name(), member.value);
      auto add = [&](const json::Value& child) {
        children.push_back(Item{*own_base, &child, child_draft(child, item.draft)});
      };
      switch (kind) {
        case SubresourceKind::Single:
          add(member.value);
          break;
        case SubresourceKind::ArrayElements:
          for (const json::Value& element : member.value.items()) add(element);
          break;
        case SubresourceKind::MapValues:
        case SubresourceKind::MapObjectValues:
          for (const json::Member& inner : member.value.members()) {
            // MapValues keeps every member value; MapObjectValues keeps only the members whose
            // values are objects.
            if (kind == SubresourceKind::MapValues || inner.value.is_object()) add(inner.value);
          }
          break;
        case SubresourceKind::NotSubresource:
          break;
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return {};
}

// Accepts only canonical decimals: "0" and "12" pass, while "", "01", "-1" and "1a" fail. Digit
// strings too large for 64 bits fail in from_chars and so become keys.
bool parse_path_index(std::string_view token, std::uint64_t& index) {
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  return ec == std::errc() && end == token.data() + token.size();
}

// The value one settled segment leads to from `value`, or null.
const json::Value* step(const json::Value& value, const PathSegment& segment) {
  // Key steps look up a member and index steps are bounds-checked against the array. Callers make
  // sure the segment kind fits the value.
  if (const auto* name = std::get_if<std::string>(&segment.step)) return value.find(*name);
  const std::uint64_t index = std::get<std::uint64_t>(segment.step);
  return index < value.items().size() ? value.at(static_cast<std::size_t>(index)) : nullptr;
}

}  // namespace

// The empty pointer is the whole document, an empty path. Tokens are unescaped through a scratch
// buffer, and each is stored into its segment before the buffer is reused. For example, "/a/0"
// gives key "a" then index 0, "/" gives one empty key, and "/a/" gives "a" then "".
std::optional<ResourcePath> parse_pointer_path(std::string_view pointer) {
  ResourcePath path;
  if (pointer.empty()) return path;
  if (pointer[0] != '/') return std::nullopt;
  std::string scratch;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = pointer.find('/', start);
    const std::string_view raw = slash == std::string_view::npos
                                     ? pointer.substr(start)
                                     : pointer.substr(start, slash - start);
    const std::string_view token = unescape_pointer_segment(raw, scratch);
    std::uint64_t index = 0;
    path.push_back(parse_path_index(token, index) ? PathSegment::index(index)
                                                  : PathSegment::key(token));
    if (slash == std::string_view::npos) return path;
    start = slash + 1;
  }
}

// Over an object, an index segment is turned back into a key of the same digits: "/responses/200"
// gives key "200". Because parse_path_index rejects leading zeros, to_string gives back the exact
// token. A key over an array, an index past the end or a missing member yields none.
std::optional<ResourcePath> settle_pointer_path(const json::Value& root, std::string_view pointer) {
  std::optional<ResourcePath> path = parse_pointer_path(pointer);
  if (!path) return std::nullopt;
  const json::Value* current = &root;
  for (PathSegment& segment : *path) {
    // Digits name a member of an object ("/responses/200"), an element only of an array.
    if (!segment.is_key() && current->is_object()) {
      segment = PathSegment::key(std::to_string(std::get<std::uint64_t>(segment.step)));
    }
    const bool fits = segment.is_key() ? current->is_object() : current->is_array();
    current = fits ? step(*current, segment) : nullptr;
    if (current == nullptr) return std::nullopt;
  }
  return path;
}

// With an empty store no item can be found, so the queue is simply cleared. An item whose document
// is not stored, or whose pointer leads nowhere, is dropped silently. Each item gets a fresh
// LocalReferencesSeen, and only an empty pointer counts as the document root. If the pointer
// cannot be settled into a path, the walk starts from an empty parent path.
std::expected<void, ReferencingError> process_queued_resources(BuildState& state,
                                                               const DocumentStore& store,
                                                               UriSet& known_uris,
                                                               UriCache& cache) {
  if (store.empty()) {
    state.queue.clear();
    return {};
  }
  while (!state.queue.empty()) {
    const QueuedResource item = std::move(state.queue.front());
    state.queue.pop_front();
    auto found = store.find(item.document_uri.text());
    if (found == store.end()) continue;
    const SharedStoredDocument& document = found->second;
    const json::Value& root = document->contents();
    const json::Value* target = pointer_lookup(root, item.pointer);
    if (target == nullptr) continue;
    const bool is_root = item.pointer.empty();

    LocalReferencesSeen seen;
    Result result;
    if (document->form() == ContentsForm::Borrowed) {
      std::vector<DeferredWalk> deferred;
      WalkContext context{ReferenceScope{state, cache, seen, root, item.document_uri}, known_uris,
                          deferred};
      result = walk_subresources_fully(context, item.base, *target, item.draft, is_root);
    } else {
      ResourcePath parent_path = settle_pointer_path(root, item.pointer).value_or(ResourcePath());
      PathWalk walk(state, document, known_uris, cache, seen, item.document_uri);
      result = walk.run(item.base, *target, item.draft, is_root, std::move(parent_path));
    }
    if (!result) return result;
  }
  return {};
}

// Each round moves the list out and clears it, so targets that collect_references adds during a
// round make up the next round. The loop ends when a round adds none. `seen` is shared by every
// round.
std::expected<void, ReferencingError> resolve_fragment_targets(BuildState& state,
                                                               const DocumentStore& store,
                                                               UriCache& cache,
                                                               LocalReferencesSeen& seen) {
  while (!state.fragment_targets.empty()) {
    std::vector<FragmentTarget> targets = std::move(state.fragment_targets);
    state.fragment_targets.clear();
    for (const FragmentTarget& item : targets) {
      auto found = store.find(item.document_uri.text());
      if (found == store.end()) continue;
      const json::Value& root = found->second->contents();
      Draft draft = found->second->draft();
      std::optional<ResourcePath> path = settle_pointer_path(root, item.pointer);
      if (!path) continue;

      // The base in force around the target: the identifiers of the values above it. The
      // target's own identifier is applied once, by collect_references.
      SharedUri base = item.document_uri;
      const json::Value* current = &root;
      for (const PathSegment& segment : *path) {
        auto own = base_after_id(base, draft_id_of(draft, *current), cache);
        if (!own) return std::unexpected(std::move(own.error()));
        base = std::move(*own);
        current = step(*current, segment);
        if (current == nullptr) break;
        draft = child_draft(*current, draft);
      }
      if (current == nullptr) continue;
      if (auto ok = collect_references(base, root, *current, draft, item.document_uri, state, cache,
                                       seen);
          !ok) {
        return ok;
      }
    }
  }
  return {};
}

}  // namespace palomint::referencing
