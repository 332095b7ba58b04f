// What one validator build reads: the caller's options with their extension points, the
// compile context handed to every compile function, and the caches one build shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/hash_tables.h"
#include "json/internal_error.h"
#include "json/text_map.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/regex/regex.h"
#include "referencing/draft.h"
#include "referencing/registry.h"
#include "referencing/resolver.h"
#include "referencing/retrieve.h"
#include "referencing/uri.h"
#include "referencing/vocabulary.h"

namespace palomint::jsonschema {

// A named format registered by the caller.
class FormatChecker {
 public:
  virtual ~FormatChecker() = default;
  virtual bool check(const json::Value& instance) const = 0;
  // Whether the format constrains this instance at all.
  virtual bool applies_to(const json::Value& instance) const = 0;
};

// Builds a registered keyword for one schema object.
class CustomKeywordFactory {
 public:
  virtual ~CustomKeywordFactory() = default;
  [[nodiscard]] virtual std::expected<std::unique_ptr<CustomKeyword>, BoxedValidationError> init(
      const json::Value& parent, const json::Value& value, const Location& location,
      std::string_view name) const = 0;
};

struct NamedFormatChecker {
  std::string_view name;
  std::shared_ptr<const FormatChecker> checker;
};

// True when the text decodes under the encoding, or is valid for the media type.
using ContentEncodingCheck = bool (*)(std::string_view text);
using ContentMediaTypeCheck = bool (*)(std::string_view text);
// The decoded content; none when the text does not decode; a ContentNotUtf8 error when the
// decoded bytes are not UTF-8.
using ContentDecoding = std::expected<std::optional<std::string>, BoxedValidationError>;
using ContentEncodingConverter = ContentDecoding (*)(std::string_view text);

struct ContentEncoding {
  ContentEncodingCheck check;
  ContentEncodingConverter convert;
};

// Settings of the "email" and "idn-email" checks.
struct EmailOptions {
  std::uint64_t minimum_subdomains = 0;
  bool domain_literals_allowed = true;
  bool display_text_allowed = true;
};

// Borrowed by one build and never kept by what it builds.
class ValidationOptions {
 public:
  // Replaces the root schema's own identifier as its base URI.
  std::optional<std::string> base_uri;
  // Only the draft reported by the built Validator.
  std::optional<referencing::Draft> draft;
  // Read by the caller before the build, never by the compiler.
  std::shared_ptr<const referencing::Retrieve> retriever;
  const referencing::Registry* registry = nullptr;
  bool validate_schema = true;

  std::optional<bool> validate_formats() const noexcept { return validate_formats_; }
  bool ignore_unknown_formats() const noexcept { return ignore_unknown_formats_; }
  ContentMediaTypeCheck content_media_type_check(std::string_view name) const;
  ContentEncodingCheck content_encoding_check(std::string_view name) const;
  ContentEncodingConverter content_encoding_convert(std::string_view name) const;
  const CustomKeywordFactory* keyword_factory(std::string_view name) const;
  std::optional<NamedFormatChecker> format_checker(std::string_view name) const;
  // Checks a format name that neither the caller nor the validator knows, when set.
  const std::shared_ptr<const FormatChecker>& unknown_format_checker() const noexcept {
    return unknown_format_checker_;
  }
  PatternOptions pattern_options() const { return pattern_options_; }
  const std::optional<EmailOptions>& email_options() const noexcept { return email_options_; }

  ValidationOptions& set_validate_formats(std::optional<bool> value) {
    validate_formats_ = value;
    return *this;
  }
  ValidationOptions& set_ignore_unknown_formats(bool value) {
    ignore_unknown_formats_ = value;
    return *this;
  }
  ValidationOptions& add_content_media_type(std::string name, ContentMediaTypeCheck check);
  ValidationOptions& add_content_encoding(std::string name, ContentEncoding encoding);
  ValidationOptions& add_keyword(std::string name,
                                 std::shared_ptr<const CustomKeywordFactory> factory);
  ValidationOptions& add_format(std::string name, std::shared_ptr<const FormatChecker> checker);
  ValidationOptions& set_unknown_format_checker(std::shared_ptr<const FormatChecker> checker) {
    unknown_format_checker_ = std::move(checker);
    return *this;
  }
  ValidationOptions& set_pattern_options(PatternOptions options) {
    pattern_options_ = std::move(options);
    return *this;
  }
  ValidationOptions& set_email_options(std::optional<EmailOptions> options) {
    email_options_ = options;
    return *this;
  }

