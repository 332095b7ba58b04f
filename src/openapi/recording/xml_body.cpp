#include "openapi/recording/xml_body.h"

#include <absl/container/inlined_vector.h>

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
  if (digits.empty() && fraction.empty()) return std::nullopt;
  normalized += digits.empty() ? std::string_view("0") : digits;
  if (!fraction.empty()) normalized.append(".").append(fraction);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normalized += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) normalized += text[i++];
    std::size_t begin = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == begin) return std::nullopt;
    normalized += text.substr(begin, i - begin);
  }
  if (i != text.size()) return std::nullopt;
  std::optional<double> value = json::read_finite_double(normalized);
  if (!value) return std::nullopt;
  return json::Value::number_unchecked(json::shortest_double_text(*value));
}

// A number counts as an integer only when written as one within 64 bits.
bool type_in(const json::Value& value, JsonTypeSet types) {
  return jsonschema::type_set_admits_with(
      types, value, [](std::string_view text) { return json::read_i64(text).has_value(); });
}

// Array, perhaps with null: a place that holds nothing but a list.
bool is_array_only(JsonTypeSet types) {
  return types.contains(JsonType::Array) &&
         (types.bits() & ~(JsonType(JsonType::Array).bits() | JsonType(JsonType::Null).bits())) ==
             0;
}

json::Value empty_value(JsonTypeSet types) {
  if (types.contains(JsonType::String)) return json::Value::string("");
  if (types.contains(JsonType::Object)) return json::Value::object({});
  if (types.contains(JsonType::Array)) return json::Value::array({});
  return json::Value::null();
}

std::string join_path(std::string_view path, std::string_view step) {
  std::string out;
  out.reserve(path.size() + 1 + step.size());
  if (!path.empty()) out.append(path).append("/");
  out.append(step);
  return out;
}

// The children of one element by key, in document order; repeated keys gather into arrays.
class Children {
 public:
  void insert(std::string_view key, json::Value value, bool as_array) {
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
    if (index_.empty() && slots_.size() == kLinearLimit) {
      for (std::size_t i = 0; i < slots_.size(); ++i) index_.emplace(slots_[i].key, i);
    }
    if (!index_.empty() || slots_.size() >= kLinearLimit) index_.emplace(key, slots_.size());
    Slot& slot = slots_.emplace_back();
    slot.key = std::string(key);
    slot.values.push_back(std::move(value));
    slot.gathered = as_array;
  }

  void move_into(std::vector<json::Member>& members) {
    for (Slot& slot : slots_) {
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
        scratch_ = i;
        return &scratch_;
      }
    }
    return nullptr;
  }
  // Elements rarely have more children than this: no allocation for their list.
  absl::InlinedVector<Slot, 4> slots_;
  json::TextMap<std::size_t> index_;
  std::size_t scratch_ = 0;
};

class Conversion {
 public:
  Conversion(std::string_view body, const XmlHintTable& hints) : reader_(body), hints_(hints) {}

  std::optional<json::Value> run() {
    while (true) {
      auto event = reader_.next();
      if (!event) return std::nullopt;
      switch (event->kind) {
        case http::XmlEventKind::StartTag:
          return convert_element(*event, "", hints_.get(""));
        case http::XmlEventKind::EmptyTag:
          return convert_empty_element(*event, "", hints_.get(""));
        case http::XmlEventKind::EndOfInput:
          return json::Value::null();
        default:
          break;  // prolog: declaration, comments, document type, stray text
      }
    }
  }

 private:
  static JsonTypeSet types_of(const XmlHint* hint) {
    return hint ? hint->json_types : JsonTypeSet();
  }

