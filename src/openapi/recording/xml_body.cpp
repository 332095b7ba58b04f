/*
 * Converts an XML body into a json::Value by walking the reader's events recursively. At each step
 * an XmlHintGraph place records where in the schema the walk stands. Conversion::run skips the
 * prolog, converts the root element and reads nothing after it. convert_element gathers attributes
 * first, then children, through Children, which merges repeated keys into arrays, and then text,
 * which convert_xml_text types by the place's JSON types. Any reader error, undecodable text or
 * non-UTF-8 name makes the whole body unreadable. Conversion records whether the reader's depth
 * bound caused the failure, so that read_xml_body can report TooDeep.
 */
#include "openapi/recording/xml_body.h"

#include <absl/container/inlined_vector.h>

#include <expected>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "http/xml_reader.h"
#include "json/numbers.h"
#include "json/text_map.h"
#include "json/utf8.h"
#include "jsonschema/type_keywords.h"

namespace palomint::openapi {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;

namespace {

bool equals_ignore_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only `text` is folded, so `lower` must already be lowercase ASCII.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<json::Value> integer_reading(std::string_view text) {
  std::optional<std::int64_t> value = json::read_i64(text);
  if (!value) return std::nullopt;
  return json::Value::integer(*value);
}

// Decimal floating-point text, ".5" and "5." included; finite values only.
std::optional<json::Value> double_reading(std::string_view text) {
  std::string normalized;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    // A leading "+" is dropped and a "-" is kept, so "+5" and "5" normalize alike.
    if (text[i] == '-') normalized += '-';
    ++i;
  }
  std::size_t whole = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  std::string_view digits = text.substr(whole, i - whole);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    std::size_t begin = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    fraction = text.substr(begin, i - begin);
  }
  // Rejects texts with no digits before or after the point, such as "", "-", "." and "e5".
  if (digits.empty() && fraction.empty()) return std::nullopt;
  // Missing whole digits become "0" and a bare trailing point is dropped: ".5" becomes "0.5" and
  // "5." becomes "5".
  normalized += digits.empty() ? std::string_view("0") : digits;
  if (!fraction.empty()) normalized.append(".").append(fraction);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normalized += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normalized += text[i++];
    std::size_t begin = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An exponent marker needs digits after it: "1e" and "1e+" are rejected.
    if (i == begin) return std::nullopt;
    normalized += text.substr(begin, i - begin);
  }
  // Any trailing character, such as "1.5x" or " 1", rejects the whole text.
  if (i != text.size()) return std::nullopt;
  std::optional<double> value = json::read_finite_double(normalized);
  if (!value) return std::nullopt;
  // Storing the shortest text of the parsed double means that spellings such as "0.50" and ".5"
  // yield the same number text.
  return json::Value::number_unchecked(json::shortest_double_text(*value));
}

// A number counts as an integer only when written as one within 64 bits.
bool type_in(const json::Value& value, JsonTypeSet types) {
  return jsonschema::type_set_admits_with(
      types, value, [](std::string_view text) { return json::read_i64(text).has_value(); });
}

json::Value empty_value(JsonTypeSet types) {
  // An empty element prefers a string, then an object, then an array: types {string, null} give
  // "", and types {null} alone give null.
  if (types.contains(JsonType::String)) return json::Value::string("");
  if (types.contains(JsonType::Object)) return json::Value::object({});
  if (types.contains(JsonType::Array)) return json::Value::array({});
  return json::Value::null();
}

using Place = std::uint32_t;
constexpr Place kNowhere = XmlHintGraph::kNone;