 private:
  std::optional<bool> validate_formats_;
  bool ignore_unknown_formats_ = true;
  json::TextMap<ContentMediaTypeCheck> media_types_;
  json::TextMap<ContentEncoding> encodings_;
  json::TextMap<std::shared_ptr<const CustomKeywordFactory>> keywords_;
  json::TextMap<std::shared_ptr<const FormatChecker>> formats_;
  std::shared_ptr<const FormatChecker> unknown_format_checker_;
  PatternOptions pattern_options_;
  std::optional<EmailOptions> email_options_;
};

// A map that one access at a time may take: shared for a lookup, exclusively for a change.
// A conflicting borrow is a broken invariant, never a state of sound code.
template <typename T>
class BorrowCell {
 public:
  template <typename Self>
  class Guard {
   public:
    Guard(Self& cell, bool exclusive) : cell_(&cell), exclusive_(exclusive) {
      if (exclusive ? cell.borrows_ != 0 : cell.borrows_ < 0) {
        throw_internal_error("compile cache already borrowed");
      }
      cell.borrows_ += exclusive ? -1 : 1;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { cell_->borrows_ += exclusive_ ? 1 : -1; }
    auto& operator*() const noexcept { return cell_->value_; }
    auto* operator->() const noexcept { return &cell_->value_; }

   private:
    Self* cell_;
    bool exclusive_;
  };

  Guard<const BorrowCell> borrow() const { return Guard<const BorrowCell>(*this, false); }
  Guard<BorrowCell> borrow_mut() { return Guard<BorrowCell>(*this, true); }

