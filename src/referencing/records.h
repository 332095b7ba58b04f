// Records shared by the registry build, its keyword walk and the resolver: the small maps
// of resources and anchors, stored documents and paths into them, queue items, the
// references the walk notes, and the state of one build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/hash/hash.h"
#include "json/hash_tables.h"
#include "json/value.h"
#include "referencing/draft.h"
#include "referencing/uri.h"

namespace palomint::referencing {

// Keys of one hash table. The process-wide seed comes from abseil; `table` differs per
// table. Callers may rely only on equal texts hashing equal under the same keys.
struct HashKeys {
  std::uint64_t table = 0;
};

inline std::uint64_t hash_str_seeded(const HashKeys& keys, std::string_view text) noexcept {
  return absl::HashOf(keys.table, text);
}

// Hashing and equality of text keys (URIs by their text, anchor names as they are).
struct SeededTextHash {
  using is_transparent = void;
  HashKeys keys;
  template <typename T>
  std::size_t operator()(const T& key) const noexcept {
    return static_cast<std::size_t>(hash_str_seeded(keys, uri_key_text(key)));
  }
};

// A map keyed by text that holds up to two entries inline, scanned in insertion order,
// and moves to a hash table for good when a third distinct key arrives. Most resources
// have one or two identifiers and anchors.
template <typename K, typename V>
class SmallMap {
 public:
  // Inserts, or replaces the value of an entry with the same text (keeping its key).
  // True when the key was new.
  bool insert(K key, V value) {
    if (V* existing = find(uri_key_text(key))) {
      *existing = std::move(value);
      return false;
    }
    if (!hashed_ && inline_.size() < kInlineCapacity) {
      inline_.emplace_back(std::move(key), std::move(value));
      return true;
    }
    if (!hashed_) spill();
    hashed_->emplace(std::move(key), std::move(value));
    return true;
  }

  // The value under the key's text, inserting `make()` when there is none.
  template <typename Make>
  V& get_or_insert(const K& key, Make make) {
    if (V* existing = find(uri_key_text(key))) return *existing;
    insert(key, make());
    return *find(uri_key_text(key));
  }

  V* find(std::string_view text) noexcept {
    return const_cast<V*>(std::as_const(*this).find(text));
  }
  const V* find(std::string_view text) const noexcept {
    if (hashed_) {
      auto it = hashed_->find(text);
      return it == hashed_->end() ? nullptr : &it->second;
    }
    for (const auto& [key, value] : inline_) {
      if (uri_key_text(key) == text) return &value;
    }
    return nullptr;
  }

  std::size_t size() const noexcept { return hashed_ ? hashed_->size() : inline_.size(); }
  bool empty() const noexcept { return size() == 0; }
  bool is_inline() const noexcept { return !hashed_; }

  // Visits every entry; the order of the hash form is unspecified.
  template <typename F>
  void for_each(F&& f) const {
    if (hashed_) {
      for (const auto& [key, value] : *hashed_) f(key, value);
    } else {
      for (const auto& [key, value] : inline_) f(key, value);
    }
  }

 private:
  static constexpr std::size_t kInlineCapacity = 2;
  using Table = FlatHashMap<K, V, SeededTextHash, UriTextEq>;

  void spill() {
    SeededTextHash hash{HashKeys{reinterpret_cast<std::uintptr_t>(this)}};
    hashed_ = std::make_unique<Table>(kInlineCapacity + 1, hash);
    for (auto& [key, value] : inline_) hashed_->emplace(std::move(key), std::move(value));
    inline_.clear();
  }

  absl::InlinedVector<std::pair<K, V>, kInlineCapacity> inline_;
  std::unique_ptr<Table> hashed_;
};

// One step from a value to a child: an object member (Key) or an array element (Index).
struct PathSegment {
  std::variant<std::string, std::uint64_t> step;

  static PathSegment key(std::string_view name) { return {std::string(name)}; }
  static PathSegment index(std::uint64_t i) { return {i}; }
  bool is_key() const noexcept { return step.index() == 0; }
  bool operator==(const PathSegment&) const = default;
};

// The steps from a document root to a value.
using ResourcePath = std::vector<PathSegment>;

// The value the path leads to, or null when a step finds nothing.
const json::Value* follow_path(const json::Value& root, const ResourcePath& path) noexcept;

enum class ContentsForm : std::uint8_t { Borrowed, Owned, Shared };

// A document the registry stores, shared by the entries that point into it.
class StoredDocument {
 public:
  // Contents that outlive the registry (the caller's schema, the embedded meta-schemas).
  StoredDocument(const json::Value& borrowed, Draft draft) noexcept
      : form_(ContentsForm::Borrowed), borrowed_(&borrowed), draft_(draft) {}
  // Contents the document holds itself: a value it owns or one it shares with others.
  StoredDocument(ContentsForm form, json::Value held, Draft draft) noexcept
      : form_(form == ContentsForm::Shared ? form : ContentsForm::Owned),
        held_(std::move(held)),
        draft_(draft) {}

