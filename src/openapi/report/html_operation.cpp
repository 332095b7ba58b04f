/*
 * Renders one operation of the HTML report as an accordion row with a detail panel, and computes
 * the row state and keyword shares the page needs before any row is written. count_keywords feeds
 * row_state and weighed, and both summarize_operation and render_operation_block use them, so
 * group heads built from summaries agree with the rendered rows. The detail panel shows errors,
 * untraced schemas and the six parameter groups. A called operation then gets its received
 * responses and examples, an uncalled one its expected responses. Each block advances the caller's
 * PageCounters: the operation number names the toggle ids, and the view state is reset per
 * operation.
 */
#include "openapi/report/html_operation.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

// Formats straight onto the end of `out` without a temporary string; fmt checks the format string
// at compile time.
template <class... Args>
void append(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// Rewrites fmt's shortest form ("1e-05", "1.5e+20") without an exponent.
void write_shortest_plain(std::string& out, std::string shortest) {
  const std::size_t e = shortest.find('e');
  if (e == std::string::npos) {
    out += shortest;
    return;
  }
  // The exponent may carry a sign, as in "+20", which stoi accepts.
  const int exponent = std::stoi(shortest.substr(e + 1));
  std::string mantissa = shortest.substr(0, e);
  const bool negative = mantissa.starts_with('-');
  if (negative) mantissa.erase(0, 1);
  const std::size_t dot = mantissa.find('.');
  // `point` is where the decimal point falls among the digits once the dot is removed. For
  // "1e-05", one digit before the dot plus exponent −5 gives −4; for "1.5e+20", 1 + 20 gives 21.
  int point = static_cast<int>(dot == std::string::npos ? mantissa.size() : dot) + exponent;
  if (dot != std::string::npos) mantissa.erase(dot, 1);
  if (negative) out += '-';
  // A point at or before the first digit needs leading zeros: −4 writes "0.", four zeros and "1",
  // giving "0.00001".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += mantissa;
  } else if (static_cast<std::size_t>(point) >= mantissa.size()) {
    out += mantissa;
    out.append(static_cast<std::size_t>(point) - mantissa.size(), '0');
  } else {
    out += mantissa.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += mantissa.substr(static_cast<std::size_t>(point));
  }
}

// Heading word of a non-body parameter's example group; a value outside the listed enumerators
// yields an empty title.
std::string_view location_title(ParameterLocation location) {
  switch (location) {
    case ParameterLocation::path:
      return "Path";
    case ParameterLocation::query:
      return "Query";
    case ParameterLocation::header:
      return "Header";
    case ParameterLocation::cookie:
      return "Cookie";
    case ParameterLocation::form_data:
      return "Form Data";
    case ParameterLocation::body:
      return "Body";
  }
  return "";
}

// One example as the Examples section lists it. `label` groups rows and `name` feeds the source
// column. `location` orders rows within one parameter, and `value` points into that parameter's
// schema, so a row must not outlive the operation. `used` is set when the entry has a positive
// valid count.
struct ExampleRow {
  std::string label;
  std::string name;
  std::string_view location;
  const json::Value* value;
  bool used;
};

// The example's name as the source column shows it, from its location in a body schema.
std::string body_example_name(std::string_view location) {
  // Traces: "/examples/cat/value" gives "cat", and
  // "components/schemas/Pet/properties/name/example" gives "Pet.name.example".
  std::string_view l = location;
  if (l.starts_with('/')) l.remove_prefix(1);
  // The schema's own example or default shows simply as "example".
  if (l.empty() || l == "example" || l == "default") return "example";
  if (l.starts_with("examples/")) {
    // 9 is the length of "examples/"; the named example's key is the segment right after it.
    const std::string_view rest = l.substr(9);
    return std::string(rest.substr(0, rest.find('/')));
  }
  // For a location ending in "/example" or "/default", the segments after "schemas" or
  // "properties" are joined with dots and the suffix word is appended.
  for (std::string_view suffix : {std::string_view("/example"), std::string_view("/default")}) {
    if (!l.ends_with(suffix)) continue;
    const std::string_view before = l.substr(0, l.size() - suffix.size());
    std::string taken;
    bool take_next = false;
    std::size_t start = 0;
    while (start <= before.size()) {
      const std::size_t slash = std::min(before.find('/', start), before.size());
      const std::string_view segment = before.substr(start, slash - start);
      // The word "properties" itself is never taken, only the name that follows it.
      if (take_next && segment != "properties") {
        if (!taken.empty()) taken += '.';
        taken += segment;
      }
      take_next = segment == "schemas" || segment == "properties";
      start = slash + 1;
    }
    if (!taken.empty()) return taken + "." + std::string(suffix.substr(1));
    // Only the first matching suffix is tried; if it yields no names, the last-segment rule below
    // decides.
    break;
  }
  // Otherwise the last segment names the example, e.g. "a/b/sample" gives "sample"; no slash, a
  // trailing slash or a last segment of "default" gives "example".
  const std::size_t slash = l.rfind('/');
  const std::string_view last =
      slash == std::string_view::npos ? std::string_view() : l.substr(slash + 1);
  if (slash == std::string_view::npos || last.empty() || last == "default") return "example";
  return std::string(last);
}

