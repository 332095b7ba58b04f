// The registry of schema resources a validator build may reach, and its builder: documents
// given by the caller, documents retrieved while it is built, and the embedded
// meta-schemas when a schema refers to one. A finished registry never fetches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "json/hash_tables.h"
#include "json/value.h"
#include "referencing/draft.h"
#include "referencing/error.h"
#include "referencing/records.h"
#include "referencing/retrieve.h"
#include "referencing/uri.h"
#include "referencing/vocabulary.h"

namespace palomint::referencing {

// A document waiting in a builder: its value owned, borrowed or shared, and for the two
// resource forms a draft of its own that overrides the builder's.
class PendingResource {
 public:
  enum class Form : std::uint8_t {
    OwnedValue,
    BorrowedValue,
    SharedValue,
    OwnedResource,
    BorrowedResource,
  };

  static PendingResource owned_value(json::Value value) {
    return PendingResource(Form::OwnedValue, std::move(value), nullptr, std::nullopt);
  }
  // The value must outlive every registry built from it.
  static PendingResource borrowed_value(const json::Value& value) {
    return PendingResource(Form::BorrowedValue, {}, &value, std::nullopt);
  }
  static PendingResource shared_value(json::Value value) {
    return PendingResource(Form::SharedValue, std::move(value), nullptr, std::nullopt);
  }
  static PendingResource owned_resource(json::Value value, Draft draft) {
    return PendingResource(Form::OwnedResource, std::move(value), nullptr, draft);
  }
  static PendingResource borrowed_resource(const json::Value& value, Draft draft) {
    return PendingResource(Form::BorrowedResource, {}, &value, draft);
  }

  Form form() const noexcept { return form_; }
  const json::Value& contents() const noexcept { return borrowed_ ? *borrowed_ : held_; }
  bool is_borrowed() const noexcept { return borrowed_ != nullptr; }
  // Only the resource forms carry one.
  std::optional<Draft> own_draft() const noexcept { return draft_; }

  // The stored form of the document, with the draft it is stored under.
  SharedStoredDocument into_stored(std::optional<Draft> builder_draft) &&;

 private:
  PendingResource(Form form, json::Value held, const json::Value* borrowed,
                  std::optional<Draft> draft)
      : form_(form), held_(std::move(held)), borrowed_(borrowed), draft_(draft) {}

  Form form_;
  json::Value held_;
  const json::Value* borrowed_;
  std::optional<Draft> draft_;
};

// The value a URI leads to and the draft of the resource holding it.
struct ResourceView {
  const json::Value* contents;  // never null
  Draft draft;
};

class RegistryBuilder;

class Registry {
 public:
  // Moving is only for handing a finished registry to its owner: no resolver may exist yet.
  Registry(Registry&&) noexcept = default;
  Registry& operator=(Registry&&) = delete;

  const ResourceMap& resources() const noexcept { return index_.resources; }
  const AnchorMap& anchors() const noexcept { return index_.anchors; }
  const UriSet& known_uris() const noexcept { return known_uris_; }
  const Registry* parent() const noexcept { return parent_; }
  // The one part that changes after preparation; safe from any thread.
  UriCache& uri_cache() const noexcept { return cache_; }

  // The resource stored under the URI text here, else in the parents.
  std::optional<ResourceView> resource_by_uri(std::string_view uri) const noexcept;
  // The anchor declared under the URI text here, else in the parents.
  const Anchor* anchor_entry(std::string_view uri, std::string_view name) const noexcept;
  // anchor_entry, then under the identifier of the resource stored at the URI; a miss is
  // NoSuchAnchor, or InvalidAnchor for a name holding '/'.
  [[nodiscard]] std::expected<const Anchor*, ReferencingError> anchor(std::string_view uri,
                                                                      std::string_view name) const;

  // The vocabularies in force for a schema; problems with a custom meta-schema fall back
  // to all eight known ones.
  VocabularySet find_vocabularies(Draft draft, const json::Value& schema) const;
  // find_vocabularies for the resource stored under the base, else for `contents`.
  VocabularySet find_vocabularies_for_base(const Uri& base, Draft draft,
                                           const json::Value& contents) const;

 private:
  friend class RegistryBuilder;
  Registry(RegistryIndex index, UriSet known_uris, const Registry* parent, UriCache cache)
      : index_(std::move(index)),
        known_uris_(std::move(known_uris)),
        parent_(parent),
        cache_(std::move(cache)) {}

  RegistryIndex index_;
  UriSet known_uris_;
  const Registry* parent_;
  mutable UriCache cache_;
};

// What a registry is to be made of. Consumed by register_schema_resource and prepare.
class RegistryBuilder {
 public:
  RegistryBuilder();
  RegistryBuilder(RegistryBuilder&&) noexcept = default;
  RegistryBuilder& operator=(RegistryBuilder&&) noexcept = default;

  // Adds the document under the URI text with every trailing '#' removed, replacing one
  // pending under the same URI. A text that does not parse discards the builder.
  [[nodiscard]] std::expected<RegistryBuilder, ReferencingError> with_resource(
      std::string_view uri, PendingResource resource) &&;

  void set_retriever(std::shared_ptr<const Retrieve> retriever) {
    retriever_ = std::move(retriever);
  }
  // The parent must outlive every registry built from this builder.
  void set_parent(const Registry* parent) noexcept { parent_ = parent; }
  void set_draft(std::optional<Draft> draft) noexcept { draft_ = draft; }
  // For documents the caller knows to hold no identifier, no anchor and no reference but
  // pointers into themselves: they are stored and resolved without being walked.
  void set_plain_documents(bool plain) noexcept { plain_documents_ = plain; }

  std::size_t pending_size() const noexcept { return pending_.size(); }
  // Owned values are dropped, shared ones released, borrowed ones left alone.
  void drop_pending_resources() noexcept { pending_.clear(); }

  // Stores, walks and retrieves everything the pending documents reach; on any failure
  // nothing built survives.
  [[nodiscard]] std::expected<Registry, ReferencingError> prepare() &&;

  using PendingMap = FlatHashMap<Uri, PendingResource, UriTextHash, UriTextEq>;

 private:
  PendingMap pending_;
  std::shared_ptr<const Retrieve> retriever_;
  const Registry* parent_ = nullptr;
  std::optional<Draft> draft_;
  bool plain_documents_ = false;
};

// Adds a borrowed document with its draft; the usual way to register a schema.
[[nodiscard]] std::expected<RegistryBuilder, ReferencingError> register_schema_resource(
    RegistryBuilder builder, std::string_view uri, const json::Value& contents, Draft draft);

}  // namespace palomint::referencing
