/*
 * Parses, resolves and normalizes URIs with uriparser, turning each result into a Uri that stores
 * only its normalized text and the offsets of its parts. uriparser is made to allocate through
 * operator new, and its out-of-memory code becomes std::bad_alloc; ParsedUri owns one parse and
 * frees it. Text goes through parse_into, normalize and to_text, with resolve_parsed adding a base
 * when one is needed, and from_valid_text then splits the text without checking it. UriCache
 * memoizes resolution by (base text, reference), either without locking or under a shared mutex
 * with an extra mutex for writers.
 */
#include "referencing/uri.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>

#include "json/internal_error.h"
#include "json/never_destroyed.h"
#include "referencing/pointer.h"

namespace palomint::referencing {

// Calls Uri::from_valid_text for this file's functions; the text must already be to_text output or
// a Uri's own text, since nothing is checked.
struct UriFactory {
  static Uri from_valid_text(std::string text) { return Uri::from_valid_text(std::move(text)); }
};

namespace {

// uriparser allocates through the C++ allocator, as the rest of a load does, so running out
// of memory in it is the same bad_alloc; each block keeps its size in front for realloc.
constexpr std::size_t kBlockHead = alignof(std::max_align_t);

// Each block is kBlockHead bytes larger than asked: the size sits in the head, and the head keeps
// the returned pointer at max_align_t alignment. An overflowing size or a failed nothrow
// allocation returns null, which uriparser reports as URI_ERROR_MALLOC.
void* uri_malloc(UriMemoryManager* /*manager*/, std::size_t size) {
  if (size > SIZE_MAX - kBlockHead) return nullptr;
  auto* block = static_cast<std::byte*>(::operator new(size + kBlockHead, std::nothrow));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  return block + kBlockHead;
}

// Steps back over the head to the pointer operator new returned; null is ignored.
void uri_free(UriMemoryManager* /*manager*/, void* memory) {
  if (memory != nullptr) ::operator delete(static_cast<std::byte*>(memory) - kBlockHead);
}

// Always copies into a new block, so shrinking a 10-byte block to 4 copies 4 bytes. On failure the
// old block stays valid and null is returned, as C realloc does.
void* uri_realloc(UriMemoryManager* manager, void* memory, std::size_t size) {
  if (memory == nullptr) return uri_malloc(manager, size);
  std::size_t old_size = 0;
  std::memcpy(&old_size, static_cast<std::byte*>(memory) - kBlockHead, sizeof old_size);
  void* moved = uri_malloc(manager, size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, memory, std::min(old_size, size));
  uri_free(manager, memory);
  return moved;
}

// uriparser's emulation helpers build calloc and reallocarray on top of the malloc and realloc of
// this manager.
void* uri_calloc(UriMemoryManager* manager, std::size_t count, std::size_t size) {
  return uriEmulateCalloc(manager, count, size);
}

void* uri_reallocarray(UriMemoryManager* manager, void* memory, std::size_t count,
                       std::size_t size) {
  return uriEmulateReallocarray(manager, memory, count, size);
}

// The final null is the manager's user data, which these functions do not use.
UriMemoryManager uri_memory{uri_malloc,       uri_calloc, uri_realloc,
                            uri_reallocarray, uri_free,   nullptr};

// uriparser's own out-of-memory result is ours, never a fault of the text.
int memory_checked(int rc) {
  if (rc == URI_ERROR_MALLOC) throw std::bad_alloc();
  return rc;
}

// One uriparser parse; the members are freed with the value. The parsed text must outlive
// it until normalization has made the members owned.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  // Members are freed only after set_live, that is after a successful parse or resolution into
  // this value.
  ~ParsedUri() {
    if (live_) uriFreeUriMembersMmA(&uri_, &uri_memory);
  }
  UriUriA* get() { return &uri_; }
  const UriUriA* get() const { return &uri_; }
  void set_live() { live_ = true; }
  bool has_scheme() const { return uri_.scheme.first != nullptr; }

