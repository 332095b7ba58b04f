#include "openapi/model/responses.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "json/utf8.h"

namespace palomint::openapi {

namespace {

constexpr std::size_t kPositionCodes = 11;  // ten digits and the free position

std::size_t position_code(StatusPattern::Position p) {
  return p.fixed ? p.digit : 10;
}

// The three-character text of every pattern, indexed by its position codes.
constexpr auto kPatternTexts = [] {
  std::array<char, kPositionCodes * kPositionCodes * kPositionCodes * 3> texts{};
  std::size_t at = 0;
  for (std::size_t h = 0; h < kPositionCodes; ++h) {
    for (std::size_t t = 0; t < kPositionCodes; ++t) {
      for (std::size_t u = 0; u < kPositionCodes; ++u) {
        for (std::size_t code : {h, t, u}) texts[at++] = code == 10 ? 'X' : char('0' + code);
      }
    }
  }
  return texts;
}();

// The code point at the start of `bytes`; U+FFFD where the bytes are not UTF-8.
char32_t first_character(std::string_view bytes) {
  std::size_t length = json::utf8_sequence_length(bytes);
  if (length == 0) return U'\uFFFD';
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(bytes[0]) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  return c;
}

DeclaredResponse build_declared(std::string_view key, const json::Value& value,
                                StatusPattern pattern, bool left_out, RefResolver& resolver,
                                referencing::Draft draft, std::vector<SpecError>& errors) {
  const json::Value* description = value.find("description");
  const std::size_t before = errors.size();
  DeclaredResponse declared{
      .description = description != nullptr ? std::string(description->as_string()) : "",
      .contents =
          build_response_contents(value, resolver.root(), draft, errors, &resolver.inventories()),
      .pattern = pattern,
      .left_out = left_out,
  };
  // The contents name their media type; the response names itself.
  for (std::size_t i = before; i < errors.size(); ++i) {
    // A content no record stands for is counted here, among the response's bodies.
    if (errors[i].left_out && errors[i].left_out->unread) {
      ++declared.unusable_contents;
      errors[i].left_out->unread = false;
    }
    // Whatever a content leaves out counts among the response keywords; a schema left out
    // for its validator is named from the error, so its record carries only that.
    if (errors[i].get<SpecError::SchemaBuildError>() != nullptr) errors[i].left_out.emplace();
    if (errors[i].left_out) {
      errors[i].left_out->figure = UntracedSchema::Figure::response_keywords;
    }
    if (auto* untraced = std::get_if<SpecError::SchemaBuildError>(&errors[i].data)) {
      untraced->target = fmt::format("response {} {}", key, untraced->target);
    }
    if (errors[i].left_out && !errors[i].left_out->target.empty()) {
      errors[i].left_out->target = fmt::format("response {} {}", key, errors[i].left_out->target);
    }
  }
  return declared;
}

// A response holds at least one of the members a response may have: a schema or anything else
// that holds none is not one.
bool is_response(const json::Value& value, SpecVersion version) {
  if (!value.is_object()) return false;
  static constexpr std::string_view kOpenApi3[] = {"description", "content", "headers", "links"};
  static constexpr std::string_view kSwagger2[] = {"description", "schema", "headers", "examples"};
  const std::span<const std::string_view> members =
      version == SpecVersion::Swagger2 ? std::span(kSwagger2) : std::span(kOpenApi3);
  return std::ranges::any_of(members,
                             [&](std::string_view name) { return value.find(name) != nullptr; });
}

}  // namespace

std::uint64_t declared_response_count(const ResponseSet& responses) {
  return responses.declared.size() + (responses.has_default ? 1 : 0) + responses.unusable_keys;
}

std::uint64_t unread_contents(const DeclaredResponse& response) {
  return static_cast<std::uint64_t>(response.left_out) + response.unusable_contents +
         static_cast<std::uint64_t>(std::ranges::count_if(
             response.contents, [](const BodyContent& content) { return content.left_out; }));
}

int StatusPattern::fixed_count() const {
  return static_cast<int>(
      std::count_if(positions.begin(), positions.end(), [](Position p) { return p.fixed; }));
}

bool StatusPattern::fits(StatusDigits status) const {
  const auto& [h, t, u] = positions;
  return (!h.fixed || h.digit == status.hundreds) && (!t.fixed || t.digit == status.tens) &&
         (!u.fixed || u.digit == status.units);
}

std::string_view StatusPattern::as_str() const {
  std::size_t index = 0;
  for (Position p : positions) index = index * kPositionCodes + position_code(p);
  return std::string_view(kPatternTexts.data() + index * 3, 3);
}

std::expected<StatusPattern, SpecError> parse_status_key(std::string_view key) {
  if (key.size() != 3) return std::unexpected(SpecError{SpecError::StatusKeyLength{}});
  StatusPattern pattern;
  for (std::size_t i = 0; i < 3; ++i) {
    char c = key[i];
    if (c >= '0' && c <= '9') {
      pattern.positions[i] = {true, static_cast<std::uint8_t>(c - '0')};
    } else if (c != 'X') {
      return std::unexpected(SpecError{SpecError::StatusKeyChar{first_character(key.substr(i))}});
    }
  }
  return pattern;
}

void build_operation_responses(const json::Value& responses_value, RefResolver& resolver,
                               referencing::Draft draft, std::vector<SpecError>& errors,
                               ResponseSet& responses) {
  if (!responses_value.is_object()) {
    errors.push_back(SpecError{SpecError::InvalidType{"responses", jsonschema::JsonType::Object}});
    return;
  }
  ResponseSet built;
  built.declared.reserve(responses_value.size());
  built.default_response.description = "Default";
  for (const json::Member& member : responses_value.members()) {
    // An extension is no response.
    if (member.name().starts_with("x-")) continue;
    const bool fallback = member.name() == "default";
    std::expected<StatusPattern, SpecError> pattern =
        fallback ? StatusPattern{} : parse_status_key(member.name());
    if (!pattern) {
      // No status can be matched to it: it counts as a response never seen.
      SpecError error = std::move(pattern.error());
      error.left_out = UntracedSchema{
          fmt::format("response {}", member.name()),
          fmt::format("its key {} is not a status (200), a range (2XX) or \"default\"",
                      json::to_json(json::Value::string(member.name()))),
          false, UntracedSchema::Figure::responses};
      errors.push_back(std::move(error));
      ++built.unusable_keys;
      continue;
    }
    json::Value value = member.value;
    bool left_out = false;
    if (const json::Value* ref = value.is_object() ? value.find("$ref") : nullptr) {
      std::optional<std::string> hop;
      auto target = resolver.resolve_ref(*ref, false, &hop);
      std::optional<std::string> failure;
      if (!target) {
        failure = unfollowed_reference_reason(*ref, target.error());
      } else if (!is_response(*target, resolver.version())) {
        failure = unfollowed_reference_reason(
            *ref, hop,
            designates_no_piece(*target, "a response", "with none of a response's members"));
        target = std::unexpected(
            SpecError{SpecError::InvalidType{"$ref", jsonschema::JsonType::Object}});
      }
      if (target) {
        value = std::move(*target);
      } else {
        // The status still counts and is matched; only what it holds is left out.
        SpecError error = std::move(target.error());
        error.left_out =
            UntracedSchema{fmt::format("response {}", member.name()), std::move(*failure), false,
                           UntracedSchema::Figure::response_keywords};
        errors.push_back(std::move(error));
        value = json::Value::object({});
        left_out = true;
      }
    }
    if (fallback) {
      built.default_response =
          build_declared(member.name(), value, *pattern, left_out, resolver, draft, errors);
      built.has_default = true;
      continue;
    }
    built.declared.push_back(
        build_declared(member.name(), value, *pattern, left_out, resolver, draft, errors));
  }
  // Stable at every size: responses of equal specificity keep the byte order of their keys.
  std::stable_sort(built.declared.begin(), built.declared.end(),
                   [](const DeclaredResponse& a, const DeclaredResponse& b) {
                     return a.pattern.fixed_count() > b.pattern.fixed_count();
                   });
  responses = std::move(built);
}

}  // namespace palomint::openapi
