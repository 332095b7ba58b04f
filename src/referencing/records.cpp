/*
 * Resolves stored paths back to values and implements the insertion rules of the build's document
 * store and its two visited sets.
 */
#include "referencing/records.h"

namespace palomint::referencing {

const json::Value* follow_path(const json::Value& root, const ResourcePath& path) noexcept {
  const json::Value* current = &root;
  for (const PathSegment& segment : path) {
    if (const auto* name = std::get_if<std::string>(&segment.step)) {
      current = current->find(*name);
    } else {
      std::uint64_t index = std::get<std::uint64_t>(segment.step);
      // The bounds check happens before at(), so an index past the end ends the walk with null.
      current =
          index < current->items().size() ? current->at(static_cast<std::size_t>(index)) : nullptr;
    }
    if (current == nullptr) return nullptr;
  }
  return current;
}

const json::Value* ResourceEntry::contents() const noexcept {
  // Borrowed contents are reached through the stored pointer. Owned and shared contents are found
  // again each time by walking the path from the document root.
  if (const auto* direct = std::get_if<Direct>(&location)) return direct->contents;
  const auto& by_path = std::get<ByPath>(location);
  return follow_path(by_path.document->contents(), by_path.path);
}

std::optional<SharedStoredDocument> document_store_insert(DocumentStore& store, SharedUri uri,
                                                          SharedStoredDocument document) {
  // The document is copied here so that, when the key already exists, it can still be moved into
  // that entry below. The existing key is kept.
  auto [it, inserted] = store.try_emplace(std::move(uri), document);
  if (inserted) return std::nullopt;
  return std::exchange(it->second, std::move(document));
}

bool VisitedSubresources::insert(const json::Value& value, const SharedUri& base, Draft draft) {
  // try_emplace reports true for a new key, so the result is negated. The stored base keeps the
  // URI object alive.
  return !keys_.try_emplace(Identity(&value, base.identity(), draft), base).second;
}

bool LocalReferencesSeen::insert(const SharedUri& base, std::string_view reference) {
  // Checks a borrowed view first, so the reference text is copied into a string only when the pair
  // is new.
  if (entries_.contains(View(base.identity(), reference))) return false;
  entries_.insert(Entry{base, std::string(reference)});
  return true;
}

}  // namespace palomint::referencing
