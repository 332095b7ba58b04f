/*
 * Maps request paths to registered route keys using two matchers kept in RoutingTables.
 * register_route inserts each key, in the form url_path_form gives it, into Router, a trie held in
 * one vector of nodes whose branches are literal segments, one parameter, affixed parameters and a
 * catch-all. A key the router refuses gets a reason or conflict record and is also offered as a
 * parsed template. LookupPath brings a request path to the same form. resolve_route asks
 * Router::find first, which runs a greedy descent and then a backtracking search, and then tries
 * the templates through match_templated_path and match_segments. A RouteFilter that rejects a key
 * makes either search go on.
 */
#include "openapi/routing/router.h"

#include <algorithm>
#include <expected>

#include "http/url.h"
#include "json/hash_tables.h"

namespace palomint::openapi {
namespace {

constexpr std::size_t kNoPosition = std::string_view::npos;
// Up to this many literal children are compared one by one, which beats hashing.
constexpr std::size_t kLiteralScanLimit = 8;

// Calls `visit` with every "/"-separated segment; empty segments count.
template <class Visit>
void for_each_segment(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    if (slash == kNoPosition) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, slash - start));
    start = slash + 1;
  }
}

std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_segment(text, [&](std::string_view segment) { out.push_back(segment); });
  return out;
}

bool is_braced(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

struct RouteSegment {
  enum class Kind : std::uint8_t { Literal, Param, Affixed, CatchAll };
  Kind kind = Kind::Literal;
  std::string_view text;  // Literal: the segment; otherwise the parameter's name
  // Affixed only: the text around the braces, such as "v" and ".json" for "v{n}.json".
  std::string_view prefix;
  std::string_view suffix;
};

// Splits each segment at its first "{" and the first "}" after it. A missing "}", a "}" outside
// the braces, an empty name or a bare "{*}" is InvalidParam; a second "{" inside the name or after
// the "}" is InvalidParamSegment. A name starting with "*" is a catch-all, allowed only as a
// whole, final segment, and it keeps its "*" here.
std::expected<std::vector<RouteSegment>, RouteErrorKind> parse_route(std::string_view route) {
  std::vector<std::string_view> parts = split_segments(route);
  std::vector<RouteSegment> out;
  out.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view segment = parts[i];
    std::size_t open = segment.find('{');
    if (open == kNoPosition) {
      out.push_back({RouteSegment::Kind::Literal, segment, {}, {}});
      continue;
    }
    std::size_t close = segment.find('}', open + 1);
    if (close == kNoPosition) return std::unexpected(RouteErrorKind::InvalidParam);
    std::string_view name = segment.substr(open + 1, close - open - 1);
    std::string_view prefix = segment.substr(0, open);
    std::string_view suffix = segment.substr(close + 1);
    if (name.find('{') != kNoPosition || suffix.find('{') != kNoPosition) {
      return std::unexpected(RouteErrorKind::InvalidParamSegment);
    }
    if (prefix.find('}') != kNoPosition || suffix.find('}') != kNoPosition) {
      return std::unexpected(RouteErrorKind::InvalidParam);
    }
    if (name.starts_with('*')) {
      if (name.size() == 1) return std::unexpected(RouteErrorKind::InvalidParam);
      if (!prefix.empty() || !suffix.empty() || i + 1 != parts.size()) {
        return std::unexpected(RouteErrorKind::InvalidCatchAll);
      }
      out.push_back({RouteSegment::Kind::CatchAll, name, {}, {}});
      continue;
    }
    if (name.empty()) return std::unexpected(RouteErrorKind::InvalidParam);
    auto kind =
        prefix.empty() && suffix.empty() ? RouteSegment::Kind::Param : RouteSegment::Kind::Affixed;
    out.push_back({kind, name, prefix, suffix});
  }
  return out;
}

}  // namespace

std::optional<std::string_view> Captures::get(std::string_view name) const noexcept {
  for (const Capture& capture : *this) {
    if (capture.name == name) return capture.value;
  }
  return std::nullopt;
}

Router::Router() {
  // Node 0 is the root where insert and find begin.
  add_node();
}

