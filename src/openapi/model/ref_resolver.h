// The build context of one model build: the loaded document, its version, the following of
// "$ref" values into the document and into JSON files next to it, and the problems met on
// the way. Every builder of the model reports its problems as SpecError values.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/methods.h"
#include "json/hash_tables.h"
#include "json/value.h"
#include "jsonschema/types.h"
#include "openapi/model/vocabulary.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/keyword_map.h"

namespace palomint::jsonschema {
class ValidationError;
}

namespace palomint::openapi {

inline constexpr std::string_view kCantOpenFile = "Can't open file";
inline constexpr std::string_view kInvalidJsonInFile = "Invalid JSON in referenced file";
// A chain of references longer than this is not followed to its end: split descriptions alias
// a component once or twice, so a longer chain is a mistake, not a layout.
inline constexpr std::size_t kMaxReferenceHops = 32;

// A piece of an operation that the build left out, and why; the reports name it.
struct UntracedSchema {
  std::string target;  // "query parameter limit", "request body application/json", ...
  std::string reason;  // what kept it out: the validator build's message, a reference not followed
  // The piece itself could not be read (a parameter or request body behind a reference), so
  // no record stands in for it: it counts as one parameter never sent.
  bool unread = false;
  // The figure it counts in, whose gate fails while it is left out; none for a piece that
  // another declaration of the same operation stands for.
  enum class Figure : std::uint8_t { parameters, responses, response_keywords, none };
  Figure figure = Figure::parameters;
  // Written out: GCC 12 takes a defaulted comparison of an empty optional for a read of this
  // member.
  bool operator==(const UntracedSchema& other) const noexcept {
    return unread == other.unread && figure == other.figure && target == other.target &&
           reason == other.reason;
  }
};

struct SpecError {
  enum class Kind : std::uint8_t {
    MissingField,
    InvalidType,
    InvalidValue,
    PointerNotFound,
    RefNotString,
    UnsupportedRef,
    RefFileError,
    StatusKeyLength,
    StatusKeyChar,
    SchemaBuildError,
    HydrationFailed,
    RefCycle,
    RefChainTooLong,
  };

  struct MissingField {
    std::string_view field;
    bool operator==(const MissingField&) const = default;
  };
  struct InvalidType {
    std::string_view field;
    jsonschema::JsonType expected;
    bool operator==(const InvalidType&) const = default;
  };
  struct InvalidValue {
    std::string value;
    std::string_view field;
    bool operator==(const InvalidValue&) const = default;
  };
  struct PointerNotFound {
    std::string pointer;
    bool operator==(const PointerNotFound&) const = default;
  };
  struct RefNotString {
    std::string json;  // the "$ref" value as compact JSON text
    bool operator==(const RefNotString&) const = default;
  };
  struct UnsupportedRef {
    std::string reference;
    bool operator==(const UnsupportedRef&) const = default;
  };
  struct RefFileError {
    std::string pointer;
    std::string path;
    std::string_view message;  // kCantOpenFile or kInvalidJsonInFile
    bool operator==(const RefFileError&) const = default;
  };
  struct StatusKeyLength {
    bool operator==(const StatusKeyLength&) const = default;
  };
  struct StatusKeyChar {
    char32_t character;
    bool operator==(const StatusKeyChar&) const = default;
  };
  // The validator's error; the box keeps this header free of the validator. The target names
  // the tracked schema ("query parameter limit", "response 200 application/json").
  struct SchemaBuildError {
    std::shared_ptr<const jsonschema::ValidationError> error;
    std::string target;
    bool operator==(const SchemaBuildError&) const = default;
  };
  struct HydrationFailed {
    HydrateError error;
    bool operator==(const HydrationFailed&) const = default;
  };
  // A reference in a chain leads back to a place the chain has already reached.
  struct RefCycle {
    bool operator==(const RefCycle&) const = default;
  };
  // A chain of references goes on past kMaxReferenceHops.
  struct RefChainTooLong {
    bool operator==(const RefChainTooLong&) const = default;
  };

  // Alternatives in the order of Kind.
  using Data = std::variant<MissingField, InvalidType, InvalidValue, PointerNotFound, RefNotString,
                            UnsupportedRef, RefFileError, StatusKeyLength, StatusKeyChar,
                            SchemaBuildError, HydrationFailed, RefCycle, RefChainTooLong>;
  Data data;
  // Set by the builder that leaves a piece out for a reference it does not follow.
  std::optional<UntracedSchema> left_out{};
  // The reference of a chain that failed, as compact JSON text, when it is not the first one.
  std::optional<std::string> failed_hop{};