// The children of one element by key, in document order; repeated keys gather into arrays.
class Children {
 public:
  void insert(std::string_view key, json::Value value, bool as_array) {
    // On the first repeat of a key, the single stored value is opened into a list. If that value
    // was already an array, its items are spread, so a list read once from a wrapped element
    // simply grows.
    if (std::size_t* slot = find(key)) {
      Slot& existing = slots_[*slot];
      if (!existing.gathered) {
        json::Value first = std::move(existing.values[0]);
        existing.values.clear();
        if (first.is_array()) {
          existing.values.assign(first.items().begin(), first.items().end());
        } else {
          existing.values.push_back(std::move(first));
        }
        existing.gathered = true;
      }
      existing.values.push_back(std::move(value));
      return;
    }
    // When the 16th distinct key arrives, the index is built from the existing slots, and from
    // then on lookups use the map instead of a linear scan.
    if (index_.empty() && slots_.size() == kLinearLimit) {
      for (std::size_t i = 0; i < slots_.size(); ++i) index_.emplace(slots_[i].key, i);
    }
    if (!index_.empty() || slots_.size() >= kLinearLimit) index_.emplace(key, slots_.size());
    Slot& slot = slots_.emplace_back();
    slot.key = std::string(key);
    slot.values.push_back(std::move(value));
    // A child whose schema expects an array but whose value is not one starts out gathered, so
    // even a single occurrence becomes an array of one.
    slot.gathered = as_array;
  }

  void move_into(std::vector<json::Member>& members) {
    for (Slot& slot : slots_) {
      // Members come out in the order each key first appeared, with gathered values packed into
      // one array.
      json::Value value = slot.gathered ? json::Value::array(std::vector<json::Value>(
                                              std::make_move_iterator(slot.values.begin()),
                                              std::make_move_iterator(slot.values.end())))
                                        : std::move(slot.values[0]);
      members.push_back({json::Value::string(slot.key), std::move(value)});
    }
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  struct Slot {
    std::string key;
    absl::InlinedVector<json::Value, 1> values;  // most children occur once
    bool gathered = false;                       // values form an array
  };
  std::size_t* find(std::string_view key) {
    if (!index_.empty()) {
      auto found = index_.find(key);
      return found == index_.end() ? nullptr : &found->second;
    }
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].key == key) {
        // The position is returned through scratch_, so the pointer holds only until the next
        // find.
        scratch_ = i;
        return &scratch_;
      }
    }
    return nullptr;
  }
  // Elements rarely have more children than this: no allocation for their list.
  absl::InlinedVector<Slot, 4> slots_;
  // Stays empty until there are 16 distinct keys; while it is empty, find scans slots_ instead.
  json::TextMap<std::size_t> index_;
  std::size_t scratch_ = 0;
};

// Space, tab, carriage return and line feed: all that may stand between the markup of a
// document's prolog.
bool is_xml_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

class Conversion {
 public:
  Conversion(std::string_view body, const XmlHintGraph* graph) : reader_(body), graph_(graph) {}

  // A body without a root element, or with text before it, is no XML document: it does not
  // parse, as a JSON body that is no JSON text does not.
  std::optional<json::Value> run(Place root) {
    while (true) {
      auto event = next();
      // A reader error, the depth bound included, ends the body as unreadable; next() has already
      // noted the depth case.
      if (!event) return std::nullopt;
      switch (event->kind) {
        case http::XmlEventKind::StartTag:
          // The first tag is the root, and its conversion is the result: nothing after the root
          // element is read.
          return convert_element(*event, root);
        case http::XmlEventKind::EmptyTag:
          return convert_empty_element(*event, root);
        case http::XmlEventKind::Text:
          // Whitespace between prolog items is allowed, but any other text before the root makes
          // the body unreadable.
          if (!is_xml_white_space(event->text)) return std::nullopt;
          break;
        case http::XmlEventKind::EndOfInput:
        case http::XmlEventKind::CData:
          return std::nullopt;
        default:
          break;  // prolog: declaration, comments, instructions, document type
      }
    }
  }

  // Whether the body went unread for nesting past the reader's depth.
  bool too_deep() const noexcept { return too_deep_; }

 private:
  // Without a graph, every place is unhinted and every element is read with the default rules.
  const XmlHint* hint(Place place) const { return graph_ ? graph_->hint(place) : nullptr; }
  JsonTypeSet types_of(Place place) const {
    const XmlHint* found = hint(place);
    return found ? found->json_types : JsonTypeSet();
  }
  Place items(Place place) const { return graph_ ? graph_->items(place) : kNowhere; }

