/*
 * Tests the routing layer against plain strings. register_route fills RoutingTables with reasons
 * for unroutable keys, fallback templates, conflicts and fragment groups. Those tables then drive
 * LookupPath and resolve_route, or the lower-level parse_path_template, match_segments and
 * Captures, and the standalone Router's insert and find. The helpers tables_of, render and route
 * reduce each outcome to text such as "/users/{id} -> id=5" or "none", so whole case tables
 * compare with EXPECT_EQ. Registration order matters throughout: an earlier key holds its route
 * and a later clashing key is refused.
 */
#include "openapi/routing/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "http/url.h"

namespace palomint::openapi {
namespace {

// Registers keys in the order given, so in a conflict the first key listed is the one the router
// holds.
RoutingTables tables_of(std::initializer_list<std::string_view> keys) {
  RoutingTables tables;
  for (std::string_view key : keys) register_route(tables, key);
  return tables;
}

// Joins captures in capture order as "name=value" pairs separated by ";". A match with no captures
// renders as an empty string, giving results like "/pets/mine -> ".
std::string render(const Captures& captures) {
  std::string out;
  for (const Capture& capture : captures) {
    if (!out.empty()) out += ';';
    out += capture.name;
    out += '=';
    out += capture.value;
  }
  return out;
}

// "key -> captures", or "none".
std::string route(const RoutingTables& tables, std::string_view path,
                  std::optional<std::string_view> fragment = std::nullopt) {
  LookupPath lookup(tables, path, fragment);
  // The filter accepts every key, so only the path and fragment decide the match;
  // FilterPassesOverTemplatesLackingTheMethod passes a narrower filter.
  auto match = resolve_route(tables, lookup, [](std::string_view) { return true; });
  if (!match) return "none";
  return std::string(match->key) + " -> " + render(match->captures);
}

TEST(RegisterRoute, RecordsWhyTemplatesStayOutOfTheRouter) {
  // keys are registered in order; reason is empty when the key stays routable; in_fallback says
  // whether the key lands in templated_paths. For example, "/a/{b" is invalid and not in the
  // fallback, while "/a/{}" is invalid but still in it.
  struct Case {
    std::vector<std::string_view> keys;
    std::string_view key;  // the key examined
    std::optional<UnroutableReason> reason;
    bool in_fallback;
  };
  using enum UnroutableReason;
  const Case cases[] = {
      {{"/users/{id}"}, "/users/{id}", {}, false},
      {{"/files/{name}.{ext}"}, "/files/{name}.{ext}", multiple_params_in_segment, true},
      {{"/x/{{y}}"}, "/x/{{y}}", multiple_params_in_segment, true},
      {{"/a/{b"}, "/a/{b", invalid_param, false},
      {{"/a/{}"}, "/a/{}", invalid_param, true},
      // A "}" outside braces is text, escaped as a URL escapes it.
      {{"/a/{b}c}"}, "/a/{b}c}", {}, false},
      {{"/a/{*rest}/b"}, "/a/{*rest}/b", invalid_catch_all, true},
      {{"/a/x{*rest}"}, "/a/x{*rest}", invalid_catch_all, true},
      {{"/a/{*rest}"}, "/a/{*rest}", {}, false},
      {{"/v{version}/items"}, "/v{version}/items", {}, false},
      {{"/a/}b"}, "/a/}b", {}, false},
  };
  for (const Case& c : cases) {
    RoutingTables tables;
    for (std::string_view key : c.keys) register_route(tables, key);
    auto reason = tables.unroutable_reasons.find(c.key);
    if (c.reason) {
      ASSERT_NE(reason, tables.unroutable_reasons.end()) << c.key;
      EXPECT_EQ(reason->second, *c.reason) << c.key;
    } else {
      EXPECT_EQ(reason, tables.unroutable_reasons.end()) << c.key;
    }
    bool in_fallback = false;
    // Scans the whole fallback list rather than stopping at the first hit; the |= keeps the flag
    // set once any entry equals the examined key.
    for (const TemplatedPath& t : tables.templated_paths) in_fallback |= t.key == c.key;
    EXPECT_EQ(in_fallback, c.in_fallback) << c.key;
  }
}

TEST(RegisterRoute, ConflictNamesTheHeldRouteAndMapsParameterNames) {
  // refused is the later key that clashes; held_route is the router's text for the earlier one;
  // renames maps each refused parameter name to the held one. Catch-all names keep their "*" on
  // both sides.
  struct Case {
    std::vector<std::string_view> keys;
    std::string_view refused;
    std::string_view held_route;
    std::map<std::string, std::string> renames;
  };
  const Case cases[] = {
      {{"/users/{id}", "/users/{userId}"}, "/users/{userId}", "/users/{id}", {{"userId", "id"}}},
      // The held route is the router's text, without the key's trailing slash.
      {{"/users/{id}/", "/users/{name}/"}, "/users/{name}/", "/users/{id}", {{"name", "id"}}},
      {{"/a", "/a/"}, "/a/", "/a", {}},
      {{"/o/{a}/x/{b}", "/o/{c}/x/{b}"}, "/o/{c}/x/{b}", "/o/{a}/x/{b}", {{"c", "a"}}},
      {{"/f/{a}.json", "/f/{b}.json"}, "/f/{b}.json", "/f/{a}.json", {}},
      {{"/f/{*a}", "/f/{*b}"}, "/f/{*b}", "/f/{*a}", {{"*b", "*a"}}},
  };
  for (const Case& c : cases) {
    RoutingTables tables;
    for (std::string_view key : c.keys) register_route(tables, key);
    auto record = tables.route_conflicts.find(c.refused);
    ASSERT_NE(record, tables.route_conflicts.end()) << c.refused;
    EXPECT_EQ(record->second.held_route, c.held_route);
    // Copies the renames into a std::map so the comparison ignores their order.
    std::map<std::string, std::string> renames(record->second.param_renames.begin(),
                                               record->second.param_renames.end());
    EXPECT_EQ(renames, c.renames) << c.refused;
    // A refused key is not dropped: it becomes the only fallback template and gets no unroutable
    // reason.
    ASSERT_EQ(tables.templated_paths.size(), 1u);
    EXPECT_EQ(tables.templated_paths[0].key, c.refused);
    EXPECT_TRUE(tables.unroutable_reasons.empty());
  }
}

TEST(RegisterRoute, GroupsFragmentKeysByTheirFragmentlessForm) {
  // Keys holding "#" are grouped under their text before "#", in registration order. "/users" has
  // no "#", so there is one group.
  RoutingTables tables = tables_of({"/rpc#getUser", "/rpc#getPet", "/users"});
  ASSERT_EQ(tables.fragment_routes.size(), 1u);
  EXPECT_EQ(tables.fragment_routes.at("/rpc"),
            (std::vector<std::string>{"/rpc#getUser", "/rpc#getPet"}));
}

TEST(PathKey, PrefixesTheBasePathUnchanged) {
  // The base path is prefixed verbatim. An empty or absent base returns the template alone, even
  // one without a leading "/".
  EXPECT_EQ(path_key("/api", "/users/{id}"), "/api/users/{id}");
  EXPECT_EQ(path_key("", "/users"), "/users");
  EXPECT_EQ(path_key(std::nullopt, "users"), "users");
}

TEST(StripFragmentPiece, RemovesTheFirstFragmentPiece) {
  // Only the first "#" piece goes: "/a#b/c#d/e" keeps "#d". A key without "#" comes back
  // unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/pets#cats/{id}", "/pets/{id}"}, {"/pets/#cats/{id}", "/pets/{id}"},
      {"/pets#cats", "/pets"},           {"/pets/#cats", "/pets/"},
      {"/pets#cats/", "/pets/"},         {"/pets", "/pets"},
      {"/a#b/c#d/e", "/a/c#d/e"},
  };
  for (auto [key, stripped] : cases) EXPECT_EQ(strip_fragment_piece(key), stripped) << key;
}

// Each segment starts with "|". Whole-segment literals and parameters print as "L:" and "P:",
// mixed segments as a run of "[l:...]" and "[p:...]" pieces.
std::string describe(const std::vector<TemplateSegment>& segments) {
  std::string out;
  for (const TemplateSegment& s : segments) {
    out += '|';
    switch (s.kind) {
      case TemplateSegment::Kind::Literal:
        out += "L:" + s.text;
        break;
      case TemplateSegment::Kind::Parameter:
        out += "P:" + s.text;
        break;
      case TemplateSegment::Kind::Pieces:
        for (const TemplatePiece& p : s.pieces) {
          out += p.kind == TemplatePiece::Kind::Literal ? "[l:" : "[p:";
          out += p.text + "]";
        }
        break;
    }
  }
  return out;
}

TEST(ParsePathTemplate, SplitsSegmentsIntoPieces) {
  // The leading "/" yields an empty first literal. In "{a}{b}" only "a" survives as the segment's
  // parameter. A "}" outside braces is literal text, and "{}" is a parameter with an empty name.
  // Inside braces a "{" belongs to the name, giving "a{b". Empty text is one empty literal.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/users/{id}", "|L:|L:users|P:id"},
      {"/x/{a}{b}", "|L:|L:x|P:a"},
      {"/files/{name}.{ext}", "|L:|L:files|[p:name][l:.][p:ext]"},
      {"/a//b/", "|L:|L:a|L:|L:b|L:"},
      {"/a}/{}", "|L:|L:a}|P:"},
      {"/{a{b}c", "|L:|[p:a{b][l:c]"},
      {"", "|L:"},
  };
  for (auto [text, expected] : cases) {
    auto parsed = parse_path_template(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(describe(*parsed), expected) << text;
  }
  // An unclosed brace fails the parse, including one whose closing "}" lies past a "/".
  for (std::string_view unclosed : {"/a/{b", "/a/{", "/a/{b/c}"}) {
    EXPECT_FALSE(parse_path_template(unclosed)) << unclosed;
  }
}

TEST(ResolveRoute, FindsTheKeyAndCaptures) {
  struct Case {
    std::vector<std::string_view> keys;
    std::string_view path;
    std::optional<std::string_view> fragment;
    std::string_view expected;
  };
  // One trailing "/" of the request is ignored, and the base path is part of the key, not
  // stripped. An empty segment never binds a parameter. A literal beats a parameter but yields
  // when its branch dead-ends. A parameter needs a non-empty value, so "/f/.json" falls to
  // "/f/{name}". A request "#" fragment is appended to the path only while some key holds "#";
  // "%23" in the path also reaches "#" keys. Key text is compared in its URL-escaped spelling.
  const Case cases[] = {
      {{"/api/users/{id}"}, "/api/users/7/", {}, "/api/users/{id} -> id=7"},
      {{"/api/users/{id}"}, "/users/7", {}, "none"},
      {{"/users/{id}"}, "/users/", {}, "none"},
      {{"/users/{id}", "/users/{userId}"}, "/users/5", {}, "/users/{id} -> id=5"},
      {{"/pets/{id}", "/pets/mine"}, "/pets/mine", {}, "/pets/mine -> "},
      {{"/pets/{id}", "/pets/mine"}, "/pets/yours", {}, "/pets/{id} -> id=yours"},
      // A literal branch that dead-ends gives way to the parameter branch.
      {{"/u/me/settings", "/u/{id}/posts"}, "/u/me/posts", {}, "/u/{id}/posts -> id=me"},
      {{"/f/{name}.json", "/f/{name}"}, "/f/a.json", {}, "/f/{name}.json -> name=a"},
      {{"/f/{name}.json", "/f/{name}"}, "/f/.json", {}, "/f/{name} -> name=.json"},
      {{"/f/{name}.json", "/f/{name}.tar.gz"}, "/f/a.tar.gz", {}, "/f/{name}.tar.gz -> name=a"},
      {{"/v{major}/items"}, "/v2/items", {}, "/v{major}/items -> major=2"},
      {{"/static/{*path}"}, "/static/css/site.css", {}, "/static/{*path} -> path=css/site.css"},
      {{"/static/{*path}"}, "/static", {}, "none"},
      {{"/o/{a}/x", "/o/{b}/y"}, "/o/1/y", {}, "/o/{b}/y -> b=1"},
      {{"/"}, "/", {}, "/ -> "},
      {{"/a//b"}, "/a//b", {}, "/a//b -> "},
      {{"/a/{x}/b"}, "/a//b", {}, "none"},
      // Fallback templates.
      {{"/files/{name}.{ext}"}, "/files/a.b.c", {}, "/files/{name}.{ext} -> name=a;ext=b.c"},
      {{"/files/{name}.{ext}"}, "/files/.txt", {}, "none"},
      {{"/x/{a}{b}"}, "/x/123", {}, "/x/{a}{b} -> a=123"},
      {{"/a/{b"}, "/a/{b", {}, "none"},
      // The first template captures before it fails; its captures do not stay behind.
      {{"/p/{a}-{b}/q", "/p/{c}-{d}"}, "/p/1-2", {}, "/p/{c}-{d} -> c=1;d=2"},
      // Fragments route only while some key holds "#".
      {{"/rpc#getUser"}, "/rpc", "getUser", "/rpc#getUser -> "},
      {{"/rpc#getUser"}, "/rpc%23getUser", {}, "/rpc#getUser -> "},
      {{"/rpc#getUser"}, "/rpc", {}, "none"},
      {{"/rpc#getUser", "/users/{id}"}, "/users/5", "top", "/users/{id} -> id=5#top"},
      {{"/users/{id}"}, "/users/5", "top", "/users/{id} -> id=5"},
      {{"/users/{id}"}, "/users/5%23x", {}, "/users/{id} -> id=5%23x"},
      // Requests spell a path as their URL does: what a URL escapes matches in escaped form.
      {{"/caf\u00e9"}, "/caf%C3%A9", {}, "/caf\u00e9 -> "},
      {{"/a b/{id}"}, "/a%20b/7", {}, "/a b/{id} -> id=7"},
      {{"/f/{n}.{e} \u00e9"}, "/f/a.b%20%C3%A9", {}, "/f/{n}.{e} \u00e9 -> n=a;e=b"},
      {{"/f/{na\u00efve}"}, "/f/1", {}, "/f/{na\u00efve} -> na\u00efve=1"},
      {{"/q\"<x>`}"}, "/q%22%3Cx%3E%60%7D", {}, "/q\"<x>`} -> "},
      {{"/a/{b}c}"}, "/a/xc%7D", {}, "/a/{b}c} -> b=x"},
      {{"/r#caf\u00e9"}, "/r", "caf%C3%A9", "/r#caf\u00e9 -> "},
  };
  for (const Case& c : cases) {
    RoutingTables tables;
    for (std::string_view key : c.keys) register_route(tables, key);
    // Each case gets fresh tables, so keys from one case never leak into the next.
    EXPECT_EQ(route(tables, c.path, c.fragment), c.expected) << c.path;
  }
}

// Clients spell one path differently: raw or escaped, escapes in either case, unreserved
// characters escaped or not. Every spelling reaches the template, whose own text may hold any
// of them raw; an escaped "/" stays inside its segment.
TEST(ResolveRoute, EverySpellingOfAPathReachesItsTemplate) {
  struct Case {
    std::string_view key;
    std::vector<std::string_view> paths;
    std::string_view expected;
  };
  // Percent escapes match in either hex case and match the raw character, and a raw "%" matches
  // "%25". A template may itself hold an escape, as "/a%7cb" does. Captured values come out in
  // normal form: escapes are upper-cased ("a%7Cb"), unreserved escapes are decoded ("%41" to "A"),
  // and "%2f" stays escaped as "%2F".
  const Case cases[] = {
      {"/pipe|x", {"/pipe|x", "/pipe%7Cx", "/pipe%7cx"}, "/pipe|x -> "},
      {"/caret^x", {"/caret^x", "/caret%5Ex", "/caret%5ex"}, "/caret^x -> "},
      {"/br[0]", {"/br[0]", "/br%5B0%5D", "/br%5b0%5d", "/br[0%5d"}, "/br[0] -> "},
      {"/back\\x", {"/back%5Cx", "/back%5cx"}, "/back\\x -> "},
      {"/100%", {"/100%", "/100%25"}, "/100% -> "},
      {"/50%off", {"/50%off", "/50%25off"}, "/50%off -> "},
      {"/a%7cb", {"/a|b", "/a%7Cb", "/a%7cb"}, "/a%7cb -> "},
      {"/caf\u00e9", {"/caf%C3%A9", "/caf%c3%a9", "/caf%C3%a9"}, "/caf\u00e9 -> "},
      {"/~user-_.x", {"/~user-_.x", "/%7Euser%2D%5F%2Ex", "/%7e%75ser-_.x"}, "/~user-_.x -> "},
      {"/a%2Fb", {"/a%2Fb", "/a%2fb"}, "/a%2Fb -> "},
      // Parameters capture the path's normal form, which decodes to what the client meant.
      {"/users/{id}", {"/users/a|b", "/users/a%7cb", "/users/a%7Cb"}, "/users/{id} -> id=a%7Cb"},
      {"/users/{id}", {"/users/%41%2f", "/users/A%2F"}, "/users/{id} -> id=A%2F"},
      {"/q/[{id}]", {"/q/[7]", "/q/%5B7%5D", "/q/%5b7%5d"}, "/q/[{id}] -> id=7"},
      {"/f/{name}|{ext}", {"/f/a|b", "/f/a%7Cb", "/f/a%7cb"}, "/f/{name}|{ext} -> name=a;ext=b"},
      {"/rpc#get|x", {"/rpc%23get|x", "/rpc%23get%7cx"}, "/rpc#get|x -> "},
  };
  for (const Case& c : cases) {
    RoutingTables tables = tables_of({c.key});
    for (std::string_view path : c.paths) EXPECT_EQ(route(tables, path), c.expected) << path;
  }
  // A fragment reaches a "#" template as its path does.
  EXPECT_EQ(route(tables_of({"/rpc#get|x"}), "/rpc", "get%7cx"), "/rpc#get|x -> ");
  // An escaped "/" is no separator, and a reserved character is not its escape.
  const std::pair<std::string_view, std::string_view> apart[] = {{"/a%2Fb", "/a/b"},
                                                                 {"/a/b", "/a%2Fb"},
                                                                 {"/users/{id}", "/users/a%2Fb/c"},
                                                                 {"/a:b", "/a%3Ab"}};
  // An escaped "/" never splits a segment, and an escaped reserved ":" does not match a raw one.
  for (auto [key, path] : apart) EXPECT_EQ(route(tables_of({key}), path), "none") << path;
}

// A backslash and a "#" are bytes of a path however a client spells them, and a "#" route
// is its path and fragment: beside one another, each template keeps its own spellings.
TEST(ResolveRoute, BackslashesAndHashesReachTheirOwnTemplates) {
  // These keys mix raw and escaped backslashes and hashes so that each spelling must reach only
  // its own template.
  const RoutingTables tables =
      tables_of({"/a\\b", "/a/b", "/c%5cd", "/r#x", "/r%23y", "/s#{id}", "/s%23t/{id}"});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://h/a\\b", "/a\\b -> "},
      {"http://h/a%5Cb", "/a\\b -> "},
      {"http://h/a%5cb", "/a\\b -> "},
      {"http://h/a/b", "/a/b -> "},
      {"http://h/c\\d", "/c%5cd -> "},
      {"http://h/c%5Cd", "/c%5cd -> "},
      {"http://h/c/d", "none"},
      {"http://h/r#x", "/r#x -> "},
      {"http://h/r%23x", "/r#x -> "},
      {"http://h/r%23y", "/r%23y -> "},
      {"http://h/r#y", "none"},
      {"http://h/r", "none"},
      {"http://h/s#7", "/s#{id} -> id=7"},
      {"http://h/s%237", "/s#{id} -> id=7"},
      {"http://h/s%23t/7", "/s%23t/{id} -> id=7"},
  };
  for (auto [url, expected] : cases) {
    auto parsed = http::Url::parse(url, http::PathBackslash::byte);
    ASSERT_TRUE(parsed) << url;
    // "/r#y" finds nothing: the key "/r%23y" is a path holding an escaped "#", while "#y" in the
    // URL is a fragment, and the only fragment route with path "/r" is "/r#x".
    EXPECT_EQ(route(tables, parsed->path(), parsed->fragment()), expected) << url;
  }
}

