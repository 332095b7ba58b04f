// Routing recorded request paths back to the path templates of an API description.
//
// Templates go into a segment trie (`Router`); the ones it refuses are kept as parsed
// `TemplatedPath`s and matched one by one by the fallback matcher. Both sides capture path
// parameters as views into the looked-up path, so a lookup allocates nothing in the common
// case.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>
#include <absl/hash/hash.h>
#include <absl/strings/string_view.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_map.h"

namespace palomint::openapi {

using json::TextEq;
using json::TextHash;
using json::TextMap;

// One captured path parameter; both texts are views (see `Captures`).
struct Capture {
  std::string_view name;
  std::string_view value;
};

// Parameter values of a matched route in match order. Names view the routing tables and
// values view the looked-up path: both must outlive the captures. The first few are kept in
// place, so a lookup does not allocate.
class Captures {
 public:
  // The value of the first capture with this name.
  std::optional<std::string_view> get(std::string_view name) const noexcept;

  void push(std::string_view name, std::string_view value) { items_.push_back({name, value}); }
  void truncate(std::size_t size) noexcept {
    if (size < items_.size()) items_.resize(size);
  }
  void clear() noexcept { items_.clear(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const Capture& operator[](std::size_t i) const noexcept { return items_[i]; }
  const Capture* begin() const noexcept { return items_.data(); }
  const Capture* end() const noexcept { return items_.data() + items_.size(); }

 private:
  absl::InlinedVector<Capture, 6> items_;
};

// Why the router refused a route.
enum class RouteErrorKind : std::uint8_t {
  Conflict,             // a route of the same shape is already held
  InvalidParamSegment,  // more than one parameter in one segment
  InvalidParam,         // an empty name, an unclosed "{" or a stray "}" beside a parameter
  InvalidCatchAll,      // "{*name}" that is not a whole last segment
};

struct RouteError {
  RouteErrorKind kind = RouteErrorKind::Conflict;
  std::string held_route;  // Conflict: the text of the route already held
};

// Tells whether a matched path key can take the request (for the recorder: whether the
// key's entry declares the request's method). Candidates it rejects are passed over.
using RouteFilter = absl::FunctionRef<bool(std::string_view key)>;

// Path-template router over "/"-separated segments. A route segment is a literal, a
// parameter "{name}" with optional literal text before and after it in the same segment, or
// a catch-all "{*name}" as the whole last segment, which takes the non-empty rest of the
// path. A parameter takes a non-empty segment. Lookup prefers literals, then parameters with
// text around them (more text first), then bare parameters, then catch-alls, backtracking
// when a branch fails. A lookup enters each trie node at most twice (a first descent, then
// the full search when that fails), so its cost depends on the path and not on the number
// of routes.
class Router {
 public:
  Router();

  // Adds a route, or says why not; `value` is returned by lookups that match it.
  [[nodiscard]] std::optional<RouteError> insert(std::string_view route, std::string value);

  // The value of the best matching route that `accept` takes, with its captures appended to
  // `captures` (left unchanged when nothing matches). Captured values view `path`.
  const std::string* find(std::string_view path, Captures& captures) const;
  const std::string* find(std::string_view path, Captures& captures, RouteFilter accept) const;

  std::size_t size() const noexcept { return routes_.size(); }

 private:
  struct AffixParam {
    std::string prefix;
    std::string suffix;
    std::uint32_t child;
  };
  struct Node {
    // Literal children; a hash index is built once they are too many to scan.
    std::vector<std::pair<std::string, std::uint32_t>> literals;
    TextMap<std::uint32_t> literal_index;
    std::vector<AffixParam> affixed;  // most surrounding text first
    std::uint32_t param = kNone;
    std::uint32_t route = kNone;            // route ending at this node
    std::uint32_t catch_all_route = kNone;  // "{*name}" route ending below this node
  };
  struct Route {
    std::string text;
    std::string value;
    std::vector<std::string> param_names;  // in segment order, catch-all last
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t add_node();
  std::uint32_t literal_child(const Node& node, std::string_view segment) const noexcept;
  const std::string* finish(std::uint32_t route, std::span<const std::string_view> values,
                            Captures& captures, RouteFilter accept) const;

  std::vector<Node> nodes_;
  std::vector<Route> routes_;
};

// Why a template is not in the router; the names are the report vocabulary.
enum class UnroutableReason : std::uint8_t {
  multiple_params_in_segment = 0,
  invalid_param = 1,
  invalid_catch_all = 2,
};
std::string_view unroutable_reason_name(UnroutableReason reason) noexcept;

// A template the router refused because another route of the same shape holds its place.
struct ConflictRecord {
  std::string held_route;
  // Parameter names of the refused key to the held route's names at the same positions.
  TextMap<std::string> param_renames;
};

struct TemplatePiece {
  enum class Kind : std::uint8_t { Literal, Parameter };
  Kind kind = Kind::Literal;
  std::string text;  // the literal, or the parameter's name
};

struct TemplateSegment {
  enum class Kind : std::uint8_t { Literal, Parameter, Pieces };
  Kind kind = Kind::Literal;
  std::string text;                   // Literal: the text; Parameter: the name
  std::vector<TemplatePiece> pieces;  // Pieces: two or more
};

struct TemplatedPath {
  std::vector<TemplateSegment> segments;
  std::string key;
};

// The routing state of a coverage model: filled template by template while the model is
// built, read-only afterwards.
struct RoutingTables {
  Router router;
  std::vector<TemplatedPath> templated_paths;  // registration order
  TextMap<ConflictRecord> route_conflicts;
  TextMap<UnroutableReason> unroutable_reasons;
  // Fragment-less form of every key with "#" to those keys; non-empty switches lookups to
  // the path with its fragment.
  TextMap<std::vector<std::string>> fragment_routes;
};

// The base path immediately followed by the template text.
std::string path_key(std::optional<std::string_view> base_path, std::string_view template_text);

// Enters one path key into the router or, when refused, into the fallback list with its
// reason or conflict record. Never fails.
void register_route(RoutingTables& tables, std::string_view key);

// The key with its first "#" piece removed: /pets#cats/{id} gives /pets/{id}.
std::string strip_fragment_piece(std::string_view key);

// Segments of a template; none when a "{" is not closed within its segment.
std::optional<std::vector<TemplateSegment>> parse_path_template(std::string_view text);

// A template's text in the normal form of a request path (http::append_path_normal), which
// lookups also put the request's path in: the parameter names in braces and a "#" left as
// written.
std::string url_path_form(std::string_view key);

void add_templated_path(RoutingTables& tables, std::string_view key);
void set_unroutable_reason(RoutingTables& tables, std::string_view key, UnroutableReason reason);

// The request path routing sees: the URL's path, or while some key contains "#" the path
// with its fragment, in the normal form templates are held in; one trailing "/" removed from
// texts longer than one byte. Captures view it, so it is neither copied nor moved.
class LookupPath {
 public:
  LookupPath(const RoutingTables& tables, std::string_view url_path,
             std::optional<std::string_view> url_fragment);
  LookupPath(const LookupPath&) = delete;
  LookupPath& operator=(const LookupPath&) = delete;

  std::string_view text() const noexcept { return text_; }
  // While some key contains "#": a path without fragment whose "%23" escapes may stand for
  // one, with each "%23" turned into "#"; looked up when text() finds no route.
  std::optional<std::string_view> hash_form() const noexcept {
    if (!hash_form_) return std::nullopt;
    return *hash_form_;
  }

 private:
  std::string owned_;
  std::string_view text_;
  std::optional<std::string> hash_form_;
};

// The path with "#" and its fragment when the fragment is not empty; else the path with
// every "%23" turned into "#".
std::string fragment_lookup_path(std::string_view url_path,
                                 std::optional<std::string_view> url_fragment);

struct RouteMatch {
  std::string_view key;  // views the routing tables
  Captures captures;
};

// The router's match, else the first fallback template that matches. With a filter, a
// candidate it rejects does not end the search: the router's other routes and then the
// fallback templates are tried, so a request is not lost to a template that shares its
// path but lacks its method.
std::optional<RouteMatch> resolve_route(const RoutingTables& tables, std::string_view lookup_path);
std::optional<RouteMatch> resolve_route(const RoutingTables& tables, std::string_view lookup_path,
                                        RouteFilter accept);
// A request's route: its path as sent, else its hash form.
std::optional<RouteMatch> resolve_route(const RoutingTables& tables, const LookupPath& lookup,
                                        RouteFilter accept);

// A lookup path that a request to the key's template can produce and that no other template
// can take unless it takes every such request: each parameter becomes one byte that no
// literal holds and that is too short for a parameter with text around it.
std::string probe_lookup_path(std::string_view key);

// The fallback matcher. On failure `captures` is left as it was.
bool match_templated_path(std::span<const TemplateSegment> segments, std::string_view path,
                          Captures& captures);
bool match_segments(std::span<const TemplatePiece> pieces, std::string_view segment,
                    Captures& captures);

}  // namespace palomint::openapi
