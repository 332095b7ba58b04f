/*
 * Turns registered documents into a registry index. RegistryBuilder collects pending resources by
 * URI. prepare runs a Build, which stores the resources, then repeats passes: it walks queued
 * resources, collects the references they contain, and retrieves documents for any URI not yet
 * known. The build ends when a pass queues no new work. If a meta-schema was referenced, the
 * embedded meta-schemas are added afterwards. prepare then requires that every "$schema" of an
 * unknown draft name a known URI.
 */
#include "referencing/registry.h"

#include <string>
#include <vector>

#include "json/never_destroyed.h"
#include "referencing/anchors.h"
#include "referencing/build_steps.h"
#include "referencing/meta.h"
#include "referencing/pointer.h"

namespace palomint::referencing {

namespace {

constexpr std::string_view kNoBaseUri = "No base URI is available";

std::string_view without_trailing_hashes(std::string_view text) {
  while (text.ends_with('#')) text.remove_suffix(1);
  return text;
}

// A document whose draft is unknown names a custom meta-schema, which must be known by
// the end of the build.
void note_custom_meta_schema(BuildState& state, Draft draft, const json::Value& contents) {
  if (draft != Draft::Unknown || !contents.is_object()) return;
  const json::Value* schema = contents.find("$schema");
  if (schema != nullptr && schema->is_string()) {
    state.custom_meta_schemas.emplace_back(schema->as_string());
  }
}

// Stores a document, makes it a resource with its anchors and queues its walk.
void store_document(BuildState& state, DocumentStore& store, UriSet& known_uris,
                    const SharedUri& uri, SharedStoredDocument document, bool walk = true) {
  const json::Value& contents = document->contents();
  const Draft draft = document->draft();
  uri_set_insert(known_uris, *uri);
  // Borrowed contents outlive the registry, so the resource can point at them directly. Held
  // contents are reached through the shared document and an empty path from its root.
  if (document->form() == ContentsForm::Borrowed) {
    index_resource(state.index, uri, draft, true, contents);
  } else {
    index_path_resource(state.index, uri, document, ResourcePath(), draft, true, contents);
  }
  // Runs after indexing. It replaces any earlier record stored under the same URI text.
  document_store_insert(store, uri, std::move(document));
  if (walk) state.queue.push_back(QueuedResource{std::string(), uri, uri, draft});
}

struct BuildOutput {
  std::vector<std::string> custom_meta_schemas;
  RegistryIndex index;
};

class Build {
 public:
  Build(const Retrieve& retriever, DocumentStore& store, UriSet& known_uris, UriCache& cache,
        std::optional<Draft> draft, bool plain_documents)
      : plain_documents_(plain_documents),
        retriever_(retriever),
        store_(store),
        known_uris_(known_uris),
        cache_(cache),
        default_draft_(draft.value_or(Draft::Draft202012)),
        builder_draft_(draft) {}