TEST(LookupPath, TrimsOneTrailingSlash) {
  // Empty tables suffice: trimming depends only on the path text.
  RoutingTables tables;
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/"}, {"/a/", "/a"}, {"/a//", "/a/"}, {"/a", "/a"}, {"", ""}};
  for (auto [path, expected] : cases) {
    EXPECT_EQ(LookupPath(tables, path, std::nullopt).text(), expected) << path;
  }
}

TEST(ResolveRoute, FilterPassesOverTemplatesLackingTheMethod) {
  // Which keys declare the request's method, as the recorder would answer.
  struct Case {
    std::vector<std::string_view> keys;
    std::set<std::string_view> accepted;
    std::string_view path;
    std::string_view expected;
  };
  // The filter is called with keys, so a refused conflicting key in the fallback list becomes
  // reachable when the held key is filtered out. A literal key filtered out gives way to the
  // parameter, and an empty accepted set finds nothing.
  const Case cases[] = {
      {{"/users/{id}", "/users/{userId}"},
       {"/users/{userId}"},
       "/users/5",
       "/users/{userId} -> userId=5"},
      {{"/users/{id}", "/users/{userId}"},
       {"/users/{id}", "/users/{userId}"},
       "/users/5",
       "/users/{id} -> id=5"},
      {{"/pets/mine", "/pets/{id}"}, {"/pets/{id}"}, "/pets/mine", "/pets/{id} -> id=mine"},
      {{"/files/{name}.{ext}", "/files/{stem}.{type}"},
       {"/files/{stem}.{type}"},
       "/files/a.b",
       "/files/{stem}.{type} -> stem=a;type=b"},
      {{"/users/{id}"}, {}, "/users/5", "none"},
  };
  for (const Case& c : cases) {
    RoutingTables tables;
    for (std::string_view key : c.keys) register_route(tables, key);
    auto accept = [&](std::string_view key) { return c.accepted.contains(key); };
    // This call passes the raw path instead of a LookupPath.
    auto match = resolve_route(tables, c.path, accept);
    std::string got = match ? std::string(match->key) + " -> " + render(match->captures) : "none";
    EXPECT_EQ(got, c.expected) << c.path;
  }
}

