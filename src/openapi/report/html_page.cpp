/*
 * Builds the whole HTML coverage report as one string. A first pass over the registry's paths and
 * methods assigns each operation to a group by its first usable tag or path segment. It also
 * numbers the operation, records its running parameter offset, and adds its summary to the group
 * and to the page counters, because the filter bar and group heads come before any row. Groups are
 * then ordered by key with "other" last, and each renders its operations with fresh counters
 * seeded from those registry numbers. The page inlines the stylesheet, sprite and script, shows
 * five summary cards from CoverageStatistics, and ends with the schema views collected during
 * rendering as a JSON script block.
 */
#include "openapi/report/html_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "json/hash_tables.h"
#include "openapi/report/html_assets.h"
#include "openapi/report/html_operation.h"
#include "openapi/report/html_schema.h"
#include "openapi/report/statistics.h"

namespace palomint::openapi {

namespace {

template <class... Args>
void append(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// Digit count minus one: 9 gives 0, 10 gives 1, 1000 gives 3, and 0 also gives 0.
int floor_log10(std::uint64_t n) {
  int digits = 0;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// The length of a white-space character at the start (or, with `from_end`, the end) of
// `text`, or 0; ASCII and the Unicode space separators, line and paragraph separators.
std::size_t white_space_at(std::string_view text, bool from_end) {
  // Each entry is the UTF-8 encoding of one wide space, so its byte length is what gets removed.
  static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                               "\u2029", "\u202F", "\u205F", "\u3000"};
  if (text.empty()) return 0;
  const char edge = from_end ? text.back() : text.front();
  // Tab through carriage return, and the space, are one byte each.
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  for (std::string_view space : kWide) {
    if (from_end ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  return 0;
}

// Strips from both ends one character at a time until white_space_at finds none.
std::string_view trim_unicode(std::string_view text) {
  while (std::size_t n = white_space_at(text, false)) text.remove_prefix(n);
  while (std::size_t n = white_space_at(text, true)) text.remove_suffix(n);
  return text;
}

bool is_lower_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Lower-cases ASCII letters and joins runs of letters and digits with single dashes, so "Pet
// Store!" gives "pet-store". A dash is written only before a following letter or digit and never
// first, so there are no leading, trailing or doubled dashes. Non-ASCII bytes act as separators.
std::string slug(std::string_view text) {
  std::string out;
  bool pending_dash = false;
  for (char c : text) {
    const char lower = ascii_lower(c);
    if (is_lower_alnum(lower)) {
      if (pending_dash && !out.empty()) out += '-';
      pending_dash = false;
      out += lower;
    } else {
      pending_dash = true;
    }
  }
  return out;
}

// Texts of different lengths compare unequal, since ranges::equal checks both ranges to their
// ends.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// An operation with the numbers it takes in registry order, rendered later in group order.
struct PlannedOperation {
  std::string_view key;
  http::HttpMethod method;
  const Operation* operation;
  // Position in registry order, starting at 1.
  std::uint32_t number;
  // Parameter count of all earlier operations in registry order, which seeds that block's view
  // ids.
  std::uint64_t first_view;
};

// One output group: its operations in registry order and the sums of their summaries for the group
// head.
struct TagGroup {
  std::string key;
  std::string name;
  std::vector<PlannedOperation> operations_in_order;
  std::uint64_t keywords_full = 0;
  std::uint64_t keywords_total = 0;
  std::uint32_t operations = 0;
  std::uint32_t covered = 0;
  std::uint32_t partial = 0;
  std::uint32_t uncovered = 0;
};

struct Card {
  std::string_view title;
  std::string_view description;
  CoverageCell cell;
};

// --pct carries the exact percent, while the big number shows the text from CoverageCell::value.
void write_card(std::string& out, const Card& card) {
  append(out, "<div class=\"mc magnitude {}\" style=\"--pct: ", card.cell.state_class());
  write_plain_number(out, card.cell.percent);
  append(out,
         "\"><div class=\"mc-head\"><span class=\"mc-title\">{}</span><span "
         "class=\"mc-state\"></span></div><div class=\"mc-desc\">{}</div><div "
         "class=\"mc-body\"><div class=\"mc-arc\"></div><div class=\"mc-num\"><span "
         "class=\"big\">{}<span class=\"unit\">%</span></span><span "
         "class=\"sub\">{}</span></div></div><div class=\"mc-accent\"><span "
         "class=\"fill\"></span></div></div>",
         card.title, card.description, card.cell.value(), card.cell.caption());
}

// Chip counts leave deprecated rows out. The Deprecated chip appears only when there is at least
// one such row and starts unpressed; the three state chips start pressed.
void write_filter_bar(std::string& out, const PageCounters& counters) {
  out +=
      "<div class=\"coverage-tools\"><div class=\"search-bar\"><svg class=\"search-icon\" "
      "width=\"13\" height=\"13\" aria-hidden=\"true\"><use href=\"#icon-search\"/></svg><label "
      "for=\"search-input\" class=\"sr-only\">Search</label><input type=\"text\" "
      "id=\"search-input\" class=\"search-input\" placeholder=\"Search operations...\"><button "
      "type=\"button\" class=\"clear-btn\" aria-label=\"Clear search\"><svg width=\"10\" "
      "height=\"10\"><use href=\"#icon-close\"/></svg></button></div>";
  out +=
      "<div class=\"filter-group\" role=\"group\" aria-label=\"Coverage filters\"><span "
      "class=\"filter-group-label\">Show</span>";
  const std::pair<std::string_view, std::uint32_t> chips[] = {{"covered", counters.covered},
                                                              {"partial", counters.partial},
                                                              {"uncovered", counters.uncovered}};
  const std::string_view texts[] = {"Covered", "Partial", "Uncovered"};
  for (std::size_t i = 0; i < 3; ++i) {
    append(out,
           "<button type=\"button\" class=\"filter-chip {0} on\" data-filter=\"{0}\" "
           "aria-pressed=\"true\"><span class=\"dot\"></span>{1}<span class=\"ct\">{2}</span>"
           "</button>",
           chips[i].first, texts[i], chips[i].second);
  }
  if (counters.deprecated > 0) {
    append(out,
           "<span class=\"filter-divider\" aria-hidden=\"true\"></span><button type=\"button\" "
           "class=\"filter-chip deprecated\" data-filter=\"deprecated\" "
           "aria-pressed=\"false\"><span class=\"dot\"></span>Deprecated<span "
           "class=\"ct\">{}</span></button>",
           counters.deprecated);
  }
  out +=
      "</div><button type=\"button\" class=\"toggle-all-btn\" id=\"toggle-all\"><svg "
      "id=\"toggle-icon\" class=\"toggle-icon\" width=\"13\" height=\"13\"><use "
      "href=\"#icon-arrow\"/></svg><span id=\"toggle-text\">Expand all</span></button></div>";
  out +=
      "<div id=\"empty-state\" class=\"empty-state\" style=\"display:none\"><b "
      "id=\"empty-state-title\">Nothing to show</b><span id=\"empty-state-msg\">Turn on at least "
      "one filter to see operations.</span></div>";
}

void write_group(std::string& out, const TagGroup& group, LazySchemaViews& views,
                 SharedLookups& lookups) {
  // Without keywords the share of covered rows, so never-called operations never read as
  // covered.
  const double percent =
      group.keywords_total == 0
          ? static_cast<double>(group.covered) * 100.0 / static_cast<double>(group.operations)
          : static_cast<double>(group.keywords_full) * 100.0 /
                static_cast<double>(group.keywords_total);
  // Floored tenths for the text: 66.666... gives 666 and shows "66.6%", while --pct gets the
  // unrounded percent.
  const double scaled = std::floor(percent * 10.0);
  // NaN and non-positive values give 0, and overly large ones the uint32 maximum.
  const std::uint32_t tenths = !(scaled > 0.0)          ? 0
                               : scaled >= 4294967295.0 ? 4294967295u
                                                        : static_cast<std::uint32_t>(scaled);
  out += "<details class=\"group\" id=\"group-";
  escape_html_attr(out, group.key);
  out += "\" data-group=\"";
  escape_html_attr(out, group.key);
  out += "\" open><summary class=\"group-head magnitude\" style=\"--pct: ";
  write_plain_number(out, percent);
  out +=
      "\"><span class=\"group-chev\" aria-hidden=\"true\"><svg width=\"10\" height=\"10\"><use "
      "href=\"#icon-arrow\"/></svg></span><span class=\"group-name\">";
  escape_html_text(out, group.name);
  append(out,
         "</span><span class=\"group-count\"><span class=\"ops\">{} {}</span><span class=\"b "
         "ok{}\">{} covered</span><span class=\"b wn{}\">{} partial</span><span class=\"b "
         "bd{}\">{} uncovered</span></span><span class=\"group-bar\"><span "
         "class=\"fill\"></span></span><span class=\"group-pct\">{}.{}%</span></summary>",
         group.operations, group.operations == 1 ? "operation" : "operations",
         group.covered == 0 ? " zero" : "", group.covered, group.partial == 0 ? " zero" : "",
         group.partial, group.uncovered == 0 ? " zero" : "", group.uncovered, tenths / 10,
         tenths % 10);
  out += "<a class=\"anchor\" href=\"#group-";
  escape_html_attr(out, group.key);
  out += "\" aria-label=\"Link to ";
  escape_html_attr(out, group.name);
  out += "\">#</a><div class=\"group-body\">";
  for (const PlannedOperation& planned : group.operations_in_order) {
    // The numbers of registry order, so ids do not depend on the grouping.
    PageCounters counters;
    // render_operation_block increments before use, so starting one below yields the planned
    // number.
    counters.operation_number = planned.number - 1;
    counters.views.next_id = planned.first_view;
    // Every block shares the page's lazy views and lookups; its own tallies stay local and are
    // discarded.
    counters.views.lazy = &views;
    counters.views.page_lookups = &lookups;
    render_operation_block(out, planned.key, planned.method, *planned.operation, counters);
  }
  out += "\n    </div>\n</details>\n";
}

// '#' is written as %23 because a bare '#' would start the fragment of the data URL.
constexpr std::string_view kFavicon =
    "data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><rect x='2' "
    "y='4.5' width='20' height='3' rx='1.5' fill='%2351cd78'/><rect x='2' y='10.5' width='14' "
    "height='3' rx='1.5' fill='%23f5b74c'/><rect x='2' y='16.5' width='9' height='3' rx='1.5' "
    "fill='%23f76f61'/></svg>";

}  // namespace

// Any state not listed, neutral included, maps to state-neutral.
std::string_view CoverageCell::state_class() const {
  switch (state) {
    case CellState::uncovered:
      return "state-uncovered";
    case CellState::covered:
      return "state-covered";
    case CellState::partial:
      return "state-partial";
    default:
      return "state-neutral";
  }
}

// Covered shows exactly "100" and uncovered "0"; only partial uses the tenths, e.g. 666 gives
// "66.6".
std::string CoverageCell::value() const {
  switch (state) {
    case CellState::neutral:
      return "\u2014";
    case CellState::uncovered:
      return "0";
    case CellState::covered:
      return "100";
    case CellState::partial:
      return fmt::format("{}.{}", tenths / 10, tenths % 10);
  }
  return {};
}

// Wide counts use the shorter slash form, e.g. "12345 / 678901 covered".
std::string CoverageCell::caption() const {
  if (state == CellState::neutral || state == CellState::uncovered) return std::string(label);
  return wide ? fmt::format("{} / {} {}", covered, total, unit)
              : fmt::format("{} of {} {}", covered, total, unit);
}

// Nothing declared keeps the default state and reads "not declared"; none covered is uncovered
// with `empty_text`; all covered is covered; anything else is partial.
CoverageCell coverage_cell_state(std::uint64_t covered, std::uint64_t total, std::string_view unit,
                                 std::string_view empty_text) {
  CoverageCell cell;
  if (total == 0) {
    cell.label = "not declared";
    return cell;
  }
  if (covered == 0) {
    cell.state = CellState::uncovered;
    cell.label = empty_text;
    return cell;
  }
  // A `covered` above `total` still counts as covered.
  cell.state = covered >= total ? CellState::covered : CellState::partial;
  cell.percent = coverage_percent(covered, total).value_or(0.0);
  // Floored from the counts themselves, so 29 of 100 shows 29.0 even though 0.29 × 100 is
  // 28.999999999999996 in floating point.
  cell.tenths = static_cast<std::uint64_t>(static_cast<unsigned __int128>(covered) * 1000 / total);
  cell.covered = covered;
  cell.total = total;
  cell.unit = unit;
  // Wide when floor_log10 of both counts sums to 7 or more, e.g. 1234 and 99999 give 3 + 4.
  cell.wide = floor_log10(covered) + floor_log10(total) >= 7;
  return cell;
}

// The first tag that is not blank after trimming decides the group. A tag made only of lower-case
// letters and digits is its own key. Any other tag is slugged for the key and kept as written for
// the name, and one that slugs to nothing uses key "other".
GroupKey operation_group(const Operation& operation, std::string_view registry_key) {
  for (const std::string& tag : operation.tags) {
    const std::string_view name = trim_unicode(tag);
    if (name.empty()) continue;
    if (std::ranges::all_of(name, is_lower_alnum)) return {std::string(name), std::string(name)};
    std::string key = slug(name);
    if (key.empty()) key = "other";
    return {std::move(key), std::string(name)};
  }
  // Without such a tag, the first path segment that is not empty, "api", v1 to v3 or a braced
  // template names the group in lower case: "/api/v2/Users/{id}" gives "users".
  std::size_t start = 0;
  while (start <= registry_key.size()) {
    const std::size_t slash = std::min(registry_key.find('/', start), registry_key.size());
    const std::string_view segment = registry_key.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty() || equals_ignoring_case(segment, "api") ||
        equals_ignoring_case(segment, "v1") || equals_ignoring_case(segment, "v2") ||
        equals_ignoring_case(segment, "v3") ||
        (segment.starts_with('{') && segment.ends_with('}'))) {
      continue;
    }
    std::string key;
    std::ranges::transform(segment, std::back_inserter(key), ascii_lower);
    return {key, key};
  }
  // A path made only of skipped segments, such as "/api/{id}", falls into "other".
  return {"other", "other"};
}

namespace {

// A page of tens of megabytes is written once from start to end; large pages spare the
// kernel a fault per 4 KiB of it. Only a hint: nothing changes where it is refused.
void advise_large_pages(std::string& out) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kLarge = std::size_t{2} << 20;
  // Only buffers of 4 MiB or more are advised. The range is rounded inward to whole pages because
  // madvise needs a page-aligned start.
  if (out.capacity() < 2 * kLarge) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + out.capacity()) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)out;
#endif
}

}  // namespace