  // Places the schema does not describe read with default rules.
  std::optional<json::Value> convert_element(const http::XmlEvent& tag, Place place) {
    const XmlHint* own = hint(place);
    // A wrapped element becomes the array of its children. Its attributes are collected and
    // checked, but the array returned at the end tag does not include them.
    const bool wrapped = own != nullptr && own->wrapped;
    std::vector<json::Member> members;
    if (!collect_attributes(tag.attributes, place, members)) return std::nullopt;
    Children children;
    std::vector<json::Value> items_read;  // of a wrapped element
    std::string text;
    while (true) {
      auto event = next();
      if (!event) return std::nullopt;
      switch (event->kind) {
        case http::XmlEventKind::StartTag:
        case http::XmlEventKind::EmptyTag: {
          std::string_view local = http::xml_local_name(event->name);
          // An element name that is not UTF-8 makes the whole body unreadable.
          if (!json::is_valid_utf8(local)) return std::nullopt;
          // The items of a wrapped list are its children whatever their names; other children
          // stand for the property the schema writes with their name.
          std::string_view key = local;
          Place child = kNowhere;
          if (wrapped) {
            child = items(place);
          } else if (auto found = graph_ ? graph_->element(place, local) : std::nullopt) {
            child = found->place;
            // When the schema names this element, it is stored under the property name, not the
            // element name.
            key = found->property;
          }
          const XmlHint* child_hint = hint(child);
          const JsonTypeSet child_types = child_hint ? child_hint->json_types : JsonTypeSet();
          // An element of an unwrapped array is one item: read it with the item's hints.
          const bool item = !wrapped && child_hint != nullptr && !child_hint->wrapped &&
                            is_array_only(child_types);
          const Place read = item ? items(child) : child;
          auto value = event->kind == http::XmlEventKind::StartTag
                           ? convert_element(*event, read)
                           : convert_empty_element(*event, read);
          if (!value) return std::nullopt;
          if (wrapped) {
            items_read.push_back(std::move(*value));
            break;
          }
          // A value that fits none of the child's types while arrays are allowed is taken as one
          // item. For types {array}, the string "a" gives as_array true and is stored as ["a"].
          bool as_array = child_types.contains(JsonType::Array) && !type_in(*value, child_types);
          children.insert(key, std::move(*value), as_array);
          break;
        }
        case http::XmlEventKind::Text:
          run_.clear();
          if (!http::decode_xml_text(event->text, run_)) return std::nullopt;
          // Whitespace-only runs, such as the indentation between children, are dropped. Other
          // runs are concatenated, so text split by a child is joined.
          if (!json::is_unicode_white_space_only(run_)) text += run_;
          break;
        case http::XmlEventKind::CData:
          if (!json::is_valid_utf8(event->text)) return std::nullopt;
          // CDATA is taken verbatim, even when it is only whitespace.
          text += event->text;
          break;
        case http::XmlEventKind::EndOfInput:
          return std::nullopt;
        case http::XmlEventKind::EndTag: {
          if (wrapped) return json::Value::array(std::move(items_read));
          // Children follow the attributes in the member list.
          children.move_into(members);
          if (!members.empty()) {
            if (!text.empty()) {
              members.push_back(
                  {json::Value::string(kXmlTextMember), convert_xml_text(text, JsonTypeSet())});
            }
            return json::Value::object(std::move(members));
          }
          // With neither attributes nor children, the text is typed by the element's own schema
          // types.
          if (!text.empty()) return convert_xml_text(text, types_of(place));
          return empty_value(types_of(place));
        }
        default:
          break;  // comments and instructions end a text run, nothing more
      }
    }
  }

  std::optional<json::Value> convert_empty_element(const http::XmlEvent& tag, Place place) {
    std::vector<json::Member> members;
    if (!collect_attributes(tag.attributes, place, members)) return std::nullopt;
    if (!members.empty()) return json::Value::object(std::move(members));
    // An empty element with no attributes reads as an empty value of its types; a wrapped list
    // with array-only types gives [].
    return empty_value(types_of(place));
  }

