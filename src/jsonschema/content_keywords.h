// "contentEncoding", "contentMediaType" and "contentSchema": assertions in drafts 6 and 7,
// annotations from 2019-09 on, with the built-in encodings and media types.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "jsonschema/keyword.h"
#include "jsonschema/options.h"

namespace palomint::jsonschema {

// The built-in tables, which the options consult after their own.
const ContentEncoding* default_content_encoding(std::string_view name) noexcept;
ContentMediaTypeCheck default_content_media_type(std::string_view name) noexcept;

// "application/json": exactly one JSON document, white space around it allowed.
bool check_json_media_type(std::string_view text);

// One content keyword alone: a string must pass the named check. Error is the kind that
// carries the name.
template <typename Error>
class ContentCheckValidator final : public LeafKeywordValidator<ContentCheckValidator<Error>> {
 public:
  ContentCheckValidator(std::string name, bool (*check)(std::string_view), Location location)
      : LeafKeywordValidator<ContentCheckValidator>(std::move(location)),
        name_(std::move(name)),
        check_(check) {}
  bool holds(const json::Value& instance) const {
    return !instance.is_string() || check_(instance.as_string());
  }
  ValidationErrorKind error_kind(const json::Value&) const { return Error{name_}; }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_string();
  }

 private:
  std::string name_;
  bool (*check_)(std::string_view);
};

using ContentEncodingValidator = ContentCheckValidator<ValidationErrorKind::ContentEncoding>;
using ContentMediaTypeValidator = ContentCheckValidator<ValidationErrorKind::ContentMediaType>;

// Both keywords of one schema object: the string is decoded once and its content checked.
// Its location is the object's; its errors sit at the keyword that failed.
class ContentEncodingMediaTypeValidator final : public Validate {
 public:
  ContentEncodingMediaTypeValidator(std::string media_type, std::string encoding,
                                    ContentMediaTypeCheck media_type_check,
                                    ContentEncodingConverter converter, Location location)
      : media_type_(std::move(media_type)),
        encoding_(std::move(encoding)),
        media_type_check_(media_type_check),
        converter_(converter),
        location_(std::move(location)) {}

  PALOMINT_VALIDATE_OVERRIDES;
  const Location& location() const noexcept override { return location_; }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_string();
  }

 private:
  std::string media_type_;
  std::string encoding_;
  ContentMediaTypeCheck media_type_check_;
  ContentEncodingConverter converter_;
  Location location_;
};

// Drafts 6 and 7.
[[nodiscard]] CompileResult compile_content_encoding(const CompileContext& context,
                                                     const json::Value& parent,
                                                     const json::Value& value);
[[nodiscard]] CompileResult compile_content_media_type(const CompileContext& context,
                                                       const json::Value& parent,
                                                       const json::Value& value);
// 2019-09 on: annotations only.
[[nodiscard]] CompileResult compile_content_encoding_annotation(const CompileContext& context,
                                                                const json::Value& parent,
                                                                const json::Value& value);
[[nodiscard]] CompileResult compile_content_media_type_annotation(const CompileContext& context,
                                                                  const json::Value& parent,
                                                                  const json::Value& value);
[[nodiscard]] CompileResult compile_content_schema_annotation(const CompileContext& context,
                                                              const json::Value& parent,
                                                              const json::Value& value);

}  // namespace palomint::jsonschema