 private:
  T value_;
  mutable int borrows_ = 0;  // -1 taken exclusively, n > 0 taken shared n times
};

// Where a schema value sits in one build: base URI, location and dynamic scope.
struct NodeKey {
  referencing::SharedUri base;
  Location location;
  referencing::DynamicScope scope;
};

// Same base and location texts, and scopes of the same length equal URI by URI.
bool node_cache_key_eq(const NodeKey& a, const NodeKey& b) noexcept;
bool scope_eq(const referencing::DynamicScope& a, const referencing::DynamicScope& b) noexcept;
std::size_t hash_scope(std::size_t seed, const referencing::DynamicScope& scope) noexcept;

// The node cache also keys by the schema value: different values can share a location text
// when reference targets are anchors, which all start at the empty location.
struct CompiledNodeKey {
  NodeKey node;
  const void* schema;
};

// A reference target. "$recursiveRef" resolves through the dynamic scope where "$ref" with
// the same text does not, so the two never share an entry.
struct TargetKey {
  referencing::SharedUri uri;
  bool recursive = false;
};

// What the dynamic references compiled into a node read from the dynamic scope it is compiled
// in: the dynamic anchor names they look up, whether a "$recursiveRef" may follow recursive
// anchors into it, and the outermost target under way they reach, whose reads (which hold all
// read inside it) count as well once its compile ends. Two scopes in which every read finds
// the same base compile the node alike.
struct ScopeReads;
using SharedScopeReads = std::shared_ptr<const ScopeReads>;
struct PendingReads {
  SharedScopeReads reads;
  bool known = false;       // set as the target's compile ends
  std::size_t open_at = 0;  // the target's place among those under way, until then
};
struct ScopeReads {
  std::vector<std::string> names;  // sorted, without repeats
  bool recursive = false;
  std::shared_ptr<const PendingReads> pending;
};

// A reference target to compile: its key, the dynamic scope it is entered with, and what the
// reference itself reads from that scope.
struct TargetRequest {
  TargetKey key;
  referencing::DynamicScope scope;
  SharedScopeReads reads;
};

struct CacheKeyHash {
  std::size_t operator()(const NodeKey& key) const noexcept;
  std::size_t operator()(const CompiledNodeKey& key) const noexcept;
  std::size_t operator()(const TargetKey& key) const noexcept;
};
struct CacheKeyEq {
  bool operator()(const NodeKey& a, const NodeKey& b) const noexcept {
    return node_cache_key_eq(a, b);
  }
  bool operator()(const CompiledNodeKey& a, const CompiledNodeKey& b) const noexcept {
    return a.schema == b.schema && node_cache_key_eq(a.node, b.node);
  }
  bool operator()(const TargetKey& a, const TargetKey& b) const noexcept {
    return a.recursive == b.recursive && a.uri == b.uri;
  }
};

template <typename Key, typename Value>
using CacheMap = FlatHashMap<Key, Value, CacheKeyHash, CacheKeyEq>;

// A node that is not self-contained as the compiler met it: what its compile reached, in
// the compiler's order. Taken by a later build, it no longer says how deep that build alone
// would go, so the build walks these records as its compile alone would have walked them.
struct WalkRecord;
struct WalkStep {
  const WalkRecord* record;  // null for a self-contained node, which its height tells whole
  std::uint32_t height;
  bool reference;        // through a reference: a target under way there is not compiled again
  bool earlier = false;  // a node an earlier build than the step's compiled
};
struct WalkRecord {
  std::vector<WalkStep> steps;
  // The state of the last walk that met it.
  mutable std::uint32_t walk = 0;
  mutable std::uint32_t height = 0;
  // The height a walk gives it when it is the first node of an earlier build the walk meets,
  // through a step that is not a reference and one that is: 0 until a walk needed it, above
  // kMaxSchemaDepth when it passes the bound met at the root. Its records never change once
  // their build ended, so later builds taking it alone need not walk it again.
  mutable std::array<std::uint16_t, 2> first_height{};
  mutable bool open = false;
  mutable bool open_by_reference = false;
};

// A finished node with the length of its longest chain of strongly held nodes, which bounds
// every recursion over it (validation, and its release). A self-contained node holds every
// node it reaches: none of them refers back to a node that was under way around it.
struct CachedNode {
  SchemaNode node;
  std::uint32_t height;
  std::uint32_t build;  // the build that compiled it
  bool self_contained;
  const WalkRecord* record = nullptr;  // for a node that is not self-contained
  SharedScopeReads reads;              // a target's with those of its reference
};

// A compiled target with the dynamic scope it was entered with: it serves every scope in
// which its reads find the same bases.
struct TargetVariant {
  referencing::DynamicScope scope;
  CachedNode cached;
};

// A target under way, the record its node will have, where its reads go once known, and the
// dynamic scope it was entered with.
struct PendingTargetEntry {
  std::shared_ptr<PendingCell> cell;
  WalkRecord* record;
  std::shared_ptr<PendingReads> reads;
  referencing::DynamicScope scope;
  referencing::SharedUri base;  // the one its references resolve against
};

// A target entered at a given depth, with nothing else compiled or under way and no node of
// an earlier build taken, that failed for nesting there, with what its compile read.
struct FailedAlone {
  referencing::DynamicScope scope;
  SharedScopeReads reads;
  std::size_t depth;
  Location location;
};

// How a base met in a dynamic scope answers dynamic references, as each is asked: whether
// it supplies a dynamic anchor name, and whether a "$recursiveRef" chain passes it.
struct BaseAnswers {
  std::vector<std::pair<std::string, std::uint8_t>> names;
  std::optional<std::uint8_t> recursive;
};

// Records of the unevaluated keywords; defined with them. Each keyword's collection keeps its
// records in an arena of its own.
struct PropertyValidators;
struct ItemValidators;
template <typename Record>
using RecordArena = std::deque<Record>;

// A record still being collected, with the place of its collection among those under way.
template <typename Record>
struct PendingRecord {
  const Record* record;
  std::size_t collection;
};

// One keyword's collections under way in a build, outermost first, and their records still
// being collected, by place and by schema value. A reference back to one of them shares the
// record instead of collecting it again, also from a collection nested in another's: a
// recursive schema reaches its enclosing collection again through the branches it compiles.
template <typename Record>
struct PendingCollections {
  std::vector<std::shared_ptr<const RecordArena<Record>>> arenas;
  CacheMap<NodeKey, PendingRecord<Record>> by_key;
  FlatHashMap<const void*, PendingRecord<Record>> by_schema;
};

// Longest chain of nested schema nodes one build may compile, and the longest chain of
// strongly held nodes a compiled schema may contain. Documents from the readers stay far
// below it; reference chains beyond it would exhaust the stack.
inline constexpr std::uint32_t kMaxSchemaDepth = 512;

// Shared by every context of one build, on one thread.
class CompileCaches {
 public:
  CompileCaches();
  ~CompileCaches();
  CompileCaches(const CompileCaches&) = delete;
  CompileCaches& operator=(const CompileCaches&) = delete;