TEST(MatchSegments, TriesLaterOccurrencesOfTheLiteral) {
  struct Case {
    std::string_view segment_template;
    std::string_view segment;
    std::string_view expected;  // captures, or "fail"
  };
  // Later occurrences of the literal are tried when an earlier split leaves text over or fails.
  // Overlapping occurrences count, as "aa" in "xaaa" shows. Each parameter needs at least one
  // character, so "a{b}" fails on "a".
  const Case cases[] = {
      {"{name}.{ext}", "a.b.c", "name=a;ext=b.c"},
      {"{name}.{ext}", ".txt", "fail"},
      {"{name}.{ext}", "a.", "fail"},
      {"{a}-{b}.txt", "x-y-z.txt", "a=x;b=y-z"},
      {"{a}-{b}-z", "1-2-z-3-z", "a=1;b=2-z-3"},  // the first "-z" leaves text over
      {"{a}.{b}.json", "1.json", "fail"},
      {"{a}aa{b}", "xaaay", "a=x;b=ay"},
      {"{a}aa", "xaaa", "a=xa"},  // overlapping occurrences
      {"pre{a}post", "prexpost", "a=x"},
      {"pre{a}post", "prepost", "fail"},
      {"a{b}", "ab", "b=b"},
      {"a{b}", "a", "fail"},
  };
  for (const Case& c : cases) {
    auto segments = parse_path_template(c.segment_template);
    ASSERT_TRUE(segments && segments->size() == 1 &&
                (*segments)[0].kind == TemplateSegment::Kind::Pieces)
        << c.segment_template;
    Captures captures;
    // A capture pushed beforehand checks that a match appends after it and a failure truncates
    // back to it.
    captures.push("before", "kept");
    bool matched = match_segments((*segments)[0].pieces, c.segment, captures);
    std::string got = render(captures);
    if (matched) {
      EXPECT_EQ(got, "before=kept;" + std::string(c.expected)) << c.segment_template;
    } else {
      EXPECT_EQ("fail", c.expected) << c.segment_template << " on " << c.segment;
      EXPECT_EQ(got, "before=kept");
    }
  }
}

