/*
 * Follows "$ref" values for one model build and words the reasons when one is not followed. A
 * pointer ("#...") is looked up in the root document. "file#pointer" is joined to a base
 * directory, and each file is read and parsed once into document_cache_. resolve_ref and
 * resolve_link share a ReferenceChain that records every place reached, which stops cycles and
 * caps the hop count. switch_base_dir and restore_base_dir push and pop the base directory, so
 * each switch must be paired with one restore.
 */
#include "openapi/model/ref_resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "http/media_type.h"
#include "json/file.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

bool is_ascii_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "scheme://..." with a scheme of two or more characters, so "C:/x" stays a path.
bool is_url(std::string_view text) noexcept {
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon < 2 || !is_ascii_alpha(text[0])) return false;
  for (char c : text.substr(0, colon)) {
    bool digit = c >= '0' && c <= '9';
    if (!is_ascii_alpha(c) && !digit && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string join_path(std::string_view base, std::string_view file) {
  // An absolute file, or no base at all, is taken as written. Otherwise exactly one slash is put
  // between: "specs" and "a.json" give "specs/a.json".
  if (file.starts_with('/') || base.empty()) return std::string(file);
  std::string joined(base);
  if (!joined.ends_with('/')) joined.push_back('/');
  joined.append(file);
  return joined;
}

// Where a reference leads: the file (none for the document) and the pointer. Coming back to
// one is a cycle, whatever path text led there, symbolic links included.
std::string place_of(const std::string& file, std::string_view text) {
  std::string key;
  if (!file.empty()) {
    std::error_code error;
    // canonical fails for a file that does not exist, and then the lexically normal form is the
    // key.
    std::filesystem::path real = std::filesystem::canonical(file, error);
    key = error ? std::filesystem::path(file).lexically_normal().string() : real.string();
  }
  // The text always holds a '#' here: resolve_one fails a non-pointer reference without one before
  // this is reached.
  key.append(text.substr(text.find('#')));
  return key;
}

}  // namespace

std::optional<std::string> parent_directory(std::string_view path) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return std::nullopt;
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = trimmed.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

RefResolver::RefResolver(json::Value root, SpecVersion version,
                         std::optional<std::string_view> location)
    : root_(std::move(root)), version_(version) {
  if (location) {
    // A URL leaves base_dir_ empty. The flag then makes every file reference fail in resolve_one.
    remote_location_ = is_url(*location);
    // A path with no last component, such as "/", becomes its own base.
    if (!remote_location_) base_dir_ = parent_directory(*location).value_or(std::string(*location));
  } else {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (!error) base_dir_ = current.string();
  }
  // root_dir_ never changes afterwards. directory_of falls back to it for references written in
  // the root document.
  root_dir_ = base_dir_;
}

bool holds_reference(const json::Value& value) {
  return value.is_object() && value.find("$ref") != nullptr;
}

std::expected<json::Value, SpecError> RefResolver::resolve_ref(
    const json::Value& reference, bool switch_base, std::optional<std::string>* last_hop) {
  ReferenceChain chain;
  // switch_base is false for every hop, so the base switches at most once, after the whole chain.
  auto target = resolve_link(reference, chain, false);
  while (target && holds_reference(*target)) {
    // Its own handle keeps the reference alive once `target` moves on.
    const json::Value next = *target->find("$ref");
    // Set only from the second reference on; a single reference leaves *last_hop untouched.
    if (last_hop != nullptr) *last_hop = json::to_json(next);
    target = resolve_link(next, chain, false);
  }
  // This also runs after a failure, so the caller must restore even when target holds an error.
  if (switch_base) switch_base_dir(chain);
  return target;
}

std::expected<json::Value, SpecError> RefResolver::resolve_link(const json::Value& reference,
                                                                ReferenceChain& chain,
                                                                bool switch_base) {
  // Only the first reference of a chain resolves against the current base. Later ones resolve
  // against the file the previous hop reached.
  const bool first = chain.reached.empty();
  auto failure = [&](SpecError error) {
    if (!first) error.failed_hop = json::to_json(reference);
    if (switch_base) switch_base_dir(chain);
    return std::unexpected(std::move(error));
  };
  if (!reference.is_string()) {
    return failure(SpecError{SpecError::RefNotString{json::to_json(reference)}});
  }
  // The check comes before resolving, so the 33rd reference of a chain fails when
  // kMaxReferenceHops is 32.
  if (chain.reached.size() == kMaxReferenceHops) {
    return failure(SpecError{SpecError::RefChainTooLong{}});
  }
  const std::string_view text = reference.as_string();
  // A previous hop that stayed in the root document leaves chain.file empty, and directory_of then
  // yields root_dir_.
  const std::string directory = first ? base_dir_ : directory_of(chain.file);
  std::string file;
  auto target = resolve_one(text, directory, file);
  // Set before the outcome is known: a base switch follows the file even when it fails.
  chain.file = std::move(file);
  if (!target) return failure(std::move(target.error()));
  // The key is the canonical file plus the pointer. "./a.json#/x" and "a.json#/x" are the same
  // place, so reaching either a second time is a cycle.
  std::string place = place_of(chain.file, text);
  if (std::ranges::find(chain.reached, place) != chain.reached.end()) {
    return failure(SpecError{SpecError::RefCycle{}});
  }
  chain.reached.push_back(std::move(place));
  if (switch_base) switch_base_dir(chain);
  return target;
}

std::expected<json::Value, SpecError> RefResolver::resolve_one(std::string_view text,
                                                               std::string_view directory,
                                                               std::string& file) {
  if (text.starts_with('#')) {
    if (const json::Value* found = follow_fragment(root_, text)) return *found;
    // The reported pointer drops the leading '#'.
    return std::unexpected(SpecError{SpecError::PointerNotFound{std::string(text.substr(1))}});
  }
  std::size_t hash = text.find('#');
  // Remote documents are never fetched here, and a document that came from a URL has no
  // directory on this disk to read its relative files from.
  if (text.starts_with("http://") || text.starts_with("https://") ||
      hash == std::string_view::npos || remote_location_) {
    return std::unexpected(SpecError{SpecError::UnsupportedRef{std::string(text)}});
  }
  std::string_view pointer = text.substr(hash + 1);
  file = join_path(directory, text.substr(0, hash));
  // The cache key is the joined path, not its canonical form, so two spellings of one file are
  // each read once.
  std::string key = json::utf8_lossy(file);

  auto cached = document_cache_.find(key);
  if (cached == document_cache_.end()) {
    auto content = json::read_whole_file(file);
    // A failed read or parse is not cached, so a later reference to the same file tries again.
    if (!content) {
      return std::unexpected(
          SpecError{SpecError::RefFileError{std::string(pointer), file, kCantOpenFile}});
    }
    std::expected<json::Value, std::string> document = json::read_json(*content);
    if (!document) {
      return std::unexpected(
          SpecError{SpecError::RefFileError{std::string(pointer), file, kInvalidJsonInFile}});
    }
    cached = document_cache_.emplace(std::move(key), std::move(*document)).first;
  }
  if (const json::Value* found = follow_fragment(cached->second, pointer)) {
    return *found;
  }
  return std::unexpected(SpecError{SpecError::PointerNotFound{std::string(pointer)}});
}

void RefResolver::switch_base_dir(const ReferenceChain& chain) {
  // Pushed every time, so each restore_base_dir undoes exactly one switch.
  base_dir_stack_.push_back(std::exchange(base_dir_, directory_of(chain.file)));
}

std::string RefResolver::directory_of(const std::string& file) const {
  if (file.empty()) return root_dir_;
  return parent_directory(file).value_or(root_dir_);
}

std::string unfollowed_reference_reason(const json::Value& reference, const SpecError& error) {
  std::string_view why;
  std::string detail;
  // Example: `"specs/a.json" is not JSON`, with the path quoted as a JSON string.
  if (const auto* file = error.get<SpecError::RefFileError>()) {
    detail = fmt::format(
        "{} {}", json::to_json(json::Value::string(file->path)),
        file->message == kCantOpenFile ? "is missing or not a regular file" : "is not JSON");
    why = detail;
  } else if (error.get<SpecError::PointerNotFound>() != nullptr) {
    why = "nothing is at its pointer";
  } else if (error.get<SpecError::RefNotString>() != nullptr) {
    why = "it is not a string";
  } else if (const auto* unsupported = error.get<SpecError::UnsupportedRef>()) {
    // In a chain, what failed is the reference the chain led to.
    const std::string_view failed = unsupported->reference;
    // The checks mirror resolve_one: http(s) first, then a missing '#'. Any other unsupported
    // reference comes from a URL location.
    why = failed.starts_with("http://") || failed.starts_with("https://")
              ? "remote documents are not read"
          : failed.find('#') == std::string_view::npos
              ? "a file is followed only with a \"#\" and a pointer"
              : "a description loaded from a URL has no files to follow";
  } else if (error.get<SpecError::RefCycle>() != nullptr) {
    why = "it leads back to a reference the chain has already followed";
  } else if (error.get<SpecError::RefChainTooLong>() != nullptr) {
    detail = fmt::format("the chain is longer than {} references", kMaxReferenceHops);
    why = detail;
  } else if (const auto* hydration = error.get<SpecError::HydrationFailed>()) {
    // A hydration failure is reported with its own reference, not with `reference` or any hop.
    return unfollowed_reference_reason(hydration->error);
  } else {
    why = "it cannot be used";
  }
  return unfollowed_reference_reason(reference, error.failed_hop, why);
}

std::string unfollowed_reference_reason(const json::Value& reference,
                                        const std::optional<std::string>& hop,
                                        std::string_view why) {
  const std::string written = json::to_json(reference);
  if (hop) {
    // Example: `$ref "a.json#/x" not followed: it leads to $ref "#/y", not followed: nothing is at
    // its pointer`.
    return fmt::format("$ref {} not followed: it leads to $ref {}, not followed: {}", written, *hop,
                       why);
  }
  return fmt::format("$ref {} not followed: {}", written, why);
}

std::string_view json_kind_phrase(const json::Value& value) noexcept {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  if (value.is_string()) return "a string";
  if (value.is_bool()) return "a boolean";
  if (value.is_null()) return "null";
  // Everything not matched above counts as a number.
  return "a number";
}

std::string media_key_reason(std::string_view key) {
  const std::string written = json::to_json(json::Value::string(key));
  // Called for a key already rejected, so a key that still parses must be a range that holds no
  // media type.
  if (http::MediaType::parse(key)) {
    return fmt::format("its key {} is a range that holds no media type", written);
  }
  return fmt::format("its key {} is not a media type", written);
}

std::string designates_no_piece(const json::Value& target, std::string_view piece,
                                std::string_view object_problem) {
  if (target.is_object())
    return fmt::format("it designates an object {}, not {}", object_problem, piece);
  return fmt::format("it designates {}, not {}", json_kind_phrase(target), piece);
}

std::string unfollowed_reference_reason(const HydrateError& error) {
  std::string_view why;
  switch (error.kind) {
    case HydrateError::Kind::NonLocalRef:
      // A "#..." reference here still failed as non-local. Any other reference names another file
      // or document.
      why = error.reference.starts_with('#')
                ? "inside a schema only pointers into the description (\"#/...\") are followed"
                : "it names another file or document inside a schema";
      break;
    case HydrateError::Kind::TargetNotFound:
      why = "nothing is at its pointer";
      break;
    case HydrateError::Kind::PointerNotUtf8:
      why = "its pointer is not UTF-8 once percent-decoded";
      break;
    case HydrateError::Kind::CalledOff:
      // Never shown: a load called off gives no map.
      why = "the load was called off";
      break;
  }
  return fmt::format("$ref {} not followed: {}",
                     json::to_json(json::Value::string(error.reference)), why);
}

void RefResolver::restore_base_dir() {
  // A restore without a matching switch leaves the base as it is.
  if (base_dir_stack_.empty()) return;
  base_dir_ = std::move(base_dir_stack_.back());
  base_dir_stack_.pop_back();
}

}  // namespace palomint::openapi