  // `own` is the hint under `path`, which the caller has looked up already.
  std::optional<json::Value> convert_element(const http::XmlEvent& tag, const std::string& path,
                                             const XmlHint* own) {
    const bool wrapped = own != nullptr && own->wrapped;
    std::vector<json::Member> members;
    if (!collect_attributes(tag.attributes, path, members)) return std::nullopt;
    Children children;
    std::vector<json::Value> items;  // of a wrapped element
    std::string text;
    while (true) {
      auto event = reader_.next();
      if (!event) return std::nullopt;
      switch (event->kind) {
        case http::XmlEventKind::StartTag:
        case http::XmlEventKind::EmptyTag: {
          std::string_view local = http::xml_local_name(event->name);
          if (!json::is_valid_utf8(local)) return std::nullopt;
          std::string child_path = join_path(path, wrapped ? std::string_view("[]") : local);
          const XmlHint* child_hint = hints_.get(child_path);
          const JsonTypeSet child_types = child_hint ? child_hint->json_types : JsonTypeSet();
          // An element of an unwrapped array is one item: read it with the item's hints.
          const bool item = !wrapped && child_hint != nullptr && !child_hint->wrapped &&
                            is_array_only(child_types);
          std::string read_path = item ? join_path(child_path, "[]") : std::move(child_path);
          const XmlHint* read_hint = item ? hints_.get(read_path) : child_hint;
          auto value = event->kind == http::XmlEventKind::StartTag
                           ? convert_element(*event, read_path, read_hint)
                           : convert_empty_element(*event, read_path, read_hint);
          if (!value) return std::nullopt;
          if (wrapped) {
            items.push_back(std::move(*value));
            break;
          }
          std::string_view key = child_hint && child_hint->name ? *child_hint->name : local;
          bool as_array = child_types.contains(JsonType::Array) && !type_in(*value, child_types);
          children.insert(key, std::move(*value), as_array);
          break;
        }
        case http::XmlEventKind::Text:
          run_.clear();
          if (!http::decode_xml_text(event->text, run_)) return std::nullopt;
          if (!json::is_unicode_white_space_only(run_)) text += run_;
          break;
        case http::XmlEventKind::CData:
          if (!json::is_valid_utf8(event->text)) return std::nullopt;
          text += event->text;
          break;
        case http::XmlEventKind::EndOfInput:
          return std::nullopt;
        case http::XmlEventKind::EndTag: {
          if (wrapped) return json::Value::array(std::move(items));
          children.move_into(members);
          if (!members.empty()) {
            if (!text.empty()) {
              members.push_back(
                  {json::Value::string(kXmlTextMember), convert_xml_text(text, JsonTypeSet())});
            }
            return json::Value::object(std::move(members));
          }
          if (!text.empty()) return convert_xml_text(text, types_of(own));
          return empty_value(types_of(own));
        }
        default:
          break;  // comments and instructions end a text run, nothing more
      }
    }
  }

  std::optional<json::Value> convert_empty_element(const http::XmlEvent& tag,
                                                   const std::string& path, const XmlHint* own) {
    std::vector<json::Member> members;
    if (!collect_attributes(tag.attributes, path, members)) return std::nullopt;
    if (!members.empty()) return json::Value::object(std::move(members));
    return empty_value(types_of(own));
  }

  // Later members of the same key replace earlier ones when the object is built.
  bool collect_attributes(std::string_view raw, std::string_view path,
                          std::vector<json::Member>& members) {
    if (raw.empty()) return true;
    if (!http::parse_xml_attributes(raw, attributes_)) return false;
    for (const http::XmlAttribute& attribute : attributes_) {
      std::string_view local = http::xml_local_name(attribute.name);
      if (!json::is_valid_utf8(local) || !json::is_valid_utf8(attribute.value)) return false;
      const XmlHint* hint = hints_.get(join_path(path, local));
      if (hint != nullptr && hint->attribute) {
        std::string_view key = hint->name ? std::string_view(*hint->name) : local;
        members.push_back(
            {json::Value::string(key), convert_xml_text(attribute.value, hint->json_types)});
      } else {
        members.push_back(
            {json::Value::string(local), convert_xml_text(attribute.value, JsonTypeSet())});
      }
    }
    return true;
  }

  http::XmlReader reader_;
  const XmlHintTable& hints_;
  std::vector<http::XmlAttribute> attributes_;
  std::string run_;  // one decoded text run; no element holds it across a child
};

}  // namespace

json::Value convert_xml_text(std::string_view text, JsonTypeSet types) {
  if (types.empty()) {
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
    if (equals_ignore_ascii_case(text, "true") || text == "1") return json::Value::boolean(true);
    if (equals_ignore_ascii_case(text, "false") || text == "0") return json::Value::boolean(false);
  }
  if (!types.contains(JsonType::String)) {
    if (types.contains(JsonType::Integer)) {
      if (auto value = integer_reading(text)) return *value;
    }
    if (types.contains(JsonType::Number)) {
      if (auto value = double_reading(text)) return *value;
    }
  }
  return json::Value::string(text);
}

std::optional<json::Value> xml_to_json(std::string_view body, const XmlHintTable& hints) {
  if (hints.incomplete()) return std::nullopt;
  return Conversion(body, hints).run();
}

std::optional<json::Value> xml_to_json(std::string_view body, const XmlHints& hints) {
  return xml_to_json(body, hints.table());
}

}  // namespace palomint::openapi