// The hash index exists only for nodes given more than kLiteralScanLimit literals; the other nodes
// are scanned.
std::uint32_t Router::literal_child(const Node& node, std::string_view segment) const noexcept {
  if (!node.literal_index.empty()) {
    auto found = node.literal_index.find(segment);
    return found == node.literal_index.end() ? kNone : found->second;
  }
  for (const auto& [text, child] : node.literals) {
    if (text == segment) return child;
  }
  return kNone;
}

std::uint32_t Router::add_node() {
  nodes_.emplace_back();
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// Stores the route at the node its segments lead to, in that node's route slot. A catch-all adds
// no node, so its route goes in catch_all_route of the node before it. Parameter names are kept on
// the route, so "/a/{id}" and "/a/{name}/b" share one parameter child. Returns the parse error
// with no held route, Conflict with the occupying route's text, or nullopt once the route is
// stored.
std::optional<RouteError> Router::insert(std::string_view route, std::string value) {
  auto parsed = parse_route(route);
  if (!parsed) return RouteError{parsed.error(), {}};

  Route entry{std::string(route), std::move(value), {}};
  std::uint32_t node = 0;
  bool catch_all = false;
  for (const RouteSegment& segment : *parsed) {
    switch (segment.kind) {
      case RouteSegment::Kind::Literal: {
        std::uint32_t child = literal_child(nodes_[node], segment.text);
        if (child == kNone) {
          // add_node may reallocate nodes_, so the parent reference is taken only afterwards.
          child = add_node();
          Node& parent = nodes_[node];
          parent.literals.emplace_back(segment.text, child);
          // On the ninth literal the index is built from all of them; from then on each new
          // literal is added to it too.
          if (!parent.literal_index.empty()) {
            parent.literal_index.emplace(segment.text, child);
          } else if (parent.literals.size() > kLiteralScanLimit) {
            for (const auto& [text, index] : parent.literals)
              parent.literal_index.emplace(text, index);
          }
        }
        node = child;
        break;
      }
      case RouteSegment::Kind::Param:
        if (nodes_[node].param == kNone) {
          std::uint32_t child = add_node();
          nodes_[node].param = child;
        }
        node = nodes_[node].param;
        entry.param_names.emplace_back(segment.text);
        break;
      case RouteSegment::Kind::Affixed: {
        std::vector<AffixParam>& affixed = nodes_[node].affixed;
        auto same = std::find_if(affixed.begin(), affixed.end(), [&](const AffixParam& a) {
          return a.prefix == segment.prefix && a.suffix == segment.suffix;
        });
        if (same != affixed.end()) {
          node = same->child;
        } else {
          std::uint32_t child = add_node();
          std::vector<AffixParam>& list = nodes_[node].affixed;
          // list is fetched again because add_node may have moved what affixed referred to.
          // Inserting before the first pair with a shorter combined prefix and suffix keeps the
          // list in descending affix length, ties in insertion order, so find tries the most
          // specific affixes first.
          std::size_t length = segment.prefix.size() + segment.suffix.size();
          auto at = std::find_if(list.begin(), list.end(), [&](const AffixParam& a) {
            return a.prefix.size() + a.suffix.size() < length;
          });
          list.insert(at, {std::string(segment.prefix), std::string(segment.suffix), child});
          node = child;
        }
        entry.param_names.emplace_back(segment.text);
        break;
      }
      case RouteSegment::Kind::CatchAll:
        // parse_route accepts a catch-all only as the last segment, so the walk ends at its parent
        // node.
        catch_all = true;
        entry.param_names.emplace_back(segment.text.substr(1));
        break;
    }
  }
  // A second route reaching an occupied slot, such as "/a/{y}" after "/a/{x}", is refused and not
  // stored.
  std::uint32_t& slot = catch_all ? nodes_[node].catch_all_route : nodes_[node].route;
  if (slot != kNone) return RouteError{RouteErrorKind::Conflict, routes_[slot].text};
  slot = static_cast<std::uint32_t>(routes_.size());
  routes_.push_back(std::move(entry));
  return std::nullopt;
}

// The filter runs before any capture is written, so a rejected route leaves captures as they were;
// values pair with the parameter names by position.
const std::string* Router::finish(std::uint32_t route, std::span<const std::string_view> values,
                                  Captures& captures, RouteFilter accept) const {
  const Route& matched = routes_[route];
  if (!accept(matched.value)) return nullptr;
  for (std::size_t i = 0; i < values.size() && i < matched.param_names.size(); ++i) {
    captures.push(matched.param_names[i], values[i]);
  }
  return &matched.value;
}

const std::string* Router::find(std::string_view path, Captures& captures) const {
  return find(path, captures, [](std::string_view) { return true; });
}

// Depth-first over the trie: one frame per request segment, each stepping through its
// node's branches in priority order. A node is only reachable at the depth of its own
// segment, so it is entered at most once, and the explicit stack keeps deep paths off the
// call stack.
const std::string* Router::find(std::string_view path, Captures& captures,
                                RouteFilter accept) const {
  struct Frame {
    std::uint32_t node;
    std::uint32_t stage;  // 0 literal, 1..n affixed, n+1 parameter, n+2 catch-all, then done
    std::size_t start;    // beyond the path's end once every segment is taken
    std::size_t end;
    std::size_t values;
  };
  const std::size_t size = path.size();
  absl::InlinedVector<std::string_view, 8> values;
  auto segment_end = [&](std::size_t start) {
    // Segments are short: a plain scan beats a call to memchr.
    std::size_t end = start;
    while (end < size && path[end] != '/') ++end;
    return end;
  };

  // The first descent of the search, taking the best branch at every node without keeping
  // choice points; most lookups end here. When it fails the full search starts over.
  std::uint32_t at = 0;
  std::size_t start = 0;
  while (true) {
    const Node& node = nodes_[at];
    // Once the last segment is taken, end equals size and start becomes size + 1.
    if (start > size) {
      if (node.route != kNone) {
        if (const std::string* value = finish(node.route, values, captures, accept)) {
          return value;
        }
      }
      break;
    }
    std::size_t end = segment_end(start);
    std::string_view segment = path.substr(start, end - start);
    std::uint32_t child = literal_child(node, segment);
    if (child == kNone) {
      for (const AffixParam& a : node.affixed) {
        // The text between prefix and suffix must be non-empty: "v{n}.json" takes "v2.json" with n
        // = "2" but not "v.json".
        if (segment.size() > a.prefix.size() + a.suffix.size() && segment.starts_with(a.prefix) &&
            segment.ends_with(a.suffix)) {
          values.push_back(
              segment.substr(a.prefix.size(), segment.size() - a.prefix.size() - a.suffix.size()));
          child = a.child;
          break;
        }
      }
    }
    // An empty segment, such as the one between the slashes of "//", never fills a parameter.
    if (child == kNone && node.param != kNone && !segment.empty()) {
      values.push_back(segment);
      child = node.param;
    }
    if (child == kNone) {
      // The catch-all takes the rest of the path, slashes included, and only when that rest is
      // non-empty.
      if (node.catch_all_route != kNone && start < size) {
        values.push_back(path.substr(start));
        if (const std::string* value = finish(node.catch_all_route, values, captures, accept)) {
          return value;
        }
      }
      break;
    }
    at = child;
    start = end + 1;
  }

  // The greedy descent stops at its first dead end and misses routes found elsewhere. With
  // "/users/me" and "/users/{id}/posts", the path "/users/me/posts" follows the literal "me" and
  // finds nothing, while the full search goes back to the parameter and captures id = "me".
  values.clear();
  absl::InlinedVector<Frame, 16> stack;
  auto push = [&](std::uint32_t node, std::size_t start) {
    // Each frame records how many values lead to it; resizing to that count on every visit drops
    // the captures of children already explored.
    stack.push_back(Frame{node, 0, start, segment_end(start), values.size()});
  };
  push(0, 0);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Node& node = nodes_[frame.node];
    values.resize(frame.values);
    // A frame past the end has no segment left; it only offers its node's route and is popped
    // first.
    if (frame.start > size) {
      std::uint32_t route = node.route;
      stack.pop_back();
      if (route != kNone) {
        if (const std::string* value = finish(route, values, captures, accept)) {
          return value;
        }
      }
      continue;
    }
    std::string_view segment = path.substr(frame.start, frame.end - frame.start);
    // Everything used from frame is read before a push, because a push may reallocate the stack.
    // stage is advanced first so the next visit tries the next branch.
    std::size_t next = frame.end + 1;
    std::size_t frame_start = frame.start;
    std::uint32_t affixed = static_cast<std::uint32_t>(node.affixed.size());
    std::uint32_t stage = frame.stage++;
    if (stage == 0) {
      std::uint32_t child = literal_child(node, segment);
      if (child != kNone) push(child, next);
    } else if (stage <= affixed) {
      const AffixParam& a = node.affixed[stage - 1];
      if (segment.size() > a.prefix.size() + a.suffix.size() && segment.starts_with(a.prefix) &&
          segment.ends_with(a.suffix)) {
        values.push_back(
            segment.substr(a.prefix.size(), segment.size() - a.prefix.size() - a.suffix.size()));
        push(a.child, next);
      }
    } else if (stage == affixed + 1) {
      if (node.param != kNone && !segment.empty()) {
        values.push_back(segment);
        push(node.param, next);
      }
    } else if (stage == affixed + 2) {
      std::string_view rest = path.substr(frame_start);
      if (node.catch_all_route != kNone && !rest.empty()) {
        values.push_back(rest);
        if (const std::string* value = finish(node.catch_all_route, values, captures, accept)) {
          return value;
        }
      }
    } else {
      stack.pop_back();
    }
  }
  return nullptr;
}

