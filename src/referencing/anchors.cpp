/*
 * Finds the anchors a schema object declares under its draft and records them in a registry index
 * under a URI, along with the value itself when it is a resource. The two public indexing
 * functions differ only in how the entry reaches the value: a direct pointer, or a stored document
 * plus a path. Both go through one shared helper that does the insertions.
 */
#include "referencing/anchors.h"

#include <string>

namespace palomint::referencing {

namespace {

// The URI's anchor table is created even when the value declares no anchors. Each name is copied
// into an owned string because the declarations only borrow from the value.
void index_entry(RegistryIndex& index, const SharedUri& uri, bool as_resource,
                 const json::Value& value, const ResourceEntry& entry) {
  if (as_resource) index.resources.insert(uri, entry);
  AnchorNames& names = index.anchors.get_or_insert(uri, [] { return AnchorNames(); });
  for (const AnchorDeclaration& anchor : collect_anchors(value, entry.draft)) {
    std::string name(anchor.name);
    names.insert(name, Anchor{name, anchor.kind, entry});
  }
}

}  // namespace

CollectedAnchors collect_anchors(const json::Value& value, Draft draft) noexcept {
  CollectedAnchors anchors;
  if (!value.is_object()) return anchors;
  // Drafts 4 to 7 have no "$anchor"; a plain anchor comes only from an identifier such as "#foo",
  // which gives "foo". The early return keeps dynamic anchors out of these drafts.
  if (draft <= Draft::Draft7) {
    const json::Value* id = value.find(draft == Draft::Draft4 ? "id" : "$id");
    if (id != nullptr && id->as_string().starts_with('#')) {
      anchors.push({id->as_string().substr(1), AnchorKind::Plain});
    }
    return anchors;
  }
  if (const json::Value* plain = value.find("$anchor"); plain != nullptr && plain->is_string()) {
    anchors.push({plain->as_string(), AnchorKind::Plain});
  }
  // Draft 2019-09 stops at the plain anchor, while 2020-12 and Unknown, which compares above it,
  // also read "$dynamicAnchor".
  if (draft >= Draft::Draft202012) {
    const json::Value* dynamic = value.find("$dynamicAnchor");
    if (dynamic != nullptr && dynamic->is_string()) {
      anchors.push({dynamic->as_string(), AnchorKind::Dynamic});
    }
  }
  return anchors;
}

void index_resource(RegistryIndex& index, const SharedUri& uri, Draft draft, bool as_resource,
                    const json::Value& value) {
  index_entry(index, uri, as_resource, value, ResourceEntry{ResourceEntry::Direct{&value}, draft});
}

void index_path_resource(RegistryIndex& index, const SharedUri& uri,
                         const SharedStoredDocument& document, const ResourcePath& path,
                         Draft draft, bool as_resource, const json::Value& value) {
  index_entry(index, uri, as_resource, value,
              ResourceEntry{ResourceEntry::ByPath{document, path}, draft});
}

}  // namespace palomint::referencing