  // The caches a build with this registry compiles with. Builds sharing caches may hold other
  // contents under one URI: a resource whose identifier another build gives other contents,
  // or the root without an identifier, each build's own. Nodes and targets are shared only
  // between builds that hold the same under every URI: these caches serve the builds holding
  // what the first build to hold each identifier held, and a root that declares no anchor;
  // every other set of contents compiles with caches of its own. The identifiers whose
  // contents differ from those first held are added to `clashes`.
  CompileCaches& edition_for(const referencing::Registry& registry,
                             std::vector<std::string>* clashes);
  // Builds begun through edition_for, whichever caches they used.
  std::uint32_t editions_begun() const noexcept { return editions_begun_; }
  // Forgets the contents the last build through edition_for held first: it failed.
  void drop_first_held();

  BorrowCell<FlatHashSet<TargetKey, CacheKeyHash, CacheKeyEq>> seen_references;
  // Nodes kept for later builds: those outside every reference target, and the targets'
  // own. A later build reaches a node inside a target through the target, so such nodes
  // stay in `build_nodes`, which one build fills and drops.
  BorrowCell<CacheMap<CompiledNodeKey, CachedNode>> nodes;
  BorrowCell<CacheMap<CompiledNodeKey, CachedNode>> build_nodes;
  BorrowCell<CacheMap<TargetKey, std::vector<TargetVariant>>> targets;
  std::size_t target_count() const;
  // By the URI of each base met in a dynamic scope.
  BorrowCell<CacheMap<TargetKey, BaseAnswers>> base_answers;
  // Targets under way, outermost first: one target may be under way for several scopes that
  // resolve differently.
  BorrowCell<CacheMap<TargetKey, std::vector<PendingTargetEntry>>> pending_by_target;
  // Every read a compile in this build's registry could make, once a build needs it.
  SharedScopeReads every_read;
  // A target under way is taken by URI, and a finished one reaching it by its reads so far;
  // each such use by another scope is sound only where the two scopes resolve alike what the
  // target under way reads in the end, checked as it ends. Where one does not, the build is
  // made again with targets under way taken only by scopes that resolve every read alike.
  struct PendingCheck {
    TargetKey key;
    referencing::DynamicScope first;
    referencing::DynamicScope other;
  };
  FlatHashMap<const PendingReads*, std::vector<PendingCheck>> pending_checks;
  bool pending_mismatch = false;
  bool strict_pending = false;
  BorrowCell<PendingCollections<PropertyValidators>> pending_properties;
  BorrowCell<PendingCollections<ItemValidators>> pending_items;
  BorrowCell<PatternCache> patterns;
  BorrowCell<std::string> scratch;

  // What a node or record arena refers to without holding it: the target of a pending
  // cell, an enclosing collection's arena. Every validator built with these caches shares
  // it, since a node kept here may reach it from another build.
  std::shared_ptr<std::vector<std::shared_ptr<const void>>> weakly_held =
      std::make_shared<std::vector<std::shared_ptr<const void>>>();
  // Counts the links a build made to something under way around them: a reference to a
  // target's pending cell, a collection sharing an enclosing one's records, a node taken
  // that holds such a link. A node finished with no new link is self-contained.
  std::size_t weak_links = 0;
  void hold_weakly_referred(std::shared_ptr<const void> referred);

  // The build under way; whether it took a node an earlier build compiled, and whether one
  // of those was not self-contained: the record of the first such node (every node that is
  // not self-contained has one) and whether it was taken through a reference, and whether
  // any other was taken, or that one otherwise.
  std::uint32_t build = 0;
  bool reused_earlier = false;
  bool reused_open() const noexcept { return reused_open_record != nullptr; }
  const WalkRecord* reused_open_record = nullptr;
  bool reused_open_reference = false;
  bool reused_open_several = false;
  std::size_t finished = 0;  // nodes this build finished
  // A build entering a target so again, under a scope its reads find alike, walks what that
  // one walked.
  CacheMap<TargetKey, std::vector<FailedAlone>> failed_alone;
  // Entries of this build that are not self-contained: a failed build takes them back, as
  // they may refer to a cell it never filled or to records it dropped. Targets are told by
  // their build.
  std::vector<CompiledNodeKey> open_nodes;
  std::size_t weakly_held_mark = 0;
  void begin_build() noexcept;
  // Drops what only the build that ends could use, and all it made that is not
  // self-contained when it failed.
  void end_build(bool failed);
  template <typename Drop>
  void drop_targets(const Drop& drop) {
    auto variants = targets.borrow_mut();
    variants->erase_if([&](auto& entry) {
      std::erase_if(entry.second,
                    [&](const TargetVariant& variant) { return drop(variant.cached); });
      return entry.second.empty();
    });
  }
  // Drops every node and target the build that just ended kept, in the caches it used, and
  // the contents it held first: its schema lost members that other schemas still hold, so
  // each build reaching them compiles them itself.
  void forget_build();
  // Takes a finished node as the child of the node being compiled, through a reference or
  // not. False when the chain of nested nodes from the root through it would exceed
  // kMaxSchemaDepth.
  [[nodiscard]] bool take(const CachedNode& cached, bool reference);