// Empty for a value outside the enumeration.
std::string_view unroutable_reason_name(UnroutableReason reason) noexcept {
  switch (reason) {
    case UnroutableReason::multiple_params_in_segment:
      return "multiple_params_in_segment";
    case UnroutableReason::invalid_param:
      return "invalid_param";
    case UnroutableReason::invalid_catch_all:
      return "invalid_catch_all";
  }
  return "";
}

// "/v1" and "/pets" give "/v1/pets"; no base path leaves the template unchanged.
std::string path_key(std::optional<std::string_view> base_path, std::string_view template_text) {
  std::string key(base_path.value_or(std::string_view()));
  key += template_text;
  return key;
}

// Drops the text from the first "#" to the next "/", leaving one slash at the join: "/a/#x/b"
// gives "/a/b". With no "/" after the "#", "/a/#x" gives "/a/".
std::string strip_fragment_piece(std::string_view key) {
  std::size_t hash = key.find('#');
  if (hash == kNoPosition) return std::string(key);
  std::string_view head = key.substr(0, hash);
  std::size_t slash = key.find('/', hash + 1);
  if (slash == kNoPosition) return std::string(head);
  if (head.ends_with('/')) head.remove_suffix(1);
  std::string out(head);
  out += key.substr(slash);
  return out;
}