 private:
  UriUriA uri_{};
  bool live_ = false;
};

bool is_hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// uriparser reports only where parsing stopped; the kind follows from what stands there.
UriParseErrorKind classify_parse_error(std::string_view text, std::size_t& index) {
  // Parsing can stop up to two characters past a '%'. In "a%4g" it stops at index 3, finds '%' two
  // places back and moves index to 1.
  for (std::size_t back = 1; back <= 2 && back <= index; ++back) {
    if (text[index - back] == '%') {
      index -= back;
      return UriParseErrorKind::InvalidPercentEncoding;
    }
  }
  // A '%' right at the stop position counts too.
  if (index < text.size() && text[index] == '%') return UriParseErrorKind::InvalidPercentEncoding;
  // Inside an IP literal: a '[' opening the host with no ']' before the failure.
  std::size_t open = text.rfind('[', index == 0 ? 0 : index - 1);
  if (open != std::string_view::npos && open < index && open > 0 &&
      (text[open - 1] == '@' || (open >= 2 && text.substr(open - 2, 2) == "//")) &&
      text.substr(open, index - open).find(']') == std::string_view::npos) {
    return UriParseErrorKind::InvalidIpv6Address;
  }
  return UriParseErrorKind::UnexpectedCharacter;
}

[[nodiscard]] std::expected<void, UriParseError> parse_into(ParsedUri& parsed,
                                                            std::string_view text,
                                                            bool is_reference) {
  static constexpr char kEmpty[] = "";
  // uriparser is given a non-null start even for an empty range, which an empty string_view does
  // not promise.
  const char* first = text.empty() ? kEmpty : text.data();
  const char* error_pos = nullptr;
  const int rc = memory_checked(
      uriParseSingleUriExMmA(parsed.get(), first, first + text.size(), &error_pos, &uri_memory));
  if (rc == URI_SUCCESS) {
    parsed.set_live();
    return {};
  }
  // The error index is an offset into `text`, possibly moved back by classify_parse_error;
  // is_reference records whether the text was parsed as a reference.
  std::size_t index = error_pos != nullptr ? static_cast<std::size_t>(error_pos - first) : 0;
  UriParseErrorKind kind = classify_parse_error(text, index);
  return std::unexpected(UriParseError{std::string(text), kind, index, is_reference});
}

void normalize(ParsedUri& parsed) {
  // ~0U asks for every normalization uriparser offers; a non-memory failure on a parsed URI is
  // reported as an internal error.
  if (memory_checked(uriNormalizeSyntaxExMmA(parsed.get(), ~0U, &uri_memory)) != URI_SUCCESS) {
    throw_internal_error("URI normalization failed");
  }
}

std::string_view range_text(const UriTextRangeA& range) {
  // An unset range, such as a missing scheme, yields an empty view.
  if (range.first == nullptr) return {};
  return std::string_view(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

// Where the authority of a URI reference text lies, if it has one.
bool authority_bounds(std::string_view text, std::size_t& start, std::size_t& end) {
  std::size_t delim = text.find_first_of(":/?#");
  std::size_t after_scheme =
      (delim != std::string_view::npos && text[delim] == ':') ? delim + 1 : 0;
  if (text.substr(after_scheme, 2) != "//") return false;
  start = after_scheme + 2;
  end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  return true;
}

std::string_view default_port(std::string_view scheme) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPorts = {
      {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};
  for (const auto& [name, port] : kPorts) {
    if (name == scheme) return port;
  }
  return {};
}

// The normalized text: uriparser's rendering, with an IPv6 host kept as written (in lower
// case) rather than expanded, and an empty or default port removed.
std::string to_text(ParsedUri& parsed) {
  int required = 0;
  if (uriToStringCharsRequiredA(parsed.get(), &required) != URI_SUCCESS) {
    throw_internal_error("URI could not be written");
  }
  // One extra byte holds the NUL that uriToStringA writes, and the resize removes it.
  std::string text(static_cast<std::size_t>(required) + 1, '\0');
  if (uriToStringA(text.data(), parsed.get(), required + 1, nullptr) != URI_SUCCESS) {
    throw_internal_error("URI could not be written");
  }
  text.resize(static_cast<std::size_t>(required));

  std::size_t start = 0;
  std::size_t end = 0;
  if (!authority_bounds(text, start, end)) return text;
  // The text between the brackets is replaced by the parsed host text in lower case, and the
  // bounds are taken again because its length may change.
  if (parsed.get()->hostData.ip6 != nullptr) {
    std::size_t open = text.find('[', start);
    std::size_t close = text.find(']', open);
    if (open < end && close < end) {
      std::string host(range_text(parsed.get()->hostText));
      for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      text.replace(open + 1, close - open - 1, host);
      if (!authority_bounds(text, start, end)) return text;
    }
  }
  // The port colon is searched for after a ']' closing an IPv6 host and after the last '@' of any
  // user info, since both can hold colons of their own.
  std::size_t host_start = text.find(']', start);
  host_start = (host_start != std::string::npos && host_start < end) ? host_start : start;
  std::size_t at = text.rfind('@', end - 1);
  if (at != std::string::npos && at >= start && at > host_start) host_start = at;
  std::size_t colon = text.find(':', host_start);
  if (colon != std::string::npos && colon < end) {
    std::string_view port = std::string_view(text).substr(colon + 1, end - colon - 1);
    std::string_view scheme = range_text(parsed.get()->scheme);
    if (port.empty() || port == default_port(scheme)) text.erase(colon, end - colon);
  }
  return text;
}

// RFC 3986 section 5.2 with the two refusals, then normalization; the reference has been
// parsed (and possibly normalized) into `ref`.
[[nodiscard]] std::expected<std::string, UriResolveErrorKind> resolve_parsed(
    const Uri& base, ParsedUri& ref, std::string_view ref_text) {
  if (base.has_fragment()) return std::unexpected(UriResolveErrorKind::BaseHasFragment);
  // A base such as "urn:example:a" has no authority and a path not starting with '/'. Against it a
  // relative reference like "b" is refused, while "", "#f" and references with a scheme are
  // resolved.
  bool rootless = !base.has_authority() && !base.path().empty() && base.path()[0] != '/';
  if (rootless && !ref.has_scheme() && !ref_text.empty() && ref_text[0] != '#') {
    return std::unexpected(UriResolveErrorKind::RootlessBaseWithoutAuthority);
  }
  ParsedUri parsed_base;
  // Uri keeps only its text, so the base is parsed again, and a stored Uri that fails to parse is
  // an internal error.
  if (!parse_into(parsed_base, base.text(), false))
    throw_internal_error("stored URI does not parse");
  ParsedUri result;
  // Strict mode treats a reference with a scheme as absolute even when that scheme equals the
  // base's.
  if (memory_checked(uriAddBaseUriExMmA(result.get(), ref.get(), parsed_base.get(),
                                        URI_RESOLVE_STRICTLY, &uri_memory)) != URI_SUCCESS) {
    throw_internal_error("URI resolution failed");
  }
  result.set_live();
  normalize(result);
  return to_text(result);
}

}  // namespace

Uri Uri::from_valid_text(std::string text) {
  Uri uri;
  uri.text_ = std::move(text);
  std::string_view t = uri.text_;
  uri.scheme_end_ = t.find(':');
  std::size_t after = uri.scheme_end_ + 1;
  if (t.substr(after, 2) == "//") {
    uri.authority_start_ = after + 2;
    uri.path_start_ = std::min(t.find_first_of("/?#", after + 2), t.size());
  } else {
    uri.path_start_ = after;
  }
  uri.path_end_ = std::min(t.find_first_of("?#", uri.path_start_), t.size());
  uri.query_end_ = uri.path_end_;
  if (uri.path_end_ < t.size() && t[uri.path_end_] == '?') {
    uri.query_end_ = std::min(t.find('#', uri.path_end_), t.size());
  }
  return uri;
}

Uri Uri::without_fragment() const {
  return from_valid_text(std::string(text_without_fragment()));
}

// Any existing fragment is replaced, and the new one is appended unchecked, so callers must pass
// valid fragment text.
Uri Uri::with_fragment(std::string_view fragment) const {
  std::string text(text_without_fragment());
  text.push_back('#');
  text.append(fragment);
  return from_valid_text(std::move(text));
}

// True when the URI was not yet in the set.
bool uri_set_insert(UriSet& set, const Uri& uri) {
  return set.insert(uri).second;
}

const SharedUri& default_base_uri() {
  // Built on first use and never destroyed; a default base that fails to parse or lacks a scheme
  // is an internal error.
  static const NeverDestroyed<SharedUri> kBase([] {
    ParsedUri parsed;
    if (!parse_into(parsed, kDefaultBaseUri, false) || !parsed.has_scheme()) {
      throw_internal_error("Invalid URI");
    }
    normalize(parsed);
    return SharedUri(UriFactory::from_valid_text(to_text(parsed)));
  }());
  return *kBase;
}

std::expected<Uri, ReferencingError> parse_uri_against_default_base(std::string_view text) {
  auto invalid = [](UriParseError error) {
    return std::unexpected(
        ReferencingError(ReferencingError::InvalidUri{UriError{std::move(error)}}));
  };
  ParsedUri parsed;
  // The text is parsed as a reference, so a relative one is accepted and resolved against the
  // default base below.
  if (auto ok = parse_into(parsed, text, true); !ok) return invalid(std::move(ok.error()));
  normalize(parsed);
  std::string normalized = to_text(parsed);
  if (parsed.has_scheme()) {
    ParsedUri absolute;
    // The normalized text is parsed again as a full URI, so a Uri is built only from text that
    // still parses with a scheme; otherwise it fails with index 0.
    if (auto ok = parse_into(absolute, normalized, false); !ok)
      return invalid(std::move(ok.error()));
    if (!absolute.has_scheme()) {
      return invalid(UriParseError{normalized, UriParseErrorKind::UnexpectedCharacter, 0, false});
    }
    return UriFactory::from_valid_text(std::move(normalized));
  }
  const Uri& base = *default_base_uri();
  auto resolved = resolve_parsed(base, parsed, text);
  if (!resolved) {
    return std::unexpected(ReferencingError(
        ReferencingError::InvalidUri{uri_resolve_error(text, base, resolved.error())}));
  }
  return UriFactory::from_valid_text(std::move(*resolved));
}

std::expected<Uri, UriError> resolve_uri_against(const Uri& base, std::string_view reference) {
  if (!reference.empty() && reference[0] == '#' && base.text().ends_with(reference)) return base;
  ParsedUri parsed;
  if (auto ok = parse_into(parsed, reference, true); !ok) {
    return std::unexpected(UriError{std::move(ok.error())});
  }
  auto resolved = resolve_parsed(base, parsed, reference);
  if (!resolved) return std::unexpected(uri_resolve_error(reference, base, resolved.error()));
  return UriFactory::from_valid_text(std::move(*resolved));
}

UriError uri_resolve_error(std::string_view reference, const Uri& base, UriResolveErrorKind kind) {
  return UriError{UriResolveError{std::string(reference), std::string(base.text()), kind}};
}

// Each '%' needs two hex digits after it, so "%41" passes and "a%2" fails. Every other character
// must pass is_fragment_char, and the empty text is valid.
bool is_valid_fragment(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!is_fragment_char(text[i])) {
      return false;
    }
  }
  return true;
}