// Covered and total keyword entries of one operation.
struct KeywordCounts {
  std::uint64_t full = 0;
  std::uint64_t total = 0;
  // full × 100 ÷ total in single precision, multiplying first; 100 without keywords.
  float percent() const {
    return total == 0 ? 100.0f : static_cast<float>(full) * 100.0f / static_cast<float>(total);
  }
};

// Only Keyword entries count, and those flagged kRootRef are skipped. Trace: three states, one
// root-ref and one covered, plus two untouched Keyword entries give total 4, full 1.
KeywordCounts count_keywords(const Operation& operation) {
  KeywordCounts counts;
  for (const Parameter& parameter : operation.parameters) {
    parameter.keywords.visit_states(
        [&](std::size_t, std::span<const EntryState> states) {
          for (const EntryState& state : states) {
            if (state.kind != KeywordEntryKind::Keyword || state.has(EntryState::kRootRef))
              continue;
            ++counts.total;
            if (state.has(EntryState::kCovered)) ++counts.full;
          }
        },
        // Entries that never changed are not covered.
        [&](const KeywordMap::KindCounts& kinds) {
          // Untouched entries add only to the total; other kinds stay out of both figures.
          counts.total += kinds[static_cast<std::size_t>(KeywordEntryKind::Keyword)];
        });
  }
  return counts;
}

// Errors, or a piece left out of tracing: the operation is not measured whole.
bool flagged(const Operation& operation) {
  return !operation.errors.empty() || !operation.untraced_schemas.empty();
}

// A piece left out weighs as one keyword never covered in the shares of the row and its group.
KeywordCounts weighed(const Operation& operation, const KeywordCounts& counts) {
  // Trace: 8 of 10 keywords with two untraced schemas gives 8 of 12, about 66.7%.
  return {counts.full, counts.total + operation.untraced_schemas.size()};
}

// "uncovered" means never called, as the Operations card counts it: a called operation that
// is flagged or has keywords still to cover is "partial", whatever its share of keywords.
std::string_view row_state(const Operation& operation, const KeywordCounts& counts) {
  // Checked before flagged, so a never-called operation with errors still reads "uncovered".
  if (operation.hits == 0) return "uncovered";
  if (flagged(operation)) return "partial";
  // A called, unflagged operation without any keywords counts as covered.
  if (counts.total == 0 || counts.full == counts.total) return "covered";
  return "partial";
}

// Gathers annotation-value entries per parameter in parameter order; the page only renders these
// for called operations.
std::vector<ExampleRow> collect_examples(const Operation& operation) {
  std::vector<ExampleRow> rows;
  for (const Parameter& parameter : operation.parameters) {
    const std::size_t first = rows.size();
    for (auto [location, entry] : parameter.keywords) {
      if (entry.kind != KeywordEntryKind::AnnotationValue) continue;
      // A location that selects nothing has no value to show; such an entry is skipped
      // rather than failing the whole page.
      const json::Value* value = referencing::pointer_lookup(parameter.schema, location);
      if (value == nullptr) continue;
      // An entry with no valid count shows as unused.
      ExampleRow row{{}, {}, location, value, entry.valid > 0};
      // Body examples are labelled by media type and named from their schema location; others by
      // location title and parameter name.
      if (const BodyParameterFields* body = parameter.body()) {
        row.label = "Body: " + body->media_type;
        row.name = body_example_name(location);
      } else {
        row.label = location_title(parameter.location);
        row.name = parameter.name;
      }
      rows.push_back(std::move(row));
    }
    // Within one parameter by location, so the page does not depend on the map's own order.
    std::ranges::stable_sort(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end(), {},
                             &ExampleRow::location);
  }
  return rows;
}

