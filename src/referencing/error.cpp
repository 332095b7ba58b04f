/*
 * Renders error values into text. UriError::detail chooses a fixed phrase for the kind and, for
 * parse errors, appends the byte index. ReferencingError::message visits its variant and fills the
 * template for each kind, using detail for InvalidUri. Overloaded merges a set of lambdas into one
 * visitor, and std::visit picks a lambda by the alternative type.
 */
#include "referencing/error.h"

#include <fmt/format.h>

namespace palomint::referencing {

namespace {

// Inherits from each lambda and brings every call operator into scope, so overload resolution
// picks the lambda taking the held type.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// The deduction guide lets Overloaded{...} be built from lambdas without naming their types.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Each phrase ends in "index " so that detail can append the number, giving for example "invalid
// IPv6 address at index 7". The return after the switch covers values outside the enumerators.
std::string_view parse_detail(UriParseErrorKind kind) {
  switch (kind) {
    case UriParseErrorKind::InvalidPercentEncoding:
      return "invalid percent-encoded octet at index ";
    case UriParseErrorKind::UnexpectedCharacter:
      return "unexpected character at index ";
    case UriParseErrorKind::InvalidIpv6Address:
      return "invalid IPv6 address at index ";
  }
  return "unexpected character at index ";
}

// Every kind other than BaseHasFragment gets the rootless-base text.
std::string_view resolve_detail(UriResolveErrorKind kind) {
  if (kind == UriResolveErrorKind::BaseHasFragment) return "base should not have fragment";
  return "when base has a rootless path and no authority, reference should either have scheme, "
         "be empty or start with '#'";
}

}  // namespace

std::string UriError::detail() const {
  return std::visit(
      Overloaded{
          [](const UriParseError& e) { return fmt::format("{}{}", parse_detail(e.kind), e.index); },
          [](const UriResolveError& e) { return std::string(resolve_detail(e.kind)); },
      },
      form);
}

std::string ReferencingError::message() const {
  return std::visit(
      Overloaded{
          [](const Unretrievable& e) {
            return fmt::format(
                "Resource '{}' is not present in a registry and retrieving it failed: {}", e.uri,
                e.source);
          },
          [](const PointerToNowhere& e) {
            return fmt::format("Pointer '{}' does not exist", e.pointer);
          },
          [](const InvalidPercentEncoding& e) {
            return fmt::format(
                "Invalid percent encoding in pointer '{}': the decoded bytes do not represent "
                "valid UTF-8",
                e.pointer);
          },
          [](const InvalidArrayIndex& e) {
            // The failure field, like InvalidPercentEncoding's source, does not appear in the
            // text.
            return fmt::format("Failed to parse array index '{}' in pointer '{}'", e.index,
                               e.pointer);
          },
          [](const NoSuchAnchor& e) { return fmt::format("Anchor '{}' does not exist", e.anchor); },
          [](const InvalidAnchor& e) { return fmt::format("Anchor '{}' is invalid", e.anchor); },
          [](const InvalidUri& e) {
            // A parse error is worded by whether the input was parsed as a reference; a resolve
            // error names both the reference and the base. For example, input "x y" with
            // UnexpectedCharacter at index 1 and is_reference false gives "Invalid URI 'x y':
            // unexpected character at index 1".
            if (const auto* parse = std::get_if<UriParseError>(&e.error.form)) {
              if (parse->is_reference) {
                return fmt::format("Invalid URI reference '{}': {}", parse->input,
                                   e.error.detail());
              }
              return fmt::format("Invalid URI '{}': {}", parse->input, e.error.detail());
            }
            const auto& resolve = std::get<UriResolveError>(e.error.form);
            return fmt::format("Failed to resolve '{}' against '{}': {}", resolve.reference,
                               resolve.base, e.error.detail());
          },
          [](const UnknownMetaSchema& e) {
            return fmt::format(
                "Unknown meta-schema: '{}'. Custom meta-schemas must be registered in the "
                "registry before use",
                e.uri);
          },
          [](const CircularMetaSchema& e) {
            return fmt::format("Circular meta-schema reference detected at '{}'", e.uri);
          },
      },
      data_);
}

}  // namespace palomint::referencing