TEST(MatchSegments, StaysFastOnAmbiguousSegments) {
  // Thirty parameters separated by "b" against sixty "b"s with no final "x": plain
  // backtracking would try every way to split the run.
  std::vector<TemplatePiece> pieces;
  // Thirty parameters alternating with "b" and a final "x". Sixty "b"s give many ways to split the
  // run and none can end in "x".
  for (int i = 0; i < 30; ++i) {
    pieces.push_back({TemplatePiece::Kind::Parameter, "p" + std::to_string(i)});
    pieces.push_back({TemplatePiece::Kind::Literal, "b"});
  }
  pieces.push_back({TemplatePiece::Kind::Literal, "x"});
  Captures captures;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(match_segments(pieces, std::string(60, 'b'), captures));
  // The one-second bound catches exponential backtracking; the captures must also be empty
  // afterwards.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(captures.empty());
}

TEST(Captures, CopiesAndMovesKeepEveryPair) {
  static const std::string names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // Runs at two sizes, three and eight pairs, and the copy and move must keep every pair at both.
  for (std::size_t count : {3u, 8u}) {
    Captures original;
    // Pairs names with the reversed list: with three pairs, a=c, b=b, c=a.
    for (std::size_t i = 0; i < count; ++i) original.push(names[i], names[count - 1 - i]);
    std::string expected = render(original);
    Captures copy = original;
    EXPECT_EQ(render(copy), expected);
    Captures moved = std::move(copy);
    EXPECT_EQ(render(moved), expected);
    // truncate(2) keeps the first two pairs, so "a" still reads names[count - 1] after "z" is
    // pushed as the third.
    moved.truncate(2);
    moved.push("z", "1");
    EXPECT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved.get("z"), "1");
    EXPECT_EQ(moved.get("a"), names[count - 1]);
    // Copying and then moving the copy leaves the original's pairs intact.
    EXPECT_EQ(render(original), expected);
  }
}

