// Lookups over a finished registry: references, anchors, dynamic anchors and
// "$recursiveRef" become a value, the resolver to compile it under, and its draft.
#pragma once

#include <cstddef>
#include <expected>
#include <iterator>
#include <memory>
#include <string_view>

#include "json/value.h"
#include "referencing/draft.h"
#include "referencing/error.h"
#include "referencing/registry.h"
#include "referencing/uri.h"

namespace palomint::referencing {

// The bases a lookup passed through, newest first. Immutable; pushing shares the rest of
// the list, so copies cost a reference count.
class DynamicScope {
  struct Node;

 public:
  DynamicScope() = default;

  DynamicScope push(SharedUri uri) const;
  bool empty() const noexcept { return head_ == nullptr; }
  const SharedUri* front() const noexcept;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SharedUri;
    using difference_type = std::ptrdiff_t;
    using pointer = const SharedUri*;
    using reference = const SharedUri&;

    iterator() = default;
    reference operator*() const noexcept;
    pointer operator->() const noexcept { return &**this; }
    iterator& operator++() noexcept;
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    friend class DynamicScope;
    explicit iterator(const Node* node) : node_(node) {}
    const Node* node_ = nullptr;
  };
  iterator begin() const noexcept { return iterator(head_.get()); }
  iterator end() const noexcept { return iterator(); }

 private:
  explicit DynamicScope(std::shared_ptr<Node> head) : head_(std::move(head)) {}
  std::shared_ptr<Node> head_;
};

struct Resolved;

// The lookup context of one place in a schema: the registry, the base URI relative
// references resolve against, and the dynamic scope. Never fetches anything.
class Resolver {
 public:
  // The registry must outlive the resolver and everything resolved through it.
  Resolver(const Registry& registry, SharedUri base)
      : registry_(&registry), base_(std::move(base)) {}
  Resolver(const Registry&& registry, SharedUri base) = delete;

  const Registry& registry() const noexcept { return *registry_; }
  const SharedUri& base_uri() const noexcept { return base_; }
  const DynamicScope& dynamic_scope() const noexcept { return scope_; }

  [[nodiscard]] std::expected<Resolved, ReferencingError> lookup(std::string_view reference) const;
  // The target of "$recursiveRef": "#", or the outermost "$recursiveAnchor" resource of the
  // dynamic scope when "#" has "$recursiveAnchor": true.
  [[nodiscard]] std::expected<Resolved, ReferencingError> lookup_recursive_ref() const;

  // A resolver for the target, with this base entering the dynamic scope.
  Resolver evolve(const SharedUri& target) const;
  // A resolver whose base is the value's identifier, if it has one.
  [[nodiscard]] std::expected<Resolver, ReferencingError> in_subresource(const json::Value& value,
                                                                         Draft draft) const;

 private:
  Resolver(const Registry* registry, SharedUri base, DynamicScope scope)
      : registry_(registry), base_(std::move(base)), scope_(std::move(scope)) {}

  [[nodiscard]] std::expected<Resolved, ReferencingError> walk_pointer(
      const SharedUri& target, const ResourceView& resource, std::string_view pointer) const;
  [[nodiscard]] std::expected<Resolved, ReferencingError> find_anchor(const SharedUri& target,
                                                                      std::string_view name) const;

  const Registry* registry_;
  SharedUri base_;
  DynamicScope scope_;
};

struct Resolved {
  const json::Value* contents;  // inside a document of the registry; never null
  Resolver resolver;            // to compile the contents under
  Draft draft;
};

}  // namespace palomint::referencing