std::string render_html_report(const CoverageModel& model, const HtmlReportOptions& options,
                               ReportTime now) {
  std::string iso = format_generated_at({now.seconds, 0});
  // The visible time drops the final character and puts a blank at index 10; the full text stays
  // in data-iso. This needs `iso` longer than 10 characters.
  std::string plain = iso.substr(0, iso.size() - 1);
  plain[10] = ' ';
  const CoverageStatistics statistics = CoverageStatistics::compute(model);
  // Five cards in fixed order, each built from one statistic's counts.
  const Card cards[] = {
      {"Operations", "Operations called at least once",
       coverage_cell_state(statistics.operations.seen, statistics.operations.total, "called",
                           "no operations called")},
      {"Parameters", "Tested with valid and invalid values",
       coverage_cell_state(statistics.parameters.full, statistics.parameters.total, "covered",
                           "no parameters covered")},
      {"Keywords", "Constraints tested both ways",
       coverage_cell_state(statistics.keywords.full, statistics.keywords.total, "covered",
                           "no keywords covered")},
      {"Examples", "Schema examples sent in tests",
       coverage_cell_state(statistics.examples.seen, statistics.examples.total, "used",
                           "no examples used")},
      {"Responses", "Documented response codes hit",
       coverage_cell_state(statistics.responses.seen, statistics.responses.total, "received",
                           "no responses recorded")},
  };
  const std::string_view title =
      options.title ? std::string_view(*options.title) : std::string_view("Palomint Report");

  // Row states and counts first: the filter bar and the group heads precede the blocks.
  PageCounters counters;
  FlatHashMap<std::string, std::size_t> group_index;
  std::vector<TagGroup> groups;
  std::uint64_t views = 0;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      GroupKey key = operation_group(operation, path.key);
      // The value stored is the index the group is about to get, so the first operation with a key
      // creates the group and later ones find it.
      auto [found, inserted] = group_index.try_emplace(key.key, groups.size());
      if (inserted) {
        groups.push_back(TagGroup{std::move(key.key), std::move(key.name), {}, 0, 0, 0, 0, 0, 0});
      }
      TagGroup& group = groups[found->second];
      const OperationBlockResult result = summarize_operation(operation);
      group.operations_in_order.push_back(
          {path.key, method, &operation, ++counters.operation_number, views});
      views += operation.parameters.size();
      ++group.operations;
      if (result.state == "covered") {
        ++group.covered;
      } else if (result.state == "partial") {
        ++group.partial;
      } else {
        ++group.uncovered;
      }
      counters.count(result.state, operation.deprecated);
      group.keywords_full += result.keywords_full;
      group.keywords_total += result.keywords_total;
    }
  }
  const std::size_t operation_count = counters.operation_number;
  // Ordered by key bytes with "other" last; the stable sort keeps first-seen order for equal keys.
  std::ranges::stable_sort(groups, [](const TagGroup& a, const TagGroup& b) {
    const bool a_other = a.key == "other";
    const bool b_other = b.key == "other";
    if (a_other != b_other) return b_other;
    return a.key < b.key;
  });
  std::string filter_bar;
  filter_bar.reserve(2048);
  // Built from the finished first-pass counters and placed after the cards.
  write_filter_bar(filter_bar, counters);

  std::string out;
  // Schema views are data at the end, kept once however many operations share them.
  out.reserve(32768 + 4096 * operation_count + kHtmlStylesheet.size());
  // The advice covers only this reserved buffer; growing past it moves the text to memory that was
  // not advised.
  advise_large_pages(out);
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<meta "
      "name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n<title>";
  escape_html_text(out, title);
  out += "</title>\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"";
  out += kFavicon;
  out += "\">\n<style>";
  out += kHtmlStylesheet;
  out += "</style>\n</head>\n<body data-show-covered data-show-partial data-show-uncovered>\n";
  out += kHtmlSprite;
  out +=
      "\n<header class=\"container\"><div class=\"header-title\"><div class=\"logotype\"><svg "
      "class=\"zr-header-mark\" aria-hidden=\"true\" viewBox=\"0 0 24 24\"><use "
      "href=\"#zr-mark\"/></svg>";
  escape_html_text(out, title);
  out += "</div><div class=\"subtitle\">API Coverage Report</div></div>";
  append(out,
         "<div class=\"time\" data-iso=\"{}\"><span class=\"rel\"></span><span "
         "class=\"abs\">{}</span></div></header>\n",
         iso, plain);
  out += "<div class=\"container\"><div class=\"charts\">";
  for (const Card& card : cards) write_card(out, card);
  out += "</div>\n";
  // Path items whose "$ref" built nothing, above every operation: none of their operations
  // has a row to carry the warning.
  if (!model.left_out_path_items.empty()) {
    write_left_out_box(out, "left-out-paths", "Path item left out: ", model.left_out_path_items,
                       &LeftOutPathItem::path);
    out += '\n';
  }
  out += filter_bar;
  out += "\n<div class=\"operation-list\">\n";
  // Filled while the groups render, then written once after every block in the JSON script at the
  // end.
  LazySchemaViews schema_views;
  SharedLookups lookups;
  for (const TagGroup& group : groups) write_group(out, group, schema_views, lookups);
  out +=
      "</div>\n</div>\n<footer class=\"report-footer\"><a "
      "href=\"https://palomint.dev/feedback\" target=\"_blank\" rel=\"noopener\">Help improve "
      "Palomint: Share feedback</a><a href=\"https://palomint.dev\" target=\"_blank\" "
      "rel=\"noopener\" class=\"report-footer-brand\"><svg class=\"zr-footer-mark\" "
      "aria-hidden=\"true\" viewBox=\"0 0 24 24\"><use href=\"#zr-mark\"/></svg>Palomint<span "
      "class=\"report-footer-version\">v";
  out += kPalomintVersion;
  out += "</span></a></footer>\n<script type=\"application/json\" id=\"schema-views\">";
  schema_views.write(out);
  out += "</script>\n<script>";
  out += kHtmlScript;
  out += "</script></body></html>";
  return out;
}

std::string render_html_report(const CoverageModel& model, const HtmlReportOptions& options) {
  // Stamps the report with the current time; the three-argument form takes a fixed time instead.
  return render_html_report(model, options, report_time_now());
}

}  // namespace palomint::openapi
