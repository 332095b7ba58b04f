// The response bodies an operation declares, one tracked schema per media type of a
// response's "content" object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/media_type.h"
#include "json/value.h"
#include "openapi/model/ref_resolver.h"
#include "openapi/schema/keyword_map.h"
#include "openapi/schema/parameter_validator.h"
#include "referencing/draft.h"

namespace palomint::openapi {

struct BodyContent {
  http::MediaType media_type;
  // The key as written, when another key of the response has its essence; else empty, and
  // the essence names the content.
  std::string key{};
  // Declared, but its schema is not traced (the operation names why): it counts the responses
  // that carried it, and has no keyword and no validator.
  bool left_out = false;
  std::uint64_t hits = 0;     // recorded responses whose body was checked against it
  double completed_at = 0.0;  // time of the trace that made `keywords` complete
  KeywordMap keywords{};
  json::Value schema;  // hydrated and prepared for its validator
  std::shared_ptr<const CompiledSchema> validator{};
  XmlHints xml_hints{};
  // Of a range: its schema with its "xml" members, until the first XML body under it builds
  // `xml_hints` from it; null once built, and for every other content.
  json::Value xml_source{};

  // What names the content in reports and traces.
  std::string_view label() const noexcept {
    return key.empty() ? media_type.essence() : std::string_view(key);
  }
};

// Where a body is read: a request's body is read as JSON, XML, a form, multipart parts or
// text; a response's as JSON or XML alone.
enum class BodySide : std::uint8_t { request, response };

// Whether a body of this concrete type (lower-case parts) is read on that side.
bool reads_body_type(std::string_view type, std::string_view subtype, BodySide side);

// Whether some body under this content key is read on that side: a type it reads, or a range
// that holds one ("*/*", "application/*", "text/*", "application/*+json"; for requests also
// "multipart/*" and every "text/*+suffix"). Under any other key, no body is ever traced, and
// the schema's keywords are listed unsupported (untraceable_media_type), for request bodies
// and responses alike.
bool holds_readable_type(const http::MediaType& key, BodySide side);

// Whether bodies of this media type are read and traced as a response's: JSON-like types, XML
// without a suffix under "application" or "text", and the ranges that hold some of them,
// whose bodies are read as their own type says.
bool is_traceable_media_type(const http::MediaType& media_type);

// Lists every keyword of a schema under a key that holds no readable type as unsupported.
void mark_untraceable(KeywordMap& map, ComponentInventories* shared);

// Whether a body under this content key may be read as XML: an XML type, or a range that
// holds one.
bool may_read_as_xml(const http::MediaType& media_type);

// The contents of one response value, most specific media type first (keys of equal rank in
// byte order). Every key is kept, several of one essence too: a body goes to the one its
// type selects (http::select_content_key). A content that cannot be used is left out and its
// problem appended. With `shared`, keyword inventories of reference targets are shared
// through it.
std::vector<BodyContent> build_response_contents(const json::Value& response,
                                                 const json::Value& root, referencing::Draft draft,
                                                 std::vector<SpecError>& problems,
                                                 ComponentInventories* shared = nullptr);

}  // namespace palomint::openapi
