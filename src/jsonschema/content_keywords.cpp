/*
 * Implements the content keywords: a table of five built-in base encodings and an
 * "application/json" check, the validators that assert them in drafts 6 and 7, and compile
 * functions for both the asserting and annotation-only forms. When both keywords sit in one schema
 * object, compile_content_encoding builds nothing and compile_content_media_type builds a single
 * ContentEncodingMediaTypeValidator. That validator decodes the string once through the encoding's
 * converter, then hands the decoded bytes to the media type check. Encodings and media types the
 * options do not know compile to no validator, so they never fail an instance. From 2019-09 on,
 * the compile functions only record string values as annotations.
 */
#include "jsonschema/content_keywords.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>

#include "json/base_encoding.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "jsonschema/format/format_keyword.h"

namespace palomint::jsonschema {

namespace {

using json::BaseEncoding;
using Kind = ValidationErrorKind;

// The decoded bytes, or none. Base16 also takes lower-case digits: a text that does not
// decode is decoded again in upper case.
std::optional<std::string> decode(BaseEncoding encoding, std::string_view text) {
  // The text is tried as given first, so well-formed input is decoded once and only failures pay
  // for the upper-case retry.
  std::string bytes;
  if (json::base_decode(encoding, text, &bytes)) return bytes;
  // Other encodings are case-sensitive as the decoder defines them, so a failure there is final.
  if (encoding != BaseEncoding::Base16) return std::nullopt;
  std::string upper;
  // Pure ASCII is upper-cased byte by byte, touching only 'a' to 'z'; for example "ff" fails the
  // first decode, becomes "FF" and decodes to one byte.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    upper.assign(text);
    std::ranges::transform(upper, upper.begin(), [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
  } else {
    // Text with non-ASCII characters goes through ICU's root-locale upper-casing instead of byte
    // arithmetic.
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toUpper(icu::Locale::getRoot());
    // ICU marks a string it had no memory for as bogus: no verdict on the text.
    if (wide.isBogus()) throw std::bad_alloc();
    wide.toUTF8String(upper);
  }
  // The retry starts from an empty buffer, whatever the failed attempt left in it.
  bytes.clear();
  if (json::base_decode(encoding, upper, &bytes)) return bytes;
  return std::nullopt;
}

template <BaseEncoding Encoding>
bool check_encoding(std::string_view text) {
  // Other encodings use the decoder's check-only form, which builds no byte string; Base16 needs
  // decode() for its upper-case retry.
  if (Encoding != BaseEncoding::Base16) return json::base_decode(Encoding, text);
  return decode(Encoding, text).has_value();
}

template <BaseEncoding Encoding>
ContentDecoding convert_encoding(std::string_view text) {
  // The result has three states: an empty optional when the text does not decode, an error when
  // the bytes are not UTF-8, and the bytes otherwise.
  std::optional<std::string> bytes = decode(Encoding, text);
  if (!bytes) return std::nullopt;
  // The ContentNotUtf8 error keeps the decoded bytes, the offset up to which they are valid UTF-8,
  // and the length of the bad sequence when the UTF-8 check reports one.
  if (auto error = json::find_utf8_error(*bytes)) {
    std::optional<std::uint8_t> length;
    if (error->error_len) length = static_cast<std::uint8_t>(*error->error_len);
    return std::unexpected(ValidationError::without_location(
        Kind::ContentNotUtf8{std::move(*bytes), error->valid_up_to, length}));
  }
  return bytes;
}

// Pairs the check and the converter for one encoding, so each table entry is fixed at compile
// time.
template <BaseEncoding Encoding>
constexpr ContentEncoding kEncoding{check_encoding<Encoding>, convert_encoding<Encoding>};

struct NamedEncoding {
  std::string_view name;
  ContentEncoding encoding;
};

// Looked up by exact, case-sensitive name.
constexpr std::array<NamedEncoding, 5> kDefaultEncodings = {{
    {"base64", kEncoding<BaseEncoding::Base64>},
    {"base64url", kEncoding<BaseEncoding::Base64Url>},
    {"base32", kEncoding<BaseEncoding::Base32>},
    {"base32hex", kEncoding<BaseEncoding::Base32Hex>},
    {"base16", kEncoding<BaseEncoding::Base16>},
}};

// A keyword value that must be a string but is not fails compilation with a Type error at the
// given location.
BoxedValidationError string_expected(const json::Value& value, const Location& location) {
  return keyword_value_error(Kind::Type{JsonType(JsonType::String)}, value, location);
}

}  // namespace

// The returned pointer points into the static table; unknown names give null.
const ContentEncoding* default_content_encoding(std::string_view name) noexcept {
  for (const NamedEncoding& entry : kDefaultEncodings) {
    if (entry.name == name) return &entry.encoding;
  }
  return nullptr;
}

ContentMediaTypeCheck default_content_media_type(std::string_view name) noexcept {
  return name == "application/json" ? check_json_media_type : nullptr;
}

// The whole text must read as JSON.
bool check_json_media_type(std::string_view text) {
  return json::read_json(text).has_value();
}

bool ContentEncodingMediaTypeValidator::is_valid(const json::Value& instance,
                                                 ValidationContext&) const {
  // Non-strings pass.
  if (!instance.is_string()) return true;
  ContentDecoding decoded = converter_(instance.as_string());
  // The check passes only when the string decodes, the bytes are UTF-8 and the media type check
  // accepts them.
  return decoded && *decoded && media_type_check_(**decoded);
}

BoxedValidationError ContentEncodingMediaTypeValidator::validate(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext&) const {
  // Repeats the decode and check of is_valid and builds an error only after they fail, so valid
  // instances cost no more here than there.
  if (!instance.is_string()) return nullptr;
  ContentDecoding decoded = converter_(instance.as_string());
  if (decoded && *decoded && media_type_check_(**decoded)) return nullptr;
  auto error_at = [&](Kind kind, std::string_view keyword) {
    return ValidationError::create(std::move(kind), instance, instance_location,
                                   location_.join(keyword), tracker);
  };
  // The order of these tests matches the decoding stages. A UTF-8 failure reuses the kind carried
  // by the converter's error, and the location is joined with "contentEncoding" from the object's
  // location.
  if (!decoded) return error_at(std::move(decoded.error()->kind), "contentEncoding");
  // Text that does not decode at all.
  if (!*decoded) return error_at(Kind::ContentEncoding{encoding_}, "contentEncoding");
  // Only the media type check is left to have failed.
  return error_at(Kind::ContentMediaType{media_type_}, "contentMediaType");
}

BoxedErrorIterator ContentEncodingMediaTypeValidator::iter_errors(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  // Holds at most one error, the one validate() reports.
  BoxedValidationError error = validate(instance, instance_location, tracker, context);
  if (!error) return std::make_unique<EmptyErrorIterator>();
  return std::make_unique<SingleErrorIterator>(std::move(error));
}

EvaluationResult ContentEncodingMediaTypeValidator::evaluate(const json::Value& instance,
                                                             const LazyLocation& instance_location,
                                                             const RefTracker* tracker,
                                                             ValidationContext& context) const {
  return evaluate_leaf(*this, instance, instance_location, tracker, context);
}

bool ContentEncodingMediaTypeValidator::trace(const json::Value& instance,
                                              const LazyLocation& instance_location,
                                              TraceCallback callback,
                                              ValidationContext& context) const {
  return trace_leaf(*this, instance, instance_location, callback, context);
}

CompileResult compile_content_encoding(const CompileContext& context, const json::Value& parent,
                                       const json::Value& value) {
  // Beside a media type, the media type's compile function checks both.
  if (parent.find("contentMediaType") != nullptr) return nullptr;
  Location location = context.location.join("contentEncoding");
  if (!value.is_string()) return std::unexpected(string_expected(value, location));
  const ContentEncodingCheck check = context.config->content_encoding_check(value.as_string());
  // An encoding known to neither the options nor the defaults builds nothing, so it asserts
  // nothing.
  if (check == nullptr) return nullptr;
  return std::make_unique<ContentEncodingValidator>(std::string(value.as_string()), check,
                                                    std::move(location));
}

CompileResult compile_content_media_type(const CompileContext& context, const json::Value& parent,
                                         const json::Value& value) {
  if (!value.is_string()) {
    return std::unexpected(string_expected(value, context.location.join("contentMediaType")));
  }
  const ValidationOptions& options = *context.config;
  const ContentMediaTypeCheck check = options.content_media_type_check(value.as_string());
  // An unknown media type builds nothing here, and with it no check of a neighbouring encoding
  // either.
  if (check == nullptr) return nullptr;
  if (const json::Value* encoding = parent.find("contentEncoding")) {
    if (!encoding->is_string()) {
      return std::unexpected(string_expected(*encoding, context.location.join("contentEncoding")));
    }
    const ContentEncodingConverter converter =
        options.content_encoding_convert(encoding->as_string());
    // An encoding without a converter builds nothing, so neither keyword asserts.
    if (converter == nullptr) return nullptr;
    // Built at the object's location, not the keyword's, because its errors choose the keyword
    // that failed.
    return std::make_unique<ContentEncodingMediaTypeValidator>(std::string(value.as_string()),
                                                               std::string(encoding->as_string()),
                                                               check, converter, context.location);
  }
  // Without an encoding, the raw string goes straight to the media type check.
  return std::make_unique<ContentMediaTypeValidator>(std::string(value.as_string()), check,
                                                     context.location.join("contentMediaType"));
}

CompileResult compile_content_encoding_annotation(const CompileContext& context, const json::Value&,
                                                  const json::Value& value) {
  // A non-string value records no annotation and raises no compile error.
  if (!value.is_string()) return nullptr;
  return std::make_unique<AnnotationValidator>(json::Value::string(value.as_string()),
                                               context.location.join("contentEncoding"));
}

CompileResult compile_content_media_type_annotation(const CompileContext& context,
                                                    const json::Value&, const json::Value& value) {
  if (!value.is_string()) return nullptr;
  return std::make_unique<AnnotationValidator>(json::Value::string(value.as_string()),
                                               context.location.join("contentMediaType"));
}

CompileResult compile_content_schema_annotation(const CompileContext& context,
                                                const json::Value& parent,
                                                const json::Value& value) {
  // Recorded only beside "contentMediaType". The value is stored as it stands and is not compiled
  // as a subschema.
  if (parent.find("contentMediaType") == nullptr) return nullptr;
  return std::make_unique<AnnotationValidator>(value, context.location.join("contentSchema"));
}

}  // namespace palomint::jsonschema
