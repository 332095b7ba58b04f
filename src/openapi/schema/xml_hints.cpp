#include "openapi/schema/xml_hints.h"

#include <algorithm>
#include <vector>

#include "openapi/schema/hydration.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;

namespace {

std::string child_path(std::string_view path, std::string_view step) {
  if (path.empty()) return std::string(step);
  std::string out;
  out.reserve(path.size() + 1 + step.size());
  out.append(path).append("/").append(step);
  return out;
}

JsonTypeSet declared_types(const json::Value& schema) {
  JsonTypeSet types;
  const json::Value* type = schema.find("type");
  if (type == nullptr) return types;
  if (type->is_string()) {
    types.insert(JsonType::from_name(type->as_string()));
  } else {
    for (const json::Value& item : type->items()) {
      if (item.is_string()) types.insert(JsonType::from_name(item.as_string()));
    }
  }
  return types;
}

}  // namespace

class XmlHintWalk {
 public:
  explicit XmlHintWalk(const json::Value& root) : root_(root) {}

  XmlHintTable take() { return std::move(hints_); }

  void walk(const json::Value& schema, const std::string& path) {
    if (hints_.incomplete_) return;
    // Chains of references nest the walk beyond the document's own depth.
    if (++places_ > kMaxXmlHintPlaces || depth_ >= kMaxXmlHintDepth) {
      hints_.incomplete_ = true;
      return;
    }
    ++depth_;
    walk_place(schema, path);
    --depth_;
  }

 private:
  void walk_place(const json::Value& schema, const std::string& path) {
    if (!schema.is_object() || schema.empty()) return;
    if (const json::Value* ref = schema.find("$ref"); ref != nullptr && ref->is_string()) {
      follow(ref->as_string(), path);
      return;
    }
    record(schema, path);
    if (const json::Value* properties = schema.find("properties"); properties != nullptr) {
      // Members are stored in the byte order of their names.
      for (const json::Member& member : properties->members()) {
        walk(member.value, child_path(path, member.name()));
      }
    }
    if (const json::Value* items = schema.find("items")) walk(*items, child_path(path, "[]"));
    for (std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
      const json::Value* branches = schema.find(keyword);
      if (branches == nullptr || !branches->is_array()) continue;
      std::string prefix = child_path(path, keyword);
      std::vector<std::string> branch_paths;
      for (std::size_t i = 0; i < branches->size(); ++i) {
        branch_paths.push_back(prefix + "/" + std::to_string(i));
        walk(branches->items()[i], branch_paths.back());
      }
      auto own = hints_.entries_.find(path);
      if (own != hints_.entries_.end() && !own->second.json_types.empty()) continue;
      JsonTypeSet merged;
      for (const std::string& branch : branch_paths) {
        if (const XmlHint* hint = hints_.get(branch)) {
          merged = JsonTypeSet::from_bits(merged.bits() | hint->json_types.bits());
        }
      }
      if (!merged.empty()) hints_.entries_[path].json_types = merged;
    }
  }

  void follow(std::string_view ref, const std::string& path) {
    if (!ref.starts_with('#')) return;
    // Decoded as every other reference walk decodes it, so escaped references agree.
    auto decoded = fragment_pointer(ref);
    if (!decoded) return;
    std::string pointer = std::move(*decoded);
    if (following_.contains(pointer)) return;
    const json::Value* target = referencing::pointer_lookup(root_, pointer);
    if (target == nullptr) return;
    following_.insert(pointer);
    walk(*target, path);
    following_.erase(pointer);
  }

  void record(const json::Value& schema, const std::string& path) {
    XmlHint hint;
    hint.json_types = declared_types(schema);
    if (const json::Value* xml = schema.find("xml"); xml != nullptr && xml->is_object()) {
      if (const json::Value* name = xml->find("name"); name != nullptr && name->is_string()) {
        hint.name = std::string(name->as_string());
      }
      if (const json::Value* flag = xml->find("attribute"); flag != nullptr && flag->is_bool()) {
        hint.attribute = flag->as_bool();
      }
      if (const json::Value* flag = xml->find("wrapped"); flag != nullptr && flag->is_bool()) {
        hint.wrapped = flag->as_bool();
      }
    }
    if (hint.name || hint.attribute || hint.wrapped || !hint.json_types.empty()) {
      hints_.entries_[path] = std::move(hint);
    }
  }

  const json::Value& root_;
  XmlHintTable hints_;
  json::TextSet following_;  // references on the current chain
  std::size_t places_ = 0;
  std::size_t depth_ = 0;
};

XmlHintTable build_xml_hint_table(const json::Value& schema) {
  XmlHintWalk walk(schema);
  walk.walk(schema, std::string());
  return walk.take();
}

XmlHints collect_xml_hints(const json::Value& schema) {
  return XmlHints(schema);
}

}  // namespace palomint::openapi
