// Errors of URI handling and of every registry and resolver operation. They are values:
// owned, copyable, and rendered through one fixed message template per kind.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

namespace palomint::referencing {

enum class UriParseErrorKind : std::uint8_t {
  InvalidPercentEncoding = 0,
  UnexpectedCharacter = 1,
  InvalidIpv6Address = 2,
};

enum class UriResolveErrorKind : std::uint8_t {
  BaseHasFragment = 0,
  // A base with a rootless path and no authority (a "urn:" URI) takes only references
  // that have a scheme, are empty or are fragment-only.
  RootlessBaseWithoutAuthority = 1,
};

struct UriParseError {
  std::string input;
  UriParseErrorKind kind;
  std::size_t index;  // byte at which parsing failed
  bool is_reference;  // parsed as a URI reference rather than an absolute URI
  bool operator==(const UriParseError&) const = default;
};

struct UriResolveError {
  std::string reference;
  std::string base;
  UriResolveErrorKind kind;
  bool operator==(const UriResolveError&) const = default;
};

// Why a text did not become an absolute URI.
struct UriError {
  std::variant<UriParseError, UriResolveError> form;

  // The kind's text, followed by the byte index for parse failures.
  std::string detail() const;
  bool operator==(const UriError&) const = default;
};

enum class ReferencingErrorKind : std::uint8_t {
  Unretrievable = 0,
  PointerToNowhere = 1,
  InvalidPercentEncoding = 2,
  InvalidArrayIndex = 3,
  NoSuchAnchor = 4,
  InvalidAnchor = 5,
  InvalidUri = 6,
  UnknownMetaSchema = 7,
  CircularMetaSchema = 8,
};

enum class ArrayIndexFailure : std::uint8_t { Empty, InvalidDigit, Overflow };

struct Utf8DecodeError {
  std::size_t valid_up_to;  // bytes before the first invalid sequence
  bool operator==(const Utf8DecodeError&) const = default;
};

template <typename T, typename Variant>
inline constexpr bool is_variant_alternative = false;
template <typename T, typename... Alternatives>
inline constexpr bool is_variant_alternative<T, std::variant<Alternatives...>> =
    (std::same_as<T, Alternatives> || ...);

class ReferencingError {
 public:
  struct Unretrievable {
    std::string uri;
    std::string source;  // the message of the error that made retrieval fail
    bool operator==(const Unretrievable&) const = default;
  };
  struct PointerToNowhere {
    std::string pointer;
    bool operator==(const PointerToNowhere&) const = default;
  };
  struct InvalidPercentEncoding {
    std::string pointer;
    Utf8DecodeError source;
    bool operator==(const InvalidPercentEncoding&) const = default;
  };
  struct InvalidArrayIndex {
    std::string pointer;
    std::string index;
    ArrayIndexFailure failure;
    bool operator==(const InvalidArrayIndex&) const = default;
  };
  struct NoSuchAnchor {
    std::string anchor;
    bool operator==(const NoSuchAnchor&) const = default;
  };
  struct InvalidAnchor {
    std::string anchor;
    bool operator==(const InvalidAnchor&) const = default;
  };
  struct InvalidUri {
    UriError error;
    bool operator==(const InvalidUri&) const = default;
  };
  struct UnknownMetaSchema {
    std::string uri;
    bool operator==(const UnknownMetaSchema&) const = default;
  };
  struct CircularMetaSchema {
    std::string uri;
    bool operator==(const CircularMetaSchema&) const = default;
  };

  // Alternatives in the order of ReferencingErrorKind.
  using Data =
      std::variant<Unretrievable, PointerToNowhere, InvalidPercentEncoding, InvalidArrayIndex,
                   NoSuchAnchor, InvalidAnchor, InvalidUri, UnknownMetaSchema, CircularMetaSchema>;

  // Naming the alternatives, not asking whether Data is constructible from T, keeps clang
  // from recursing through std::expected's converting constructors.
  template <typename T>
  requires(is_variant_alternative<std::remove_cvref_t<T>, Data>)
      ReferencingError(T&& data)  // NOLINT(google-explicit-constructor): each kind converts
      : data_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(data)) {}

  ReferencingErrorKind kind() const noexcept {
    return static_cast<ReferencingErrorKind>(data_.index());
  }
  const Data& data() const noexcept { return data_; }
  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&data_);
  }

  // The kind's template filled with its data, e.g. "Pointer '/a' does not exist".
  std::string message() const;

  bool operator==(const ReferencingError&) const = default;

 private:
  Data data_;
};

}  // namespace palomint::referencing