// Each segment becomes a literal, a whole-segment parameter or a list of pieces, so
// "v{major}.{minor}" gives "v", major, ".", minor. A "{" without a closing "}" rejects the whole
// template, and unclosed makes every later segment be skipped.
std::optional<std::vector<TemplateSegment>> parse_path_template(std::string_view text) {
  std::vector<TemplateSegment> segments;
  bool unclosed = false;
  for_each_segment(text, [&](std::string_view segment) {
    if (unclosed) return;
    if (segment.find('{') == kNoPosition) {
      segments.push_back({TemplateSegment::Kind::Literal, std::string(segment), {}});
      return;
    }
    std::vector<TemplatePiece> pieces;
    std::string run;
    std::size_t i = 0;
    while (i < segment.size()) {
      if (segment[i] != '{') {
        run += segment[i++];
        continue;
      }
      if (!run.empty()) {
        pieces.push_back({TemplatePiece::Kind::Literal, std::move(run)});
        run.clear();
      }
      std::size_t close = segment.find('}', i + 1);
      if (close == kNoPosition) {
        unclosed = true;
        return;
      }
      // Of adjacent parameters only the first survives.
      if (pieces.empty() || pieces.back().kind != TemplatePiece::Kind::Parameter) {
        pieces.push_back(
            {TemplatePiece::Kind::Parameter, std::string(segment.substr(i + 1, close - i - 1))});
      }
      i = close + 1;
    }
    if (!run.empty()) pieces.push_back({TemplatePiece::Kind::Literal, std::move(run)});
    if (pieces.size() == 1) {
      auto kind = pieces[0].kind == TemplatePiece::Kind::Literal ? TemplateSegment::Kind::Literal
                                                                 : TemplateSegment::Kind::Parameter;
      segments.push_back({kind, std::move(pieces[0].text), {}});
    } else {
      segments.push_back({TemplateSegment::Kind::Pieces, {}, std::move(pieces)});
    }
  });
  if (unclosed) return std::nullopt;
  return segments;
}