  std::expected<BuildOutput, ReferencingError> run(RegistryBuilder::PendingMap pending) {
    for (auto& [uri, resource] : pending) {
      SharedUri shared(uri);
      SharedStoredDocument document = std::move(resource).into_stored(builder_draft_);
      note_custom_meta_schema(state_, document->draft(), document->contents());
      // When plain_documents_ is set, pending documents are stored and indexed but never walked.
      // Only retrieved documents are queued.
      store_document(state_, store_, known_uris_, shared, std::move(document), !plain_documents_);
    }
    pending.clear();

    // Each pass can queue retrieved documents or add fragment targets. Passes repeat until one
    // pass leaves both empty.
    while (!state_.queue.empty() || !state_.fragment_targets.empty()) {
      if (auto ok = pass(); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (state_.meta_schema_referenced) {
      if (auto ok = insert_meta_schemas(); !ok) return std::unexpected(std::move(ok.error()));
    }
    return BuildOutput{std::move(state_.custom_meta_schemas), std::move(state_.index)};
  }

 private:
  std::expected<void, ReferencingError> walk_and_collect() {
    if (auto ok = process_queued_resources(state_, store_, known_uris_, cache_); !ok) return ok;
    LocalReferencesSeen seen;
    return resolve_fragment_targets(state_, store_, cache_, seen);
  }

  std::expected<void, ReferencingError> pass() {
    if (auto ok = walk_and_collect(); !ok) return ok;
    // The set is moved out so that handle can collect references for the next pass without
    // changing the set being iterated. The clear makes the moved-from set empty.
    ExternalReferenceSet references = std::move(state_.external_references);
    state_.external_references.clear();
    for (const ExternalReference& reference : references) {
      if (auto ok = handle(reference); !ok) return ok;
    }
    return {};
  }

  std::expected<void, ReferencingError> handle(const ExternalReference& reference) {
    Uri uri = reference.resolved.without_fragment();
    if (known_uris_.contains(uri.text())) {
      note_known_target(reference);
      return {};
    }
    std::expected<json::Value, RetrieveError> retrieved = retriever_.retrieve(uri);
    if (!retrieved) {
      // A "$schema" that cannot be retrieved is skipped here. prepare later rejects it if it names
      // a custom meta-schema that is still unknown.
      if (reference.from_schema) return {};
      // References resolved into the json-schema scheme report the reference as written with
      // kNoBaseUri, not with the retriever's message.
      if (reference.resolved.scheme() == "json-schema") {
        return std::unexpected(
            ReferencingError::Unretrievable{reference.reference, std::string(kNoBaseUri)});
      }
      return std::unexpected(
          ReferencingError::Unretrievable{std::string(uri.text()), retrieved.error().message()});
    }
    // The document's own "$schema" comes before the builder's draft here.
    const Draft draft = draft_for_value(default_draft_, *retrieved);
    auto document =
        std::make_shared<const StoredDocument>(ContentsForm::Owned, std::move(*retrieved), draft);
    const json::Value& contents = document->contents();
    note_custom_meta_schema(state_, draft, contents);
    SharedUri shared(std::move(uri));
    if (reference.resolved.has_fragment()) {
      const std::string_view fragment = reference.resolved.fragment();
      // A fragment naming an anchor finds nothing here; the resolver handles it.
      if (const json::Value* target = pointer_lookup(contents, fragment)) {
        // The pointed-to value is walked with the fragment as its pointer. Its draft comes from
        // its own "$schema", if it has one.
        state_.queue.push_back(QueuedResource{std::string(fragment), shared, shared,
                                              draft_for_value(default_draft_, *target)});
      }
    }
    store_document(state_, store_, known_uris_, shared, std::move(document));
    return {};
  }

  // A pointer into a document stored earlier: its references are collected like those of
  // a local target, so which of several references to one document comes first (hash
  // order) cannot decide whether a document they lead to is retrieved.
  void note_known_target(const ExternalReference& reference) {
    if (!reference.resolved.has_fragment()) return;
    // The store holds only this build's documents. A URI known only from the parent registry is
    // found here as missing and returns with no effect.
    auto found = store_.find(reference.resolved.text_without_fragment());
    if (found == store_.end()) return;
    const std::string_view fragment = reference.resolved.fragment();
    if (const json::Value* target = pointer_lookup(found->second->contents(), fragment)) {
      state_.fragment_targets.push_back(
          FragmentTarget{std::string(fragment), found->first, target});
    }
  }

  std::expected<void, ReferencingError> insert_meta_schemas() {
    for (const MetaSchemaEntry& entry : meta_schemas_for_draft(default_draft_)) {
      // Stripped the same way as registered URIs, so "...draft-07/schema#" matches a caller's
      // document registered as "...draft-07/schema".
      auto uri = parse_uri_against_default_base(without_trailing_hashes(entry.uri));
      if (!uri) return std::unexpected(std::move(uri.error()));
      // A document the caller registered under a meta-schema URI stays.
      if (store_.contains(uri->text())) continue;
      // Each meta-schema is read with the draft named by its own "$schema", falling back to
      // 2020-12.
      const Draft draft = draft_for_value(Draft::Draft202012, *entry.document);
      store_document(state_, store_, known_uris_, SharedUri(std::move(*uri)),
                     std::make_shared<const StoredDocument>(*entry.document, draft));
    }
    // Nothing is retrieved any more: references found here stay unresolved.
    if (state_.queue.empty()) return {};
    // Walks only the meta-schemas just queued. The loop in run is over, so any external references
    // found now are never retrieved.
    return walk_and_collect();
  }

  bool plain_documents_;
  const Retrieve& retriever_;
  DocumentStore& store_;
  UriSet& known_uris_;
  UriCache& cache_;
  // Used for retrieved documents, for their fragment targets and for choosing the meta-schema
  // list. It falls back to 2020-12.
  Draft default_draft_;
  // Left empty when the builder set no draft, so that into_stored can use each document's own
  // "$schema".
  std::optional<Draft> builder_draft_;
  BuildState state_;
};

}  // namespace

SharedStoredDocument PendingResource::into_stored(std::optional<Draft> builder_draft) && {
  // The resource's own draft comes first, then the builder's draft, then the "$schema" in the
  // contents with a 2020-12 fallback.
  const Draft draft = draft_          ? *draft_
                      : builder_draft ? *builder_draft
                                      : draft_for_value(Draft::Draft202012, contents());
  if (borrowed_ != nullptr) return std::make_shared<const StoredDocument>(*borrowed_, draft);
  // Any form other than SharedValue is stored as Owned.
  const ContentsForm form = form_ == Form::SharedValue ? ContentsForm::Shared : ContentsForm::Owned;
  return std::make_shared<const StoredDocument>(form, std::move(held_), draft);
}

namespace {

// Stateless, so every builder can share one.
const std::shared_ptr<const Retrieve>& non_fetching_retriever() {
  static const NeverDestroyed<std::shared_ptr<const Retrieve>> kRetriever(
      std::make_shared<const NonFetchingRetriever>());
  return *kRetriever;
}

}  // namespace

RegistryBuilder::RegistryBuilder() : retriever_(non_fetching_retriever()) {}

std::expected<RegistryBuilder, ReferencingError> RegistryBuilder::with_resource(
    std::string_view uri, PendingResource resource) && {
  auto parsed = parse_uri_against_default_base(without_trailing_hashes(uri));
  if (!parsed) {
    // A failed registration spends the builder, as a successful preparation would.
    RegistryBuilder discarded = std::move(*this);
    return std::unexpected(std::move(parsed.error()));
  }
  // With hashes stripped, "urn:x#" and "urn:x" give the same key. Registering twice keeps only the
  // later resource.
  pending_.insert_or_assign(std::move(*parsed), std::move(resource));
  return std::move(*this);
}

std::expected<RegistryBuilder, ReferencingError> register_schema_resource(
    RegistryBuilder builder, std::string_view uri, const json::Value& contents, Draft draft) {
  return std::move(builder).with_resource(uri, PendingResource::borrowed_resource(contents, draft));
}

std::expected<Registry, ReferencingError> RegistryBuilder::prepare() && {
  // Whatever happens below, the builder is spent: pending documents and retriever go.
  RegistryBuilder spent = std::move(*this);
  // Starts from the parent's URIs. A reference to one of them is treated as known and is not
  // retrieved.
  UriSet known_uris = spent.parent_ != nullptr ? spent.parent_->known_uris() : UriSet();
  DocumentStore store;
  UriCache cache;
  Build build(*spent.retriever_, store, known_uris, cache, spent.draft_, spent.plain_documents_);
  auto output = build.run(std::move(spent.pending_));
  if (!output) return std::unexpected(std::move(output.error()));
  for (const std::string& text : output->custom_meta_schemas) {
    auto uri = parse_uri_against_default_base(text);
    // Compared without the fragment. A "$schema" that fails to parse is rejected the same way as
    // an unknown one.
    if (!uri || !known_uris.contains(uri->text_without_fragment())) {
      return std::unexpected(ReferencingError::UnknownMetaSchema{text});
    }
  }
  // The registry takes over the index, the known URIs and the cache. The store and the documents
  // not referenced by index entries are dropped here.
  return Registry(std::move(output->index), std::move(known_uris), spent.parent_, std::move(cache));
}

}  // namespace palomint::referencing
