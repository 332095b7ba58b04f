#include "openapi/model/responses.h"

#include <fmt/format.h>

#include <algorithm>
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
    if (auto* untraced = std::get_if<SpecError::SchemaBuildError>(&errors[i].data)) {
      untraced->target = fmt::format("response {} {}", key, untraced->target);
    }
    if (errors[i].left_out) {
      errors[i].left_out->target = fmt::format("response {} {}", key, errors[i].left_out->target);
    }
  }
  return declared;
}

}  // namespace

std::uint64_t unread_contents(const DeclaredResponse& response) {
  return static_cast<std::uint64_t>(response.left_out) +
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
    json::Value value = member.value;
    bool left_out = false;
    if (const json::Value* ref = value.is_object() ? value.find("$ref") : nullptr) {
      auto target = resolver.resolve_ref(*ref, false);
      if (target) {
        value = std::move(*target);
      } else {
        // The status still counts and is matched; only what it holds is left out.
        SpecError error = std::move(target.error());
        error.left_out = UntracedSchema{fmt::format("response {}", member.name()),
                                        unfollowed_reference_reason(*ref, error)};
        errors.push_back(std::move(error));
        value = json::Value::object({});
        left_out = true;
      }
    }
    if (member.name() == "default") {
      built.default_response =
          build_declared(member.name(), value, StatusPattern{}, left_out, resolver, draft, errors);
      built.has_default = true;
      continue;
    }
    auto pattern = parse_status_key(member.name());
    if (!pattern) {
      errors.push_back(std::move(pattern.error()));
      return;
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
