/*
 * Pulls events from an XML body held as one string view: next() returns text runs itself and
 * passes any "<" to read_markup. read_markup hands "<!" forms to read_bang and starting tags to
 * read_tag, and handles instructions and end tags itself. The reader shares two pieces of state:
 * position_, the offset of the next unread byte, and open_, the stack of open element names that
 * each end tag must match at its top. Every event's views point into the reader's data, so that
 * text must outlive the events. The free functions work on those raw views: they split attribute
 * text, decode references, and strip a prefix from a name.
 */
#include "http/xml_reader.h"

#include <cstring>

#include "json/hash_tables.h"
#include "json/utf8.h"

namespace palomint::http {

namespace {

// Up to this many attributes are compared pair by pair, which is at most 120 comparisons for 16
// attributes, before a hash set is worth building.
constexpr std::size_t kPairwiseAttributeCheck = 16;

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Used on the attribute text after a tag name, so spaces on either side of the attributes never
// reach parse_xml_attributes.
std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

// Every "&" must start a reference closed by ";" before the next "&" (the run holds no "<").
bool references_closed(std::string_view run) {
  for (std::size_t amp = run.find('&'); amp != std::string_view::npos;
       amp = run.find('&', amp + 1)) {
    // Stopping at ";" or "&" means "&amp;x" passes, but "&a&b;" fails because the first "&" meets
    // another "&" first, and "a & b" fails because no ";" follows.
    std::size_t semicolon = run.find_first_of(";&", amp + 1);
    if (semicolon == std::string_view::npos || run[semicolon] != ';') return false;
  }
  return true;
}

}  // namespace

XmlReader::XmlReader(std::string_view data) noexcept : data_(data) {
  // The three bytes of a UTF-8 byte-order mark are passed over by starting the position after
  // them.
  if (data_.starts_with("\xEF\xBB\xBF")) position_ = 3;
}

std::expected<XmlEvent, XmlError> XmlReader::next() {
  // Once input is used up, each call returns the default event, whose kind is EndOfInput; depth()
  // still tells whether elements were left open.
  if (position_ >= data_.size()) return XmlEvent{};
  if (data_[position_] == '<') return read_markup();
  // Text runs up to the next "<", or to the end of the data when none follows.
  const void* found = std::memchr(data_.data() + position_, '<', data_.size() - position_);
  std::size_t end = found ? static_cast<const char*>(found) - data_.data() : data_.size();
  XmlEvent event{XmlEventKind::Text, {}, {}, data_.substr(position_, end - position_)};
  // On this error position_ is not advanced, so calling next again reports the same error.
  if (!references_closed(event.text)) return std::unexpected(XmlError::BadReference);
  position_ = end;
  return event;
}

std::expected<XmlEvent, XmlError> XmlReader::read_markup() {
  // A "<" as the very last byte has no kind character to dispatch on.
  if (position_ + 1 >= data_.size()) return std::unexpected(XmlError::UnclosedMarkup);
  char kind = data_[position_ + 1];
  if (kind == '!') return read_bang();
  if (kind == '?') {
    std::size_t end = data_.find("?>", position_ + 2);
    if (end == std::string_view::npos) return std::unexpected(XmlError::UnclosedMarkup);
    // The body leaves out both "<?" and "?>".
    std::string_view body = data_.substr(position_ + 2, end - position_ - 2);
    position_ = end + 2;
    // Only "xml" followed by the end or a space counts as the declaration, so "<?xml-stylesheet
    // ...?>" is a processing instruction.
    bool declaration = body.starts_with("xml") && (body.size() == 3 || is_xml_space(body[3]));
    return XmlEvent{declaration ? XmlEventKind::Declaration : XmlEventKind::ProcessingInstruction,
                    {},
                    {},
                    body};
  }
  if (kind == '/') {
    std::size_t end = data_.find('>', position_ + 2);
    if (end == std::string_view::npos) return std::unexpected(XmlError::UnclosedMarkup);
    std::string_view raw = data_.substr(position_ + 2, end - position_ - 2);
    std::string_view name = raw;
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    // The name must equal the innermost open element; an end tag with nothing open fails here too.
    if (open_.empty() || open_.back() != name) return std::unexpected(XmlError::UnexpectedEndTag);
    open_.pop_back();
    position_ = end + 1;
    return XmlEvent{XmlEventKind::EndTag, name, {}, {}};
  }
  return read_tag();
}

std::expected<XmlEvent, XmlError> XmlReader::read_bang() {
  std::string_view rest = data_.substr(position_);
  auto closed_by = [&](std::size_t open_length, std::string_view close,
                       XmlEventKind kind) -> std::expected<XmlEvent, XmlError> {
    // The search for the closer starts after the opener, so "<!-->" does not close on its own
    // dashes.
    std::size_t end = rest.find(close, open_length);
    if (end == std::string_view::npos) return std::unexpected(XmlError::UnclosedMarkup);
    // position_ moves past the closer; the offset from rest is relative to the "<".
    position_ += end + close.size();
    return XmlEvent{kind, {}, {}, rest.substr(open_length, end - open_length)};
  };
  if (rest.starts_with("<!--")) return closed_by(4, "-->", XmlEventKind::Comment);
  if (rest.starts_with("<![CDATA[")) return closed_by(9, "]]>", XmlEventKind::CData);
  // Positions 2 to 8 spell the keyword, and the content starts at 9, right after it.
  if (rest.size() >= 9 && rest.substr(2, 7) == "DOCTYPE") {
    // Skipped up to its closing ">", past any internal subset and quoted literal; nothing in
    // it is declared, expanded or fetched.
    int brackets = 0;
    char quote = 0;
    // Quotes and brackets are tracked, so in "<!DOCTYPE a [<!ENTITY b \"c>\">]>" neither the
    // quoted ">" nor the one inside the brackets ends it; only the last one does.
    for (std::size_t i = 9; i < rest.size(); ++i) {
      char c = rest[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        position_ += i + 1;
        return XmlEvent{XmlEventKind::DocumentType, {}, {}, rest.substr(9, i - 9)};
      }
    }
    return std::unexpected(XmlError::UnclosedMarkup);
  }
  // Any other "<!" form, such as "<!ELEMENT" outside a document type, is unknown markup.
  return std::unexpected(XmlError::BadMarkup);
}

std::expected<XmlEvent, XmlError> XmlReader::read_tag() {
  // The tag ends at the first ">" outside a quoted attribute value.
  char quote = 0;
  std::size_t end = position_ + 1;
  for (; end < data_.size(); ++end) {
    char c = data_[end];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  // Running off the end, including inside an unmatched quote, leaves the tag unclosed.
  if (end >= data_.size()) return std::unexpected(XmlError::UnclosedMarkup);
  std::string_view inside = data_.substr(position_ + 1, end - position_ - 1);
  // In "<br/>" the inside is "br/": the slash marks an empty-element tag and is removed before the
  // name is read.
  bool empty = inside.ends_with('/');
  if (empty) inside.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < inside.size() && !is_xml_space(inside[name_end]) && inside[name_end] != '/') {
    ++name_end;
  }
  std::string_view name = inside.substr(0, name_end);
  // An empty name ("<>" or "< a>") fails, and so does a "/" straight after the name that is not
  // the final one, as in "<a/ b>".
  if (name.empty() || (name_end < inside.size() && inside[name_end] == '/')) {
    return std::unexpected(XmlError::BadMarkup);
  }
  // The check comes before any state changes and applies to empty-element tags as well, so at
  // depth 127 no further tag of any kind is accepted.
  if (open_.size() >= kMaxXmlDepth) return std::unexpected(XmlError::TooDeep);
  position_ = end + 1;
  // Empty-element tags open nothing, so only start tags are pushed for their end tags to match.
  if (!empty) open_.push_back(name);
  return XmlEvent{empty ? XmlEventKind::EmptyTag : XmlEventKind::StartTag,
                  name,
                  trim_xml_space(inside.substr(name_end)),
                  {}};
}

namespace {

// A hostile tag can carry a hundred thousand attributes: pairs only for the usual few.
bool has_repeated_name(const std::vector<XmlAttribute>& attributes) {
  if (attributes.size() <= kPairwiseAttributeCheck) {
    for (std::size_t a = 0; a < attributes.size(); ++a) {
      for (std::size_t b = 0; b < a; ++b) {
        if (attributes[a].name == attributes[b].name) return true;
      }
    }
    return false;
  }
  FlatHashSet<std::string_view> names;
  names.reserve(attributes.size());
  for (const XmlAttribute& attribute : attributes) {
    // insert reports false in second when the name was already in the set.
    if (!names.insert(attribute.name).second) return true;
  }
  return false;
}

}  // namespace

bool parse_xml_attributes(std::string_view raw, std::vector<XmlAttribute>& out) {
  // On failure out keeps the attributes read before the error.
  out.clear();
  std::size_t i = 0;
  while (true) {
    while (i < raw.size() && is_xml_space(raw[i])) ++i;
    if (i == raw.size()) return !has_repeated_name(out);
    std::size_t name_start = i;
    while (i < raw.size() && !is_xml_space(raw[i]) && raw[i] != '=') ++i;
    std::string_view name = raw.substr(name_start, i - name_start);
    while (i < raw.size() && is_xml_space(raw[i])) ++i;
    // Spaces are allowed around "=": "a = 'x'" gives name "a" and value "x".
    if (name.empty() || i == raw.size() || raw[i] != '=') return false;
    ++i;
    while (i < raw.size() && is_xml_space(raw[i])) ++i;
    if (i == raw.size() || (raw[i] != '"' && raw[i] != '\'')) return false;
    // The value ends at the next copy of its own quote, so in a="x'y" the value is x'y.
    std::size_t close = raw.find(raw[i], i + 1);
    if (close == std::string_view::npos) return false;
    out.push_back({name, raw.substr(i + 1, close - i - 1)});
    i = close + 1;
  }
}

std::expected<void, XmlTextError> decode_xml_text(std::string_view raw, std::string& out) {
  // The whole run is checked before anything is appended, so out is untouched on this error; on
  // BadReference it keeps what came before the bad reference.
  if (!json::is_valid_utf8(raw)) return std::unexpected(XmlTextError::NotUtf8);
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t amp = raw.find('&', i);
    out.append(raw.substr(i, amp == std::string_view::npos ? amp : amp - i));
    if (amp == std::string_view::npos) break;
    std::size_t semicolon = raw.find(';', amp + 1);
    if (semicolon == std::string_view::npos) return std::unexpected(XmlTextError::BadReference);
    std::string_view name = raw.substr(amp + 1, semicolon - amp - 1);
    i = semicolon + 1;
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (name.starts_with('#')) {
      std::string_view digits = name.substr(1);
      int base = 10;
      // Only a lowercase "x" selects hex: in "&#X41;" the "X" fails as a digit.
      if (digits.starts_with('x')) {
        base = 16;
        digits.remove_prefix(1);
      }
      if (digits.empty()) return std::unexpected(XmlTextError::BadReference);
      char32_t code = 0;
      for (char c : digits) {
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
        if (digit < 0) return std::unexpected(XmlTextError::BadReference);
        code = code * base + digit;
        // The bound is checked after each digit, so code never exceeds 0x10FFFF before the next
        // multiply and cannot overflow; "&#x41;" gives 0x41, while "&#1114112;" fails.
        if (code > 0x10FFFF) return std::unexpected(XmlTextError::BadReference);
      }
      // Zero and the surrogate range have no UTF-8 encoding of their own.
      if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::unexpected(XmlTextError::BadReference);
      }
      json::append_utf8(out, code);
    } else {
      return std::unexpected(XmlTextError::BadReference);
    }
  }
  return {};
}

std::string_view xml_local_name(std::string_view name) noexcept {
  // Only the first colon counts: "a:b:c" gives "b:c", and ":x" gives "x".
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace palomint::http