const SharedUri* UriCache::probe(const Uri& base, std::string_view reference) const {
  // KeyView looks up by both texts without building the owned strings of a Key.
  auto it = map_.find(KeyView(base.text(), reference));
  return it == map_.end() ? nullptr : &it->second;
}

// Resolves without touching the map, and wraps any failure as InvalidUri.
std::expected<SharedUri, ReferencingError> UriCache::resolve_new(const Uri& base,
                                                                 std::string_view reference) const {
  auto resolved = resolve_uri_against(base, reference);
  if (!resolved) return std::unexpected(ReferencingError::InvalidUri{std::move(resolved.error())});
  return SharedUri(std::move(*resolved));
}

void UriCache::insert(const Uri& base, std::string_view reference, const SharedUri& uri) {
  // An existing entry for the pair is overwritten.
  map_.insert_or_assign(Key{std::string(base.text()), std::string(reference)}, uri);
}

std::expected<SharedUri, ReferencingError> UriCache::resolve_unlocked(const Uri& base,
                                                                      std::string_view reference) {
  // Takes no lock, so it suits only a cache used by one thread at a time. Failures are not stored,
  // so the same bad reference is resolved again on each call.
  if (const SharedUri* hit = probe(base, reference)) return *hit;
  auto resolved = resolve_new(base, reference);
  if (resolved) insert(base, reference, *resolved);
  return resolved;
}

std::expected<SharedUri, ReferencingError> UriCache::resolve_against(const Uri& base,
                                                                     std::string_view reference) {
  {
    // The shared lock covers the common hit and is released before upgrade_ is taken.
    std::shared_lock read(lock_);
    if (const SharedUri* hit = probe(base, reference)) return *hit;
  }
  // Upgradable read: inserts need this mutex too, so while it is held the map only changes
  // under our own hand, and readers may go on probing.
  std::lock_guard upgradable(upgrade_);
  // Probed again, because another thread may have inserted the pair between the release of the
  // shared lock and this point.
  if (const SharedUri* hit = probe(base, reference)) return *hit;
  // Resolution runs while readers can still probe; the exclusive lock is held only for the
  // insertion.
  auto resolved = resolve_new(base, reference);
  if (resolved) {
    std::unique_lock write(lock_);
    insert(base, reference, *resolved);
  }
  return resolved;
}

}  // namespace palomint::referencing