// Classes a status by its first non-blank character, so "2XX" and "204" both give "success". An
// empty or blank text gives "default".
std::string_view status_class(std::string_view status) {
  while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
  while (!status.empty() && status.back() == ' ') status.remove_suffix(1);
  if (status.empty()) return "default";
  switch (status.front()) {
    case '1':
      return "info";
    case '2':
      return "success";
    case '3':
      return "redirect";
    case '4':
      return "client";
    case '5':
      return "server";
    default:
      return "default";
  }
}

// Phrases shown for undocumented codes; any other code, such as 418, gets an empty description.
std::string_view reason_phrase(std::uint16_t code) {
  static constexpr std::pair<std::uint16_t, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {410, "Gone"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [known, phrase] : kPhrases) {
    if (known == code) return phrase;
  }
  return {};
}

// Mean elapsed seconds per hit, in whole milliseconds: 3 hits summing 0.5 s give 166.67, shown as
// 167ms. With zero hits it writes `fallback` instead of dividing.
void write_average(std::string& out, std::uint32_t hits, float elapsed_sum,
                   std::string_view fallback) {
  if (hits == 0) {
    out += fallback;
    return;
  }
  const float ms = elapsed_sum / static_cast<float>(hits) * 1000.0f;
  append(out, "{:.0f}<span class=\"unit\">ms</span>", std::nearbyint(ms));
}

// Status and description are escaped as text, and the description again as an attribute for its
// hover title. `classes` is inserted as given, so callers build it only from fixed class words.
void write_response_row(std::string& out, std::string_view classes, std::string_view status,
                        std::string_view description, std::uint32_t hits, float elapsed_sum,
                        std::string_view fallback) {
  append(out, "<div class=\"op-resp-row {}\"><span class=\"code\">", classes);
  escape_html_text(out, status);
  out += "</span><span class=\"desc\" title=\"";
  escape_html_attr(out, description);
  out += "\">";
  escape_html_text(out, description);
  append(out, "</span><span class=\"hits\">{}</span><span class=\"avg\">", hits);
  write_average(out, hits, elapsed_sum, fallback);
  out += "</span></div>";
}

// Header of the four columns that each response table repeats, matching the spans of
// write_response_row.
constexpr std::string_view kColumnHead =
    "<div class=\"op-cols\"><span class=\"ch-c\">code</span><span "
    "class=\"ch-d\">description</span><span class=\"ch-h\">hits</span><span "
    "class=\"ch-a\">avg</span></div>";

std::size_t response_total(const ResponseSet& responses) {
  return declared_response_count(responses);
}

void write_called_responses(std::string& out, const ResponseSet& responses) {
  // Counts declared responses with at least one hit, plus the default response when it was hit.
  // Trace: 2 of 3 declared hit plus a hit default gives 3.
  std::size_t received = static_cast<std::size_t>(std::ranges::count_if(
      responses.declared, [](const DeclaredResponse& r) { return r.hits > 0; }));
  if (responses.has_default && responses.default_response.hits > 0) ++received;
  append(out,
         "<div class=\"op-section\"><span>Responses</span><span class=\"op-section-meta\"><b>{} "
         "of {}</b> documented received</span></div>\n",
         received, response_total(responses));
  out += kColumnHead;
  for (const DeclaredResponse& response : responses.declared) {
    const std::string_view status = response.pattern.as_str();
    const std::string classes =
        fmt::format("{} {}", status_class(status), response.hits == 0 ? "never" : "");
    write_response_row(out, classes, status, response.description, response.hits,
                       response.elapsed_sum, "never seen");
  }
  if (responses.has_default) {
    const DeclaredResponse& fallback = responses.default_response;
    // The default row shows "-" rather than "never seen" when it has no hits.
    write_response_row(out, "default ", "default", fallback.description, fallback.hits,
                       fallback.elapsed_sum, "-");
  }
  if (!responses.unexpected.empty()) {
    out +=
        "<div class=\"op-subsection\">Undocumented <span class=\"hint\">- not in "
        "spec</span></div>";
    out += kColumnHead;
    for (const UnexpectedStatus& unexpected : responses.unexpected) {
      // Formatted once, then used both for the status class and the code column.
      const std::string status = fmt::format("{}", unexpected.status);
      write_response_row(out, fmt::format("undocumented {}", status_class(status)), status,
                         reason_phrase(unexpected.status), unexpected.hits, unexpected.elapsed_sum,
                         "-");
    }
  }
}

