#include "openapi/build/model_build.h"

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "http/cancel.h"
#include "http/url.h"
#include "openapi/build/operation_builders.h"
#include "openapi/routing/server_template.h"
#include "openapi/schema/parameter_validator.h"

namespace palomint::openapi {

SpecVersion detect_spec_version(const json::Value& document) noexcept {
  if (document.find("swagger") != nullptr) return SpecVersion::Swagger2;
  const json::Value* openapi = document.find("openapi");
  if (openapi != nullptr && openapi->as_string().starts_with("3.1")) return SpecVersion::OpenApi31;
  return SpecVersion::OpenApi30;
}

std::optional<std::string> server_url_path(std::string_view url) {
  if (url.starts_with("//")) {
    std::size_t slash = url.find('/', 2);
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(url.substr(slash));
  }
  if (url.starts_with('/')) return std::string(url);
  if (url.empty()) return std::nullopt;
  if (auto parsed = http::Url::parse(url)) {
    if (parsed->scheme() == "http" || parsed->scheme() == "https") {
      return std::string(parsed->path());
    }
  }
  std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(url.substr(slash));
}

std::optional<std::string> document_base_path(const json::Value& document) {
  if (const json::Value* swagger = document.find("swagger");
      swagger != nullptr && swagger->is_string() && swagger->as_string() == "2.0") {
    const json::Value* base_path = document.find("basePath");
    if (base_path == nullptr || !base_path->is_string()) return std::nullopt;
    return std::string(base_path->as_string());
  }
  const json::Value* servers = document.find("servers");
  if (servers == nullptr || !servers->is_array() || servers->empty()) return std::nullopt;
  const json::Value& server = servers->items().front();
  if (!server.is_object() || server.empty()) return std::nullopt;
  const json::Value* url = server.find("url");
  if (url == nullptr || !url->is_string()) return std::nullopt;

  const json::Value* variables = server.find("variables");
  auto lookup = [variables](std::string_view name) -> std::optional<std::string_view> {
    if (variables == nullptr) return std::nullopt;
    const json::Value* variable = variables->find(name);
    if (variable == nullptr) return std::nullopt;
    const json::Value* fallback = variable->find("default");
    if (fallback == nullptr || !fallback->is_string()) return std::nullopt;
    return fallback->as_string();
  };
  std::expected<std::string, TemplateError> expanded = expand_template(url->as_string(), lookup);
  if (!expanded) return std::nullopt;
  return server_url_path(*expanded);
}

namespace {

// The item's "parameters" array, or `otherwise` when it has none.
std::span<const json::Value> path_level_parameters(const json::Value& item,
                                                   std::span<const json::Value> otherwise = {}) {
  const json::Value* parameters = item.find("parameters");
  if (parameters == nullptr || !parameters->is_array()) return otherwise;
  return parameters->items();
}

// Why a path item's "$ref" builds nothing; none when it designates a path item. `first` is the
// reference the path item itself holds; a later one is named as the hop it is.
std::optional<std::string> path_item_ref_failure(
    const json::Value& first, const json::Value& reference,
    const std::expected<json::Value, SpecError>& target) {
  if (!target) return unfollowed_reference_reason(first, target.error());
  if (target->is_object()) return std::nullopt;
  std::optional<std::string> hop;
  if (&first != &reference) hop = json::to_json(reference);
  return unfollowed_reference_reason(first, hop, "it designates no object");
}

// A method a path item reached through "$ref" declares again: the one written nearer the path
// key is kept, and this one is named among its warnings.
struct RepeatedMethod {
  http::HttpMethod method;
  UntracedSchema piece;
};

// The members of one path item object: the one the paths hold, or one a reference of `chain`
// designates. Its operations take its own path-level parameters, else `inherited`, those of the
// item that referred to it; a method that an item nearer the path key declares (`nearer`) is not
// built again. A hop builds as a first reference: an object holding a "$ref" is read as a path
// item written in place, so what stands beside the "$ref" is built too. The chain's bound and its
// cycle test end the recursion.
void build_path_item_object(CoverageModel& model, RefResolver& resolver, PathEntry& entry,
                            std::string_view path_template, const json::Value& item,
                            std::span<const json::Value> inherited, const json::Value* first,
                            ReferenceChain& chain, std::span<const http::HttpMethod> nearer,
                            std::vector<RepeatedMethod>& repeated) {
  std::span<const json::Value> path_parameters = path_level_parameters(item, inherited);
  // A path item a reference designates hands every member to the builder, objects or not;
  // beside a "$ref", members are read as a path item's own.
  const bool own_members = first == nullptr || holds_reference(item);
  auto built_here = [&](const json::Member& member) {
    return member.name() != "$ref" && (!own_members || member.value.is_object());
  };
  // What this item declares wins over what its "$ref" reaches.
  std::vector<http::HttpMethod> claimed;
  if (item.find("$ref") != nullptr) {
    claimed.assign(nearer.begin(), nearer.end());
    for (const json::Member& member : item.members()) {
      if (!built_here(member)) continue;
      if (const auto code = http::parse_http_method(member.name()); code != 0) {
        claimed.push_back(static_cast<http::HttpMethod>(code));
      }
    }
  }
  for (const json::Member& member : item.members()) {
    if (member.name() == "$ref") {
      const json::Value& written = first == nullptr ? member.value : *first;
      // A path item in another file: references inside it resolve against that file's
      // directory until the previous one is restored.
      auto target = resolver.resolve_link(member.value, chain, true);
      if (std::optional<std::string> failure =
              path_item_ref_failure(written, member.value, target)) {
        // Its operations are unknown; the reports name it instead.
        model.left_out_path_items.push_back(LeftOutPathItem{
            model_path_key(model, path_template),
            written.is_string() ? std::string(written.as_string()) : json::to_json(written),
            std::move(*failure)});
      } else {
        build_path_item_object(model, resolver, entry, path_template, *target, path_parameters,
                               &written, chain, claimed, repeated);
      }
      resolver.restore_base_dir();
    } else if (built_here(member)) {
      const auto code = http::parse_http_method(member.name());
      const auto method = static_cast<http::HttpMethod>(code);
      if (code != 0 && first != nullptr && std::ranges::find(nearer, method) != nearer.end()) {
        repeated.push_back(RepeatedMethod{
            method, UntracedSchema{fmt::format("operation {}", member.name()),
                                   fmt::format("$ref {} reaches it again; the one written nearer "
                                               "the path key is kept",
                                               json::to_json(*first)),
                                   false, UntracedSchema::Figure::none}});
        continue;
      }
      build_operation(entry, member.name(), path_template, member.value, resolver, path_parameters);
    }
  }
}

void build_path_item(CoverageModel& model, RefResolver& resolver, std::string_view path_template,
                     const json::Value& item) {
  PathEntry& entry = register_path(model, path_template);
  ReferenceChain chain;
  std::vector<RepeatedMethod> repeated;
  build_path_item_object(model, resolver, entry, path_template, item, {}, nullptr, chain, {},
                         repeated);
  for (RepeatedMethod& each : repeated) {
    Operation* kept = entry.method_slot(each.method);
    if (kept == nullptr ||
        std::ranges::find(kept->untraced_schemas, each.piece) != kept->untraced_schemas.end())
      continue;
    kept->untraced_schemas.push_back(std::move(each.piece));
  }
}

}  // namespace

void mark_unreachable_operations(CoverageModel& model) {
  const RoutingTables& routing = model.routing;
  for (std::size_t index = 0; index < model.paths.size(); ++index) {
    const std::string& key = model.paths.key_at(index);
    if (routing.unroutable_reasons.contains(key)) continue;
    PathEntry& entry = model.paths.entry_at(index);
    const std::string probe = probe_lookup_path(key);
    for (std::size_t slot = 0; slot < entry.size(); ++slot) {
      const http::HttpMethod method = entry.method_at(slot);
      Operation& operation = entry.operation_at(slot);
      // A second declaration of a method is never looked up, whatever the routing does.
      if (entry.method_slot(method) != &operation) continue;
      // The same question the recorder asks of a request with this method.
      auto declares_method = [&](std::string_view candidate) {
        const PathEntry* found = model.paths.find(candidate);
        return found != nullptr && found->method_slot(method) != nullptr;
      };
      std::optional<RouteMatch> match = resolve_route(routing, probe, declares_method);
      if (match && match->key != key) operation.shadowed_by = std::string(match->key);
    }
  }
}

CoverageModel build_coverage_model(const json::Value& document,
                                   std::optional<std::string_view> base_path,
                                   std::optional<std::string_view> location) {
  const json::Value* paths = document.find("paths");
  if (paths == nullptr || !paths->is_object()) return CoverageModel(0, base_path, location);

  std::optional<std::string> own_base_path;
  if (!base_path) {
    own_base_path = document_base_path(document);
    if (own_base_path) base_path = *own_base_path;
  }
  CoverageModel model(paths->size(), base_path, location);
  RefResolver resolver(document, detect_spec_version(document), location);
  const ValidatorBuildScope validators(!resolver.remote_location());
  for (const json::Member& member : paths->members()) {
    // A load called off gives no map: what is left need not be built.
    if (http::cancelled()) break;
    if (member.value.is_object()) build_path_item(model, resolver, member.name(), member.value);
  }
  std::vector<BuildProblem> problems = resolver.take_problems();
  model.build_problems.insert(model.build_problems.end(), std::make_move_iterator(problems.begin()),
                              std::make_move_iterator(problems.end()));
  mark_unreachable_operations(model);
  return model;
}

}  // namespace palomint::openapi