TEST(Router, ReportsConflictsAndKeepsTheFirstRoute) {
  Router router;
  // insert returns an empty optional on success and an error describing the refusal otherwise.
  EXPECT_FALSE(router.insert("/a/{x}", "first"));
  auto refused = router.insert("/a/{y}", "second");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, RouteErrorKind::Conflict);
  EXPECT_EQ(refused->held_route, "/a/{x}");
  Captures captures;
  const std::string* value = router.find("/a/1", captures);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, "first");
  // The held route's parameter name "x" is the one captured; the refused "y" never appears.
  EXPECT_EQ(captures.get("x"), "1");
  EXPECT_EQ(captures.get("y"), std::nullopt);
}

TEST(Router, HandlesVeryDeepPathsWithoutRecursion) {
  std::string route;
  // 20000 segments alternating between the literal "s" and the parameter "{p}", so 10000
  // parameters.
  for (int i = 0; i < 20000; ++i) route += i % 2 ? "/{p}" : "/s";
  Router router;
  ASSERT_FALSE(router.insert(route, "deep"));
  std::string path;
  for (int i = 0; i < 20000; ++i) path += i % 2 ? "/v" : "/s";
  Captures captures;
  const std::string* value = router.find(path, captures);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(captures.size(), 10000u);
  captures.clear();
  // One extra segment past the template's end must fail rather than match a prefix.
  EXPECT_EQ(router.find(path + "/s", captures), nullptr);
}

}  // namespace
}  // namespace palomint::openapi