  // The chain of nodes being compiled, each with the greatest height its children reported.
  std::vector<std::uint32_t> compiling;
  // A child's height, for the node being compiled around it.
  void report_height(std::uint32_t height) noexcept {
    if (!compiling.empty() && compiling.back() < height) compiling.back() = height;
  }
  // What each node being compiled has read from its scope so far, beside `compiling`, and the
  // reference targets on that chain, outermost first, each with the reads that reach only it,
  // once needed.
  struct ReadFrame {
    std::vector<std::string> names;  // sorted, without repeats
    bool recursive = false;
    std::size_t outermost = SIZE_MAX;  // the place of the outermost target under way reached
  };
  struct OpenReads {
    std::shared_ptr<PendingReads> pending;
    SharedScopeReads reaching;
  };
  std::vector<ReadFrame> reading;
  std::vector<OpenReads> open_reads;
  // What a node compiled or taken read, for the node around it; a known target's reads stand
  // for the target.
  void add_reads(const SharedScopeReads& reads);
  void reach_pending(const PendingReads& pending) noexcept;
  // The reads of the node whose compile ends, with `own`, a reference's, for its target; the
  // target's own place among those under way reaches nothing further.
  SharedScopeReads end_reads(const SharedScopeReads& own, const PendingReads* target);

  // The records of nodes that are not self-contained (a failed build takes back its own),
  // the steps of the nodes being compiled, and the build's root step.
  std::deque<WalkRecord> records;
  std::size_t records_mark = 0;
  std::vector<WalkStep> steps;
  WalkStep root_step{nullptr, 0, false};
  std::uint32_t walks = 0;
  void add_step(const WalkStep& step);
  // Whether the build's compile alone would pass kMaxSchemaDepth: its root's records walked
  // in the compiler's order, each node met first walked, each met again taken at its height,
  // a target under way left. Nodes of earlier builds reach no node of this one, so where the
  // build took one such node only, the walk meets nothing of earlier builds before it, and
  // its first height tells it whole.
  bool alone_exceeds_bound();

 private:
  struct Editions;
  std::unique_ptr<Editions> editions_;
  std::uint32_t editions_begun_ = 0;
  void forget_own_build();
};

// The record every compile function receives. Contexts are values: derive, pass down, drop.
class CompileContext {
 public:
  CompileContext(const ValidationOptions& config, referencing::Resolver resolver,
                 referencing::VocabularySet vocabularies, Location location, Location resource_base,
                 CompileCaches& caches, referencing::Draft draft)
      : config(&config),
        resolver(std::move(resolver)),
        vocabularies(std::move(vocabularies)),
        location(std::move(location)),
        resource_base(std::move(resource_base)),
        caches(&caches),
        draft(draft) {}

  CompileContext at_keyword(std::string_view keyword) const;
  CompileContext at_index(std::uint64_t index) const;

  const referencing::SharedUri& base_uri() const noexcept { return resolver.base_uri(); }
  NodeKey node_key() const { return NodeKey{base_uri(), location, resolver.dynamic_scope()}; }

  const ValidationOptions* config;
  referencing::Resolver resolver;
  referencing::VocabularySet vocabularies;
  Location location;
  Location resource_base;
  CompileCaches* caches;
  referencing::Draft draft;
};

// The base URI up to its fragment, "#", then the location encoded for a fragment; none
// under a "json-schema" base, where locations have no absolute form.
std::optional<referencing::SharedUri> absolute_location_uri(const referencing::SharedUri& base,
                                                            BorrowCell<std::string>& scratch,
                                                            const Location& location);

}  // namespace palomint::jsonschema
