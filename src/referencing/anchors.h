// Anchors a schema object declares, and the indexing of resources and anchors under the
// URI of the resource that declares them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "json/value.h"
#include "referencing/draft.h"
#include "referencing/records.h"
#include "referencing/uri.h"

namespace palomint::referencing {

struct AnchorDeclaration {
  std::string_view name;  // borrowed from the value
  AnchorKind kind;
};

// Zero, one or two anchors, a plain one first.
class CollectedAnchors {
 public:
  void push(AnchorDeclaration anchor) noexcept { items_[count_++] = anchor; }
  const AnchorDeclaration* begin() const noexcept { return items_.data(); }
  const AnchorDeclaration* end() const noexcept { return items_.data() + count_; }
  std::size_t size() const noexcept { return count_; }

 private:
  std::array<AnchorDeclaration, 2> items_{};
  std::size_t count_ = 0;
};

// Draft 4 "id" and drafts 6 and 7 "$id" of the form "#name"; from 2019-09 on "$anchor",
// and from 2020-12 on also "$dynamicAnchor". Names are not validated here.
CollectedAnchors collect_anchors(const json::Value& value, Draft draft) noexcept;

// With `as_resource`, makes the value the resource of the URI; then indexes its anchors
// under the URI (creating the URI's anchor table). Later entries replace earlier ones.
void index_resource(RegistryIndex& index, const SharedUri& uri, Draft draft, bool as_resource,
                    const json::Value& value);

// The same for a value of a stored document, kept as the document and the path to the
// value; `value` is the one the path leads to.
void index_path_resource(RegistryIndex& index, const SharedUri& uri,
                         const SharedStoredDocument& document, const ResourcePath& path,
                         Draft draft, bool as_resource, const json::Value& value);

}  // namespace palomint::referencing
