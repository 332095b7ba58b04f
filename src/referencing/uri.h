// Absolute URIs of schema resources: parsing, RFC 3986 resolution and normalization over
// uriparser, the shared form the registry keys by, and the cache of resolutions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "absl/hash/hash.h"
#include "json/hash_tables.h"
#include "referencing/error.h"

namespace palomint::referencing {

// The base of every document that has no identifier and no URI of its own.
inline constexpr std::string_view kDefaultBaseUri = "json-schema:///";

// An absolute URI (it has a scheme) in normalized form, with the bounds of its components.
// Two URIs are equal when their texts are equal byte for byte.
class Uri {
 public:
  std::string_view text() const noexcept { return text_; }
  std::string_view scheme() const noexcept { return part(0, scheme_end_); }
  bool has_authority() const noexcept { return authority_start_ != kNone; }
  // Between "//" and the path; empty when there is none.
  std::string_view authority() const noexcept {
    return has_authority() ? part(authority_start_, path_start_) : std::string_view();
  }
  std::string_view path() const noexcept { return part(path_start_, path_end_); }
  bool has_query() const noexcept { return query_end_ != path_end_; }
  // After "?"; empty when there is none.
  std::string_view query() const noexcept {
    return has_query() ? part(path_end_ + 1, query_end_) : std::string_view();
  }
  bool has_fragment() const noexcept { return query_end_ != text_.size(); }
  // After "#"; empty when there is none.
  std::string_view fragment() const noexcept {
    return has_fragment() ? part(query_end_ + 1, text_.size()) : std::string_view();
  }
  // The text up to the end of the query, or of the path when there is no query.
  std::string_view text_without_fragment() const noexcept { return part(0, query_end_); }
  Uri without_fragment() const;
  // This URI with the given fragment, which must already be valid fragment text.
  Uri with_fragment(std::string_view fragment) const;

  friend bool operator==(const Uri& a, const Uri& b) noexcept { return a.text_ == b.text_; }
  template <typename H>
  friend H AbslHashValue(H state, const Uri& uri) {
    return H::combine(std::move(state), uri.text());
  }

 private:
  static constexpr std::size_t kNone = std::string::npos;
  Uri() = default;
  std::string_view part(std::size_t from, std::size_t to) const noexcept {
    return std::string_view(text_).substr(from, to - from);
  }
  // Takes text that uriparser accepted as an absolute URI.
  static Uri from_valid_text(std::string text);
  friend struct UriFactory;

  std::string text_;
  std::size_t scheme_end_ = 0;  // the ':' after the scheme
  std::size_t authority_start_ = kNone;
  std::size_t path_start_ = 0;
  std::size_t path_end_ = 0;
  std::size_t query_end_ = 0;  // also the '#' of the fragment, or the text's end
};

// An absolute URI shared by reference count (atomic, so finished registries can be read
// from any thread). Equality is by text; the same object is only a shortcut for it.
class SharedUri {
 public:
  explicit SharedUri(Uri uri) : uri_(std::make_shared<const Uri>(std::move(uri))) {}

  const Uri& operator*() const noexcept { return *uri_; }
  const Uri* operator->() const noexcept { return uri_.get(); }
  std::string_view text() const noexcept { return uri_->text(); }
  bool same_object(const SharedUri& other) const noexcept { return uri_ == other.uri_; }
  // Stable while any copy lives; sets that key by identity rather than text use it.
  const void* identity() const noexcept { return uri_.get(); }

  friend bool operator==(const SharedUri& a, const SharedUri& b) noexcept {
    return a.same_object(b) || a.text() == b.text();
  }
  template <typename H>
  friend H AbslHashValue(H state, const SharedUri& uri) {
    return H::combine(std::move(state), uri.text());
  }