// Normalizes all text with http::append_path_normal except braced parameter names and "#"
// characters, which are copied as written, so keys share the form LookupPath gives request paths.
// An unclosed "{" copies the rest as written.
std::string url_path_form(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  std::size_t at = 0;
  while (at < key.size()) {
    std::size_t stop = key.find_first_of("{#", at);
    http::append_path_normal(key.substr(at, stop - at), out);
    if (stop == kNoPosition) break;
    std::size_t end = key[stop] == '{' ? key.find('}', stop) : stop;
    if (end == kNoPosition) end = key.size() - 1;
    out += key.substr(stop, end - stop + 1);
    at = end + 1;
  }
  return out;
}

void add_templated_path(RoutingTables& tables, std::string_view key) {
  const std::string encoded = url_path_form(key);
  std::string_view text = encoded;
  if (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  auto segments = parse_path_template(text);
  if (!segments) return;
  tables.templated_paths.push_back({std::move(*segments), std::string(key)});
}

void set_unroutable_reason(RoutingTables& tables, std::string_view key, UnroutableReason reason) {
  tables.unroutable_reasons.insert_or_assign(key, reason);
}

namespace {

// True for "/{a}-{b}" or "/{a}{b}"; the router allows one parameter per segment, so such keys go
// straight to the templates.
bool has_two_braces_in_a_segment(std::string_view key) {
  bool seen = false;
  for (char c : key) {
    if (c == '/') {
      seen = false;
    } else if (c == '{') {
      if (seen) return true;
      seen = true;
    }
  }
  return false;
}

// Pairs the key's segments with the held route's by position. Where both are whole-segment
// parameters with different names, the key's name maps to the held one, so "/pets/{petId}" against
// "/pets/{id}" records petId to id.
ConflictRecord make_conflict_record(std::string_view key, std::string held_route) {
  ConflictRecord record;
  std::vector<std::string_view> held = split_segments(held_route);
  std::size_t i = 0;
  for_each_segment(key, [&](std::string_view segment) {
    if (is_braced(segment) && i < held.size() && is_braced(held[i])) {
      std::string_view name = segment.substr(1, segment.size() - 2);
      std::string_view held_name = held[i].substr(1, held[i].size() - 2);
      if (name != held_name) record.param_renames.insert_or_assign(name, held_name);
    }
    ++i;
  });
  record.held_route = std::move(held_route);
  return record;
}

}  // namespace

// A key with a "#" is also filed under its form without the fragment piece. Every key the router
// refuses, for any reason, is also offered to add_templated_path, so resolve_route can still match
// it after the router.
void register_route(RoutingTables& tables, std::string_view key) {
  if (key.find('#') != kNoPosition) {
    tables.fragment_routes[strip_fragment_piece(key)].emplace_back(key);
  }
  if (has_two_braces_in_a_segment(key)) {
    set_unroutable_reason(tables, key, UnroutableReason::multiple_params_in_segment);
    add_templated_path(tables, key);
    return;
  }
  const std::string encoded = url_path_form(key);
  std::string_view route = encoded;
  if (route.size() > 1 && route.ends_with('/')) route.remove_suffix(1);
  std::optional<RouteError> refused = tables.router.insert(route, std::string(key));
  if (!refused) return;
  switch (refused->kind) {
    case RouteErrorKind::Conflict:
      tables.route_conflicts.insert_or_assign(
          key, make_conflict_record(key, std::move(refused->held_route)));
      break;
    case RouteErrorKind::InvalidParamSegment:
      set_unroutable_reason(tables, key, UnroutableReason::multiple_params_in_segment);
      break;
    case RouteErrorKind::InvalidParam:
      set_unroutable_reason(tables, key, UnroutableReason::invalid_param);
      break;
    case RouteErrorKind::InvalidCatchAll:
      set_unroutable_reason(tables, key, UnroutableReason::invalid_catch_all);
      break;
  }
  add_templated_path(tables, key);
}

// A non-empty fragment is appended after "#"; otherwise every "%23" in the path becomes "#", so
// "/a%23b" gives "/a#b".
std::string fragment_lookup_path(std::string_view url_path,
                                 std::optional<std::string_view> url_fragment) {
  std::string out;
  out.reserve(url_path.size() + (url_fragment ? url_fragment->size() + 1 : 0));
  if (url_fragment && !url_fragment->empty()) {
    out += url_path;
    out += '#';
    out += *url_fragment;
    return out;
  }
  while (true) {
    std::size_t at = url_path.find("%23");
    if (at == kNoPosition) break;
    out += url_path.substr(0, at);
    out += '#';
    url_path.remove_prefix(at + 3);
  }
  out += url_path;
  return out;
}

// text_ views the caller's url_path until a rewrite points it at owned_, so url_path must stay
// alive while text_ may view it.
LookupPath::LookupPath(const RoutingTables& tables, std::string_view url_path,
                       std::optional<std::string_view> url_fragment)
    : text_(url_path) {
  const bool fragment = url_fragment && !url_fragment->empty();
  // The fragment is joined in only when some key was registered with a "#".
  if (!tables.fragment_routes.empty() && fragment) {
    owned_ = fragment_lookup_path(url_path, url_fragment);
    text_ = owned_;
  }
  // Templates are held in the same form, so every client's spelling of a path finds them.
  if (!http::is_path_normal(text_)) {
    // A separate string is built because text_ may be viewing owned_.
    std::string normal;
    normal.reserve(text_.size() + 8);
    http::append_path_normal(text_, normal);
    owned_ = std::move(normal);
    text_ = owned_;
  }
  // Trailing slashes are dropped as they are for keys, except on "/" itself.
  if (text_.size() > 1 && text_.ends_with('/')) text_.remove_suffix(1);
  // An escaped "#" is a byte of the path first, so a template that spells it so keeps its
  // requests; only a path no template takes is read as a "#" route's path and fragment.
  if (!tables.fragment_routes.empty() && !fragment && text_.find("%23") != kNoPosition) {
    hash_form_ = fragment_lookup_path(text_, std::nullopt);
  }
}

std::optional<RouteMatch> resolve_route(const RoutingTables& tables, const LookupPath& lookup,
                                        RouteFilter accept) {
  std::optional<RouteMatch> match = resolve_route(tables, lookup.text(), accept);
  // The "#" reading is tried only when the path as written matches nothing.
  if (!match && lookup.hash_form()) match = resolve_route(tables, *lookup.hash_form(), accept);
  return match;
}

// Builds a path that matches the template's own shape: the key in url_path_form, with each "{...}"
// replaced by the single byte kProbe and its trailing slash dropped. An unclosed "{" is copied as
// written.
std::string probe_lookup_path(std::string_view template_key) {
  constexpr char kProbe = '\x7f';
  const std::string encoded = url_path_form(template_key);
  std::string_view key = encoded;
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size();) {
    std::size_t close = key[i] == '{' ? key.find('}', i + 1) : kNoPosition;
    if (close == kNoPosition) {
      out += key[i++];
      continue;
    }
    out += kProbe;
    i = close + 1;
  }
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

std::optional<RouteMatch> resolve_route(const RoutingTables& tables, std::string_view lookup_path) {
  return resolve_route(tables, lookup_path, [](std::string_view) { return true; });
}

std::optional<RouteMatch> resolve_route(const RoutingTables& tables, std::string_view lookup_path,
                                        RouteFilter accept) {
  std::optional<RouteMatch> match(std::in_place);  // filled in place, returned without a copy
  if (const std::string* key = tables.router.find(lookup_path, match->captures, accept)) {
    match->key = *key;
    return match;
  }
  // Registration order decides: the first template that matches and passes the filter wins.
  for (const TemplatedPath& candidate : tables.templated_paths) {
    if (match_templated_path(candidate.segments, lookup_path, match->captures)) {
      if (accept(candidate.key)) {
        match->key = candidate.key;
        return match;
      }
      // A match keeps its captures, so a rejected candidate's captures are cleared here.
      match->captures.clear();
    }
  }
  match.reset();
  return match;
}

bool match_templated_path(std::span<const TemplateSegment> segments, std::string_view path,
                          Captures& captures) {
  // Takes one path segment per template segment: a template longer than the path fails once the
  // path is exhausted, and a shorter one fails at the final check. Every failure rolls captures
  // back to mark.
  const std::size_t mark = captures.size();
  auto fail = [&] {
    captures.truncate(mark);
    return false;
  };
  std::size_t start = 0;
  bool exhausted = false;
  for (const TemplateSegment& segment : segments) {
    if (exhausted) return fail();
    std::size_t slash = path.find('/', start);
    std::string_view part;
    if (slash == kNoPosition) {
      part = path.substr(start);
      exhausted = true;
    } else {
      part = path.substr(start, slash - start);
      start = slash + 1;
    }
    switch (segment.kind) {
      case TemplateSegment::Kind::Literal:
        if (part != segment.text) return fail();
        break;
      case TemplateSegment::Kind::Parameter:
        if (part.empty()) return fail();
        captures.push(segment.text, part);
        break;
      case TemplateSegment::Kind::Pieces:
        if (!match_segments(segment.pieces, part, captures)) return fail();
        break;
    }
  }
  if (!exhausted) return fail();
  return true;
}

// Backtracking over the occurrences of the literal after each parameter, earliest first.
// A state (piece, position) that failed once fails again whatever the captures before it,
// so failed states are remembered and the search stays polynomial on any input.
bool match_segments(std::span<const TemplatePiece> pieces, std::string_view segment,
                    Captures& captures) {
  using Kind = TemplatePiece::Kind;
  struct Choice {
    std::size_t piece;     // the parameter piece
    std::size_t begin;     // where the parameter starts
    std::size_t literal;   // position of the occurrence of the next literal
    std::size_t captured;  // captures before this parameter
  };
  const std::size_t mark = captures.size();
  const std::size_t count = pieces.size();
  absl::InlinedVector<Choice, 4> choices;
  FlatHashSet<std::uint64_t> failed;
  // Unique per piece and position, since position never exceeds segment.size().
  auto state = [&](std::size_t piece, std::size_t position) {
    return static_cast<std::uint64_t>(piece) * (segment.size() + 1) + position;
  };

  std::size_t piece = 0;
  std::size_t position = 0;
  while (true) {
    bool ok = true;
    while (piece < count && pieces[piece].kind == Kind::Literal) {
      if (!segment.substr(position).starts_with(pieces[piece].text)) {
        ok = false;
        break;
      }
      position += pieces[piece].text.size();
      ++piece;
    }
    if (ok) {
      if (piece == count) {
        // "{a}.x" against "1.x.x" first gives a = "1" and ends here at position 3 of 5, so the
        // search backtracks to the next ".x" and returns a = "1.x".
        if (position == segment.size()) return true;
      } else if (piece + 1 == count) {
        // A final parameter takes the rest of the segment, which must be non-empty.
        if (position < segment.size()) {
          captures.push(pieces[piece].text, segment.substr(position));
          return true;
        }
      } else if (pieces[piece + 1].kind == Kind::Literal &&
                 !failed.contains(state(piece, position))) {
        // Searching from position + 1 keeps the parameter non-empty; a state that already failed
        // is skipped without searching.
        std::size_t at = segment.find(pieces[piece + 1].text, position + 1);
        if (at != kNoPosition) {
          choices.push_back({piece, position, at, captures.size()});
          captures.push(pieces[piece].text, segment.substr(position, at - position));
          position = at + pieces[piece + 1].text.size();
          piece += 2;
          continue;
        }
        failed.insert(state(piece, position));
      }
    }
    // Backtrack to the latest parameter that has a later occurrence to try.
    while (true) {
      if (choices.empty()) {
        captures.truncate(mark);
        return false;
      }
      Choice& choice = choices.back();
      captures.truncate(choice.captured);
      const std::string& literal = pieces[choice.piece + 1].text;
      std::size_t at = segment.find(literal, choice.literal + 1);
      if (at == kNoPosition) {
        // No later occurrence: this parameter start fails whatever came before it, so it is
        // remembered and the choice dropped.
        failed.insert(state(choice.piece, choice.begin));
        choices.pop_back();
        continue;
      }
      choice.literal = at;
      captures.push(pieces[choice.piece].text, segment.substr(choice.begin, at - choice.begin));
      position = at + literal.size();
      piece = choice.piece + 2;
      break;
    }
  }
}

}  // namespace palomint::openapi