  // An attribute the schema marks as one is read as its property; others keep their names.
  // Later members of the same key replace earlier ones when the object is built.
  bool collect_attributes(std::string_view raw, Place place, std::vector<json::Member>& members) {
    if (raw.empty()) return true;
    // attributes_ is a member, so its buffer is reused across elements.
    if (!http::parse_xml_attributes(raw, attributes_)) return false;
    members.reserve(members.size() + attributes_.size());
    for (const http::XmlAttribute& attribute : attributes_) {
      std::string_view local = http::xml_local_name(attribute.name);
      if (!json::is_valid_utf8(local) || !json::is_valid_utf8(attribute.value)) return false;
      if (auto found = graph_ ? graph_->attribute(place, local) : std::nullopt) {
        members.push_back({json::Value::string(found->property),
                           convert_xml_text(attribute.value, types_of(found->place))});
      } else {
        members.push_back(
            {json::Value::string(local), convert_xml_text(attribute.value, JsonTypeSet())});
      }
    }
    return true;
  }

  // The reader's next event, noting a body nested past the reader's depth.
  std::expected<http::XmlEvent, http::XmlError> next() {
    auto event = reader_.next();
    // The error is still returned after the depth case is noted, so the walk unwinds as for any
    // other failure.
    if (!event && event.error() == http::XmlError::TooDeep) too_deep_ = true;
    return event;
  }

  http::XmlReader reader_;
  bool too_deep_ = false;
  const XmlHintGraph* graph_;
  std::vector<http::XmlAttribute> attributes_;
  std::string run_;  // one decoded text run; no element holds it across a child
};

}  // namespace

json::Value convert_xml_text(std::string_view text, JsonTypeSet types) {
  if (types.empty()) {
    // With no types expected, booleans are tried first, then integers, then decimals, and anything
    // else stays a string; "null" also stays a string.
    if (equals_ignore_ascii_case(text, "true")) return json::Value::boolean(true);
    if (equals_ignore_ascii_case(text, "false")) return json::Value::boolean(false);
    if (auto value = integer_reading(text)) return *value;
    if (auto value = double_reading(text)) return *value;
    return json::Value::string(text);
  }
  if (types.contains(JsonType::Null) && equals_ignore_ascii_case(text, "null")) {
    return json::Value::null();
  }
  if (types.contains(JsonType::Boolean)) {
    // "1" and "0" are read as booleans before any number reading: with types {boolean, integer},
    // "1" gives true.
    if (equals_ignore_ascii_case(text, "true") || text == "1") return json::Value::boolean(true);
    if (equals_ignore_ascii_case(text, "false") || text == "0") return json::Value::boolean(false);
  }
  // When strings are allowed, no number is read: with types {string, integer}, "42" stays "42".
  if (!types.contains(JsonType::String)) {
    if (types.contains(JsonType::Integer)) {
      if (auto value = integer_reading(text)) return *value;
    }
    if (types.contains(JsonType::Number)) {
      if (auto value = double_reading(text)) return *value;
    }
  }
  // When no allowed type fits, the text stays a string, even where the schema does not admit
  // strings.
  return json::Value::string(text);
}

std::expected<json::Value, BodyUnread> read_xml_body(std::string_view body, const XmlHints& hints) {
  Conversion conversion(body, hints.graph());
  std::optional<json::Value> value = conversion.run(hints.root());
  if (!value) {
    // too_deep() is true if any read hit the depth bound, so such a failure is reported as
    // TooDeep, not Unreadable.
    return std::unexpected(conversion.too_deep() ? BodyUnread::TooDeep : BodyUnread::Unreadable);
  }
  return std::move(*value);
}

std::optional<json::Value> xml_to_json(std::string_view body, const XmlHints& hints) {
  return Conversion(body, hints.graph()).run(hints.root());
}

}  // namespace palomint::openapi