 private:
  std::shared_ptr<const Uri> uri_;
};

inline std::string_view uri_key_text(std::string_view text) noexcept {
  return text;
}
inline std::string_view uri_key_text(const Uri& uri) noexcept {
  return uri.text();
}
inline std::string_view uri_key_text(const SharedUri& uri) noexcept {
  return uri.text();
}

// Hashing and equality by URI text, so text-keyed containers can be probed with a view.
struct UriTextHash {
  using is_transparent = void;
  template <typename T>
  std::size_t operator()(const T& key) const noexcept {
    return absl::Hash<std::string_view>{}(uri_key_text(key));
  }
};
struct UriTextEq {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const noexcept {
    return uri_key_text(a) == uri_key_text(b);
  }
};

// Absolute URIs keyed by text: the registry's known URIs, a set of custom vocabularies.
using UriSet = FlatHashSet<Uri, UriTextHash, UriTextEq>;

// Inserts the URI unless one of equal text is there (the old entry stays); true when new.
bool uri_set_insert(UriSet& set, const Uri& uri);

// "json-schema:///", parsed once per process.
const SharedUri& default_base_uri();

// A URI reference made absolute: normalized, then resolved against "json-schema:///" when
// it has no scheme ("a.json" becomes "json-schema:///a.json"). Fails with InvalidUri.
[[nodiscard]] std::expected<Uri, ReferencingError> parse_uri_against_default_base(
    std::string_view text);

// The reference resolved against the base (RFC 3986 section 5.2) and normalized. A base
// with a fragment is refused, unless the reference is exactly the fragment it ends with.
[[nodiscard]] std::expected<Uri, UriError> resolve_uri_against(const Uri& base,
                                                               std::string_view reference);

UriError uri_resolve_error(std::string_view reference, const Uri& base, UriResolveErrorKind kind);

// True when the text may stand after "#" as it is: fragment characters and "%" followed
// by two hexadecimal digits.
bool is_valid_fragment(std::string_view text) noexcept;

// Successful resolutions by (base text, reference text). One registry owns one cache: its
// build fills it without locking, finished registries go through the lock.
class UriCache {
 public:
  UriCache() = default;
  UriCache(const UriCache&) = delete;
  UriCache& operator=(const UriCache&) = delete;
  // Only while no other thread can reach either cache.
  UriCache(UriCache&& other) noexcept : map_(std::move(other.map_)) {}

  // For the one thread that builds the registry.
  [[nodiscard]] std::expected<SharedUri, ReferencingError> resolve_unlocked(
      const Uri& base, std::string_view reference);
  // For any thread: a shared probe first, then one resolver at a time while readers go on,
  // and exclusive access only for the insertion.
  [[nodiscard]] std::expected<SharedUri, ReferencingError> resolve_against(
      const Uri& base, std::string_view reference);
  std::size_t size_unlocked() const noexcept { return map_.size(); }

 private:
  struct Key {
    std::string base;
    std::string reference;
  };
  using KeyView = std::pair<std::string_view, std::string_view>;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(const Key& key) const noexcept {
      return (*this)(KeyView(key.base, key.reference));
    }
    std::size_t operator()(const KeyView& key) const noexcept {
      return absl::HashOf(key.first, key.second);
    }
  };
  struct KeyEq {
    using is_transparent = void;
    static KeyView view(const Key& key) noexcept { return {key.base, key.reference}; }
    static KeyView view(const KeyView& key) noexcept { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return view(a) == view(b);
    }
  };

  const SharedUri* probe(const Uri& base, std::string_view reference) const;
  [[nodiscard]] std::expected<SharedUri, ReferencingError> resolve_new(
      const Uri& base, std::string_view reference) const;
  void insert(const Uri& base, std::string_view reference, const SharedUri& uri);

  FlatHashMap<Key, SharedUri, KeyHash, KeyEq> map_;
  mutable std::shared_mutex lock_;
  std::mutex upgrade_;  // held in the upgradable read mode: one resolver of misses at a time
};

}  // namespace palomint::referencing