// Lists every declared response with zero hits, and writes nothing at all when the total is zero.
void write_uncalled_responses(std::string& out, const ResponseSet& responses) {
  const std::size_t total = response_total(responses);
  if (total == 0) return;
  append(out,
         "<div class=\"op-section\"><span>Expected Responses</span><span class=\"op-section-meta "
         "bad\"><b>0 of {}</b> documented received</span></div>\n",
         total);
  out += kColumnHead;
  for (const DeclaredResponse& response : responses.declared) {
    const std::string_view status = response.pattern.as_str();
    // Hits and time are passed as zero, so every row shows "never seen".
    write_response_row(out, fmt::format("{} never", status_class(status)), status,
                       response.description, 0, 0.0f, "never seen");
  }
}

// Arrays and objects over several lines, indented by two blanks; scalars as compact JSON.
void write_pretty(std::string& out, const json::Value& value, int level) {
  const auto indent = [&out](int n) { out.append(static_cast<std::size_t>(n) * 2, ' '); };
  // Empty arrays and objects fall to the compact branch and stay on one line.
  if (value.is_array() && !value.empty()) {
    out += "[\n";
    const auto items = value.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      indent(level + 1);
      write_pretty(out, items[i], level + 1);
      out += i + 1 < items.size() ? ",\n" : "\n";
    }
    indent(level);
    out += ']';
  } else if (value.is_object() && !value.empty()) {
    out += "{\n";
    const auto members = value.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      indent(level + 1);
      // Member names are written through write_json as JSON strings, so they come out quoted.
      json::write_json(json::Value::string(members[i].name()), out);
      out += ": ";
      write_pretty(out, members[i].value, level + 1);
      out += i + 1 < members.size() ? ",\n" : "\n";
    }
    indent(level);
    out += '}';
  } else {
    json::write_json(value, out);
  }
}

// Highlights the final part of a dotted example name. Trace: "Pet.name.example" drops ".example",
// writes "Pet." plainly and "name" in the leaf span; "cat" has no dot and is all leaf.
void write_source(std::string& out, std::string_view name) {
  std::string_view rest = name;
  for (std::string_view suffix : {std::string_view(".default"), std::string_view(".example")}) {
    if (rest.ends_with(suffix)) {
      rest.remove_suffix(suffix.size());
      break;
    }
  }
  const std::size_t dot = rest.rfind('.');
  if (dot != std::string_view::npos) {
    escape_html_text(out, rest.substr(0, dot));
    out += '.';
    rest = rest.substr(dot + 1);
  }
  out += "<span class=\"leaf\">";
  escape_html_text(out, rest);
  out += "</span>";
}

void write_examples(std::string& out, std::vector<ExampleRow>& rows) {
  if (rows.empty()) return;
  // Rows of one label keep the parameters' order.
  std::ranges::stable_sort(rows, {}, &ExampleRow::label);
  const auto used = std::ranges::count_if(rows, [](const ExampleRow& row) { return row.used; });
  // The meta class reads bad when no example was used, ok when all were, and nothing in between.
  const std::string_view meta = used == 0                                          ? " bad"
                                : used == static_cast<std::ptrdiff_t>(rows.size()) ? " ok"
                                                                                   : "";
  append(out,
         "<div class=\"op-section\"><span>Examples</span><span class=\"op-section-meta{}\">{} / "
         "{} used</span></div>",
         meta, used, rows.size());
  // `previous` points into `rows`, which the loop does not change. A group head is written each
  // time the label differs from the row before.
  const std::string* previous = nullptr;
  std::string compact;
  for (const ExampleRow& row : rows) {
    if (previous == nullptr || *previous != row.label) {
      out += "<div class=\"op-examples-group-head\">";
      // Only the media type after "Body: " is bold; 6 is the length of that prefix.
      if (std::string_view(row.label).starts_with("Body: ")) {
        out += "Body: <b>";
        escape_html_text(out, std::string_view(row.label).substr(6));
      } else {
        out += "<b>";
        escape_html_text(out, row.label);
      }
      out += "</b></div>";
    }
    previous = &row.label;
    append(out,
           "<div class=\"op-example{}\"><span class=\"dot\"></span><span class=\"value\" title=\"",
           row.used ? "" : " unused");
    // One compact JSON text per row serves as the hover title and as the shown text of scalars.
    compact.clear();
    json::write_json(*row.value, compact);
    escape_html_attr(out, compact);
    out += "\">";
    // Arrays and objects are shown pretty-printed with two-blank indents from level 0.
    if (row.value->is_array() || row.value->is_object()) {
      std::string pretty;
      write_pretty(pretty, *row.value, 0);
      escape_html_text(out, pretty);
    } else {
      escape_html_text(out, compact);
    }
    out += "</span><span class=\"source\" title=\"";
    escape_html_attr(out, row.name);
    out += "\">";
    write_source(out, row.name);
    out += "</span></div>";
  }
}

