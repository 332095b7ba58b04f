// The in-memory form of one loaded API description and the store of everything recorded
// against it: a path registry of path keys to path entries, each holding the operations its
// template declares, with the routing tables that map request paths back to the keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "json/hash_tables.h"
#include "openapi/model/parameter.h"
#include "openapi/model/record_journal.h"
#include "openapi/model/ref_resolver.h"
#include "openapi/model/responses.h"
#include "openapi/routing/router.h"

namespace palomint::openapi {

using TextSet = FlatHashSet<std::string, TextHash, TextEq>;

struct Operation {
  // Declared parameters, then one body parameter per request-body media type.
  std::vector<Parameter> parameters;
  ResponseSet responses;
  std::vector<std::string> tags;  // document order
  std::optional<std::string> operation_id;
  // Path key of the template whose route hides this operation's template.
  std::optional<std::string> shadowed_by;
  TextSet errors;  // distinct error messages recorded for the operation
  // Schemas whose validator could not be built and pieces left out for a reference, each
  // once, in the order the build met them.
  std::vector<UntracedSchema> untraced_schemas;
  std::uint64_t hits = 0;
  double first_seen = 0.0;  // seconds since the Unix epoch; 0 until the first hit
  bool deprecated = false;
  // Pieces of untraced_schemas that could not be read at all (a parameter or request body
  // behind a reference): each counts as a parameter never sent.
  std::uint32_t unread_pieces = 0;
};

// One stored operation with the method it was declared under.
template <class Op>
struct MethodOperation {
  http::HttpMethod method;
  Op& operation;
};

// The operations of one path template, in declaration order. Two declarations that parse to
// the same method ("get" and "GET") take two slots; lookup by method finds the first.
class PathEntry {
  template <class Op, class Entry>
  static auto operations_of(Entry& entry) noexcept {
    return std::views::iota(std::size_t{0}, entry.size()) |
           std::views::transform([&entry](std::size_t i) {
             return MethodOperation<Op>{entry.method_at(i), entry.operation_at(i)};
           });
  }

 public:
  static constexpr std::size_t kSlots = 9;

  // The slot after the last filled one, as a fresh operation declared under `method`; null
  // when all nine slots are taken. Existing slots of the same method are not looked at.
  Operation* push_operation(http::HttpMethod method);

  // The first operation declared under `method`.
  Operation* method_slot(http::HttpMethod method) noexcept;
  const Operation* method_slot(http::HttpMethod method) const noexcept;

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  bool full() const noexcept { return count_ == kSlots; }

  // Method codes in declaration order; bytes after the last operation are 0.
  std::span<const std::uint8_t, 16> method_codes() const noexcept { return codes_; }
  http::HttpMethod method_at(std::size_t i) const noexcept {
    return static_cast<http::HttpMethod>(codes_[i]);
  }
  Operation& operation_at(std::size_t i) noexcept { return *slots_[i]; }
  const Operation& operation_at(std::size_t i) const noexcept { return *slots_[i]; }

  // (method, operation) pairs in declaration order.
  auto operations() noexcept { return operations_of<Operation>(*this); }
  auto operations() const noexcept { return operations_of<const Operation>(*this); }

 private:
  // Slots are filled strictly in order, so the first count_ codes and slots are set.
  std::array<std::uint8_t, 16> codes_{};
  std::array<std::optional<Operation>, kSlots> slots_{};
  std::uint8_t count_ = 0;
};

struct RegisteredPath {
  std::string key;
  PathEntry entry;
};

// Path keys to entries in registration order. Entries are never removed, so an index stays
// valid for the registry's lifetime; references to entries stay valid while the registry
// does not grow beyond what was reserved.
class PathRegistry {
 public:
  void reserve(std::size_t capacity);

  // The entry of `key`, appended fresh when the key is new.
  PathEntry& entry_or_insert(std::string_view key);
  std::optional<std::size_t> index_of(std::string_view key) const;
  PathEntry* find(std::string_view key);
  const PathEntry* find(std::string_view key) const;

  PathEntry& entry_at(std::size_t index) noexcept { return paths_[index].entry; }
  const PathEntry& entry_at(std::size_t index) const noexcept { return paths_[index].entry; }
  const std::string& key_at(std::size_t index) const noexcept { return paths_[index].key; }

  std::size_t size() const noexcept { return paths_.size(); }
  bool empty() const noexcept { return paths_.empty(); }
  auto begin() noexcept { return paths_.begin(); }
  auto end() noexcept { return paths_.end(); }
  auto begin() const noexcept { return paths_.begin(); }
  auto end() const noexcept { return paths_.end(); }

 private:
  std::vector<RegisteredPath> paths_;
  TextMap<std::size_t> index_;
};

// A path item whose "$ref" builds nothing: its operations are unknown, so it counts as one
// operation never called.
struct LeftOutPathItem {
  std::string path;       // the path key
  std::string reference;  // the "$ref" as written (compact JSON when it is not a string)
  std::string reason;
  bool operator==(const LeftOutPathItem&) const = default;
};

class CoverageModel {
 public:
  // An empty model with room for `capacity` path keys. The base path loses every trailing
  // "/"; a base path of slashes alone becomes the empty text, which is still a base path.
  CoverageModel(std::size_t capacity, std::optional<std::string_view> base_path,
                std::optional<std::string_view> location);

  // Router, fallback templates, conflicts, unroutable reasons and fragment routes.
  RoutingTables routing;
  PathRegistry paths;
  std::vector<BuildProblem> build_problems;          // in the order the builders met them
  std::vector<LeftOutPathItem> left_out_path_items;  // in the order of the path walk
  std::optional<std::string> base_path;
  std::optional<std::string> location;  // where the document came from, as given
  // What the recording under way changed, to take back should it not end.
  RecordJournal journal;
};

// The path key of a template: the model's base path followed by the template text.
std::string model_path_key(const CoverageModel& model, std::string_view template_text);

// Enters the template's path key into the routing tables and returns its registry entry,
// new or existing. Never fails.
PathEntry& register_path(CoverageModel& model, std::string_view template_text);

}  // namespace palomint::openapi