  Kind kind() const noexcept { return static_cast<Kind>(data.index()); }
  template <typename T>
  const T* get() const noexcept {
    return std::get_if<T>(&data);
  }
  bool operator==(const SpecError&) const = default;
};

struct BuildProblem {
  std::string path_template;
  SpecError error;
  http::HttpMethod method;
  bool operator==(const BuildProblem&) const = default;
};

// The places one chain of references has reached, from its first reference on.
struct ReferenceChain {
  std::vector<std::string> reached;  // the file (none for the description) and the pointer
  std::string file;                  // where the last reference led; empty for the description
};

// A value that stands for another: an object holding a "$ref" member, whatever its value. A
// hop builds as a first reference: what such a value designates is followed the same way
// wherever the chain meets it.
[[nodiscard]] bool holds_reference(const json::Value& value);

class RefResolver {
 public:
  // The location is the document's file path, URL or free hint as the caller gave it. File
  // references resolve against its directory, or against the current directory without one;
  // a document from an http(s) URL has no directory on this machine, so its file references
  // fail as unsupported.
  RefResolver(json::Value root, SpecVersion version, std::optional<std::string_view> location);

  // The value a "$ref" value designates: a pointer into the document ("#..."), or
  // "file#pointer" into a JSON file read once per build. A target that holds a reference is
  // followed again, each reference against the directory of the file it is written in, until a
  // value that holds none; what is written beside a reference is not read. With switch_base,
  // the directory of the file the value lies in becomes the base until restore_base_dir, even
  // when the first file fails. With `last_hop`, a chain of more than one reference leaves there
  // its last reference, as compact JSON text.
  [[nodiscard]] std::expected<json::Value, SpecError> resolve_ref(
      const json::Value& reference, bool switch_base,
      std::optional<std::string>* last_hop = nullptr);
  // One reference of `chain`, for a caller that reads what is written beside each: the first
  // against the base directory, a later one against the file the one before it led to. A
  // reference past kMaxReferenceHops, or one that leads back to a place of the chain, fails
  // and a failure of a later one names it. With switch_base, as for resolve_ref.
  [[nodiscard]] std::expected<json::Value, SpecError> resolve_link(const json::Value& reference,
                                                                   ReferenceChain& chain,
                                                                   bool switch_base);
  void restore_base_dir();

  const json::Value& root() const noexcept { return root_; }
  SpecVersion version() const noexcept { return version_; }
  const std::string& base_dir() const noexcept { return base_dir_; }
  // The location is a URL: the document has no files on this machine.
  bool remote_location() const noexcept { return remote_location_; }

  std::vector<BuildProblem>& problems() noexcept { return problems_; }
  std::vector<BuildProblem> take_problems() noexcept { return std::exchange(problems_, {}); }
  // Swagger 2.0: the media types the operation builder hands to the parameter builders.
  std::optional<std::string>& form_media_type() noexcept { return form_media_type_; }
  std::string& body_media_type() noexcept { return body_media_type_; }
  // The keyword inventories of reference targets, shared by the tracked schemas of the build.
  ComponentInventories& inventories() noexcept { return inventories_; }

 private:
  // One reference resolved against `directory`; `file` receives the joined path of the file
  // it names, or stays empty for a pointer into the document.
  [[nodiscard]] std::expected<json::Value, SpecError> resolve_one(std::string_view text,
                                                                  std::string_view directory,
                                                                  std::string& file);
  // The directory of the file the chain's last reference led to becomes the base.
  void switch_base_dir(const ReferenceChain& chain);
  // The directory references written in `file` resolve against.
  std::string directory_of(const std::string& file) const;

  json::Value root_;
  std::string root_dir_;
  std::string base_dir_;
  std::vector<std::string> base_dir_stack_;
  FlatHashMap<std::string, json::Value> document_cache_;
  std::vector<BuildProblem> problems_;
  std::optional<std::string> form_media_type_;
  std::string body_media_type_ = "application/json";
  ComponentInventories inventories_;
  SpecVersion version_;
  bool remote_location_ = false;
};

// Why a reference is not followed, for the warning that names what it left out: the "$ref"
// value as written and, for an error of the resolver or of hydration, the rule that keeps it
// out or what is wrong with its file.
std::string unfollowed_reference_reason(const json::Value& reference, const SpecError& error);
std::string unfollowed_reference_reason(const HydrateError& error);
// The same for a reason `why` the resolver does not know; `hop`, as compact JSON, is the later
// reference of the chain that failed.
std::string unfollowed_reference_reason(const json::Value& reference,
                                        const std::optional<std::string>& hop,
                                        std::string_view why);

// Why what a reference designates cannot stand for the piece named `piece`: "it designates a
// string, not a parameter", or for an object, `object_problem` ("with no \"content\"").
std::string designates_no_piece(const json::Value& target, std::string_view piece,
                                std::string_view object_problem);
// Why a content key is left out: it does not parse as a media type, or it is a range that
// holds none ("*/*+json").
std::string media_key_reason(std::string_view key);
// "a string", "an array", "an object", ...: what a JSON value is, for a reason.
std::string_view json_kind_phrase(const json::Value& value) noexcept;

// The path without its last component, trailing separators ignored; none when it has no
// last component (the empty path, or a root such as "/").
std::optional<std::string> parent_directory(std::string_view path);

}  // namespace palomint::openapi