// Sorts the messages, then splits each at line feeds, putting <br> between every line across all
// messages. A trailing line feed is dropped first so it adds no empty line.
void write_errors(std::string& out, const TextSet& errors) {
  // Byte order, as the JSON report lists them.
  std::vector<std::string_view> messages(errors.begin(), errors.end());
  std::ranges::sort(messages);
  out += "<div class=\"op-errors\">";
  bool first = true;
  for (std::string_view message : messages) {
    if (message.ends_with('\n')) message.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
      const std::size_t feed = message.find('\n', start);
      std::string_view line = message.substr(
          start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
      // Only lines that end at a feed lose a "\r"; the final segment is written as it stands.
      if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (!first) out += "<br>";
      first = false;
      escape_html_text(out, line);
      if (feed == std::string_view::npos) break;
      start = feed + 1;
    }
  }
  out += "</div>";
}

// Trace: "/pets/{id}/toys" writes "/pets/", then "{id}" in a var span, then "/toys". A "{" without
// a later "}" leaves the rest as plain text.
void write_path_display(std::string& out, std::string_view key) {
  while (!key.empty()) {
    const std::size_t open = key.find('{');
    const std::size_t close = open == std::string_view::npos ? open : key.find('}', open);
    if (close == std::string_view::npos) {
      escape_html_text(out, key);
      return;
    }
    escape_html_text(out, key.substr(0, open));
    out += "<span class=\"var\">";
    escape_html_text(out, key.substr(open, close - open + 1));
    out += "</span>";
    key.remove_prefix(close + 1);
  }
}

// The method's class word: its name in lower case ("get", "delete").
std::string lower_method_word(http::HttpMethod method) {
  // Shifts every character by the distance from 'A' to 'a', turning "DELETE" into "delete"; this
  // relies on method_name giving upper-case letters only.
  std::string word(http::method_name(method));
  for (char& c : word) c = static_cast<char>(c - 'A' + 'a');
  return word;
}

// Truncates toward zero within the uint32 range. NaN and non-positive values give 0, 99.9 gives
// 99, and anything from 4294967295 up gives the maximum.
std::uint32_t clamp_u32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Renders the six groups in fixed order, each with that location's parameters in declared order;
// body parameters go to Body whatever their location says.
void write_parameter_groups(std::string& out, const Operation& operation, PageCounters& counters,
                            bool called) {
  static constexpr std::array<std::pair<ParameterLocation, std::string_view>, 6> kGroups = {{
      {ParameterLocation::path, "Path Parameters"},
      {ParameterLocation::query, "Query Parameters"},
      {ParameterLocation::header, "Headers"},
      {ParameterLocation::cookie, "Cookies"},
      {ParameterLocation::form_data, "Form Parameters"},
      {ParameterLocation::body, "Body"},
  }};
  // Cleared at the start of each operation, before any of its views are rendered.
  counters.views.first_view_done = false;
  std::vector<const Parameter*> items;
  for (const auto& [location, title] : kGroups) {
    items.clear();
    for (const Parameter& parameter : operation.parameters) {
      const ParameterLocation where =
          parameter.is_body() ? ParameterLocation::body : parameter.location;
      if (where == location) items.push_back(&parameter);
    }
    // The call is made for every group, empty `items` included.
    if (called) {
      render_called_schema_view(counters.views, out, title, items);
    } else {
      render_schema_view(counters.views, out, title, items);
    }
  }
}

}  // namespace

// fmt's default format is the shortest text that reads back as the same value, so only its
// exponent form needs rewriting.
void write_plain_number(std::string& out, double value) {
  write_shortest_plain(out, fmt::format("{}", value));
}

// Formatting at float precision keeps 0.1f as "0.1" rather than the longer expansion of its double
// value.
void write_plain_number(std::string& out, float value) {
  write_shortest_plain(out, fmt::format("{}", value));
}

// Returns the same state and weighed shares as render_operation_block, without writing output or
// touching counters, so the page can count rows before rendering them.
OperationBlockResult summarize_operation(const Operation& operation) {
  const KeywordCounts counts = count_keywords(operation);
  const KeywordCounts shares = weighed(operation, counts);
  return {row_state(operation, counts), shares.full, shares.total};
}