  const json::Value& contents() const noexcept {
    return form_ == ContentsForm::Borrowed ? *borrowed_ : held_;
  }
  ContentsForm form() const noexcept { return form_; }
  Draft draft() const noexcept { return draft_; }

 private:
  ContentsForm form_;
  const json::Value* borrowed_ = nullptr;
  json::Value held_;
  Draft draft_;
};

using SharedStoredDocument = std::shared_ptr<const StoredDocument>;

// Where a resource or an anchor's object lies: given directly (borrowed contents) or as a
// stored document and the path inside it (owned and shared contents).
struct ResourceEntry {
  struct Direct {
    const json::Value* contents;
  };
  struct ByPath {
    SharedStoredDocument document;
    ResourcePath path;
  };
  std::variant<Direct, ByPath> location;
  Draft draft;

  // Null only when a path no longer leads anywhere.
  const json::Value* contents() const noexcept;
};

enum class AnchorKind : std::uint8_t { Plain, Dynamic };

struct Anchor {
  std::string name;
  AnchorKind kind;
  ResourceEntry resource;  // the object that declares the anchor, and its draft
};

using ResourceMap = SmallMap<SharedUri, ResourceEntry>;
using AnchorNames = SmallMap<std::string, Anchor>;
using AnchorMap = SmallMap<SharedUri, AnchorNames>;

// The resources and anchors of a registry, by absolute URI.
struct RegistryIndex {
  ResourceMap resources;
  AnchorMap anchors;
};

// The documents of one build, by URI text.
using DocumentStore = FlatHashMap<SharedUri, SharedStoredDocument, UriTextHash, UriTextEq>;

// Stores the document under the URI's text and returns the record it replaced, if any.
std::optional<SharedStoredDocument> document_store_insert(DocumentStore& store, SharedUri uri,
                                                          SharedStoredDocument document);

struct QueuedResource {
  std::string pointer;  // empty for the whole document
  SharedUri base;
  SharedUri document_uri;
  Draft draft;
};

// A value a local reference points to, whose own references are collected later.
struct FragmentTarget {
  std::string pointer;  // the reference without its leading '#', not percent-decoded
  SharedUri document_uri;
  const json::Value* target;  // inside the stored document; never null
};

// A reference to another document, noted to be retrieved unless its URI becomes known.
struct ExternalReference {
  std::string reference;  // as written
  Uri resolved;           // fragment included
  bool from_schema;       // from "$schema" rather than "$ref"

  bool operator==(const ExternalReference&) const = default;
  template <typename H>
  friend H AbslHashValue(H state, const ExternalReference& r) {
    return H::combine(std::move(state), r.reference, r.resolved, r.from_schema);
  }
};

using ExternalReferenceSet = FlatHashSet<ExternalReference>;

// (value, base, draft) whose references were collected. Identity is the address of the
// value inside its document and of the shared URI object, which the key keeps alive so
// its address cannot be reused while the set stands.
class VisitedSubresources {
 public:
  // True when the key was already present.
  bool insert(const json::Value& value, const SharedUri& base, Draft draft);
  std::size_t size() const noexcept { return keys_.size(); }

 private:
  using Identity = std::tuple<const json::Value*, const void*, Draft>;
  FlatHashMap<Identity, SharedUri> keys_;
};

inline bool visited_subresource_insert(VisitedSubresources& set, const json::Value& value,
                                       const SharedUri& base, Draft draft) {
  return set.insert(value, base, draft);
}

// (base identity, reference text) of the local references already looked up.
class LocalReferencesSeen {
 public:
  // True when the pair is new (and now recorded).
  bool insert(const SharedUri& base, std::string_view reference);

 private:
  struct Entry {
    SharedUri base;  // kept alive so its identity stays unique
    std::string reference;
  };
  using View = std::pair<const void*, std::string_view>;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const View& v) const noexcept { return absl::HashOf(v.first, v.second); }
    std::size_t operator()(const Entry& e) const noexcept { return (*this)(view(e)); }
  };
  struct Eq {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return view(a) == view(b);
    }
  };
  static View view(const View& v) noexcept { return v; }
  static View view(const Entry& e) noexcept { return {e.base.identity(), e.reference}; }
  FlatHashSet<Entry, Hash, Eq> entries_;
};

// Everything one registry build fills and owns.
struct BuildState {
  RegistryIndex index;
  std::deque<QueuedResource> queue;
  std::vector<std::string> custom_meta_schemas;
  std::string buffer;
  std::vector<FragmentTarget> fragment_targets;
  ExternalReferenceSet external_references;
  VisitedSubresources visited_subresources;
  bool meta_schema_referenced = false;
};

}  // namespace palomint::referencing