OperationBlockResult render_operation_block(std::string& out, std::string_view key,
                                            http::HttpMethod method, const Operation& operation,
                                            PageCounters& counters) {
  const KeywordCounts counts = count_keywords(operation);
  const std::string_view state = row_state(operation, counts);
  const std::string_view icon = state == "covered" ? "check" : state == "partial" ? "half" : "x";
  // The counter is incremented before use, so a block gets the number one above what the caller
  // seeded.
  const std::uint32_t number = ++counters.operation_number;
  // Counted as soon as the state is known; deprecated rows go only to the deprecated tally.
  counters.count(state, operation.deprecated);
  // A never-called operation shows 0, even without keywords to cover; with a piece left out
  // the row never reads 100.
  const KeywordCounts shares = weighed(operation, counts);
  const float shown = operation.hits == 0 ? 0.0f : shares.percent();
  // The bar stays empty for flagged rows even when the text shows a share. Trace: 5 of 6 keywords
  // plus one untraced schema reads 71% (5 of 7, truncated) with no bar.
  const float bar = state == "uncovered" || flagged(operation) ? 0.0f : shown;

  append(out, "\n<div class=\"accordion\" data-covered=\"{}\"{}>", state,
         operation.deprecated ? " data-deprecated=\"true\"" : "");
  append(out, "<input type=\"checkbox\" id=\"acc-toggle{}\">", number);
  append(
      out,
      "<label for=\"acc-toggle{}\" class=\"accordion-header magnitude state-{}{}\" style=\"--pct: ",
      number, state, operation.deprecated ? " deprecated" : "");
  write_plain_number(out, bar);
  append(out,
         "\"><span class=\"row-status\" aria-hidden=\"true\"><svg width=\"11\" height=\"11\"><use "
         "href=\"#icon-{}\"/></svg></span>",
         icon);
  append(out, "<span class=\"method {}\">{}</span>", lower_method_word(method),
         http::method_name(method));
  out += "<span class=\"operation path\" data-search=\"";
  escape_html_attr(out, key);
  out += "\" title=\"";
  escape_html_attr(out, key);
  out += "\">";
  write_path_display(out, key);
  out += "</span>";
  // unread_pieces add to the parameter figure, though they get no group in the panel.
  const std::uint64_t parameters = operation.parameters.size() + operation.unread_pieces;
  append(out,
         "<div class=\"stat-stack{}\"><span class=\"n\">{}</span><span class=\"l\">{}</span></div>",
         parameters == 0 ? " dim" : "", parameters, parameters == 1 ? "parameter" : "parameters");
  append(out,
         "<div class=\"stat-stack{}\"><span class=\"n\">{}</span><span class=\"l\">{}</span></div>",
         counts.total == 0 ? " dim" : "", counts.total, counts.total == 1 ? "keyword" : "keywords");
  append(out,
         "<div class=\"coverage-cell\"><div class=\"progress-bar\"><div "
         "class=\"progress-fill\"></div></div><span class=\"progress-text\">{}<span "
         "class=\"unit\">%</span></span></div>",
         clamp_u32(shown));
  out +=
      "<span class=\"accordion-arrow\" aria-hidden=\"true\"><svg width=\"12\" height=\"12\"><use "
      "href=\"#icon-arrow\"/></svg></span></label>";

  out += "<div class=\"accordion-content\"><div class=\"op-detail\">";
  if (!operation.errors.empty()) write_errors(out, operation.errors);
  // Schemas the figures leave out, each with the reason it is not traced.
  if (!operation.untraced_schemas.empty()) {
    write_left_out_box(out, "op-untraced", "Not traced: ", operation.untraced_schemas,
                       &UntracedSchema::target);
  }
  // Called and uncalled operations differ in their schema views and response section, and only
  // called ones list examples.
  const bool called = operation.hits > 0;
  write_parameter_groups(out, operation, counters, called);
  if (called) {
    write_called_responses(out, operation.responses);
    std::vector<ExampleRow> examples = collect_examples(operation);
    write_examples(out, examples);
  } else {
    write_uncalled_responses(out, operation.responses);
  }
  out += "\n</div></div>\n</div>";
  // Returns the weighed shares, matching summarize_operation for the same operation.
  return {state, shares.full, shares.total};
}

}  // namespace palomint::openapi
