// The report members of CoverageMap: the report model as Python values, and report texts
// returned or written to files.
#pragma once

#include "python/binding.h"
#include "python/coverage_map.h"
#include "python/members.h"

namespace palomint::python::members {

// Declares no params, so its body receives only the map. `OperationReports` and
// `GenerateJsonReport` are declared the same way.
struct BuildJsonReport : Member<"build_json_report", Access::replayed> {
  static constexpr const char* doc = "Returns the full coverage report as a Python dict.";
  static Ref body(Replayed<CoverageMapObject> map);
};

// Both method and path are declared with `arg` and no default text, so the two are required, and
// together they pick a single operation.
struct OperationReport : Member<"operation_report", Access::replayed> {
  static constexpr Param params[] = {arg("method"), arg("path")};
  static constexpr const char* doc =
      "Returns the report for a single operation as a Python dict, or None if not found.";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct OperationReports : Member<"operation_reports", Access::replayed> {
  static constexpr const char* doc =
      "Returns per-operation report data for all operations as a Python list.";
  static Ref body(Replayed<CoverageMapObject> map);
};

// Only `width` is declared without default text. The other defaults are written as Python source,
// so `show_missing` starts as None rather than False. No doc text is declared here.
struct GenerateTextReport : Member<"generate_text_report", Access::replayed> {
  static constexpr Param params[] = {
      kwarg("width"),
      kwarg("colored", "True"),
      kwarg("skip_covered", "False"),
      kwarg("skip_empty", "False"),
      kwarg("show_missing", "None"),
  };
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

// Takes the same report options, in the same order, as `SaveMarkdownReport`, except for
// `output_file`.
struct GenerateMarkdownReport : Member<"generate_markdown_report", Access::replayed> {
  static constexpr Param params[] = {
      kwarg("report_url", "None"),       kwarg("weak_threshold", "None"),
      kwarg("is_pull_request", "False"), kwarg("sub_text", "None"),
      kwarg("columns", "None"),
  };
  // The range and default given in the doc for `weak_threshold` rest on the body, not on this
  // declaration, whose default text is None.
  static constexpr const char* doc =
      "Generate a Markdown coverage report.\n\nArgs:\n"
      "    `report_url`: Optional URL to link to the full HTML report\n"
      "    `weak_threshold`: Parameter coverage ratio below which an operation is flagged "
      "(0.0–1.0, default 1.0)\n"
      "    `columns`: List of columns to include (default: all). Valid values: parameters, "
      "keywords, responses, examples\n\n"
      "Returns: Markdown report content as a string";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct GenerateReport : Member<"generate_report", Access::replayed> {
  // The escaped quotes make the default the Python string html, not a name lookup.
  static constexpr Param params[] = {kwarg("format", "\"html\""), kwarg("title", "None")};
  static constexpr const char* doc =
      "Generate a coverage report.\n\nArgs:\n"
      "    format: Output format - \"html\" (default) or \"json\"\n"
      "    title: Custom title for HTML reports\n\n"
      "Returns: Report content as a string";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct SaveReport : Member<"save_report", Access::replayed> {
  // Same `format` and `title` defaults as `GenerateReport`, with `output_file` placed first.
  static constexpr Param params[] = {kwarg("output_file", "None"), kwarg("format", "\"html\""),
                                     kwarg("title", "None")};
  static constexpr const char* doc =
      "Save a coverage report to a file.\n\nArgs:\n"
      "    `output_file`: Output file path. Defaults based on format.\n"
      "    `format`: Output format - \"html\" (default) or \"json\"\n"
      "    `title`: Custom title for HTML reports";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

// Declares no doc text, and neither do `SaveHtmlReport`, `GenerateJsonReport` and
// `SaveJsonReport`.
struct GenerateHtmlReport : Member<"generate_html_report", Access::replayed> {
  static constexpr Param params[] = {kwarg("title", "None")};
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct SaveHtmlReport : Member<"save_html_report", Access::replayed> {
  static constexpr Param params[] = {kwarg("output_file", "None"), kwarg("title", "None")};
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct GenerateJsonReport : Member<"generate_json_report", Access::replayed> {
  static Ref body(Replayed<CoverageMapObject> map);
};

struct SaveJsonReport : Member<"save_json_report", Access::replayed> {
  static constexpr Param params[] = {kwarg("output_file", "None")};
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct SaveMarkdownReport : Member<"save_markdown_report", Access::replayed> {
  static constexpr Param params[] = {
      kwarg("output_file", "None"),    kwarg("report_url", "None"),
      kwarg("weak_threshold", "None"), kwarg("is_pull_request", "False"),
      kwarg("sub_text", "None"),       kwarg("columns", "None"),
  };
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

}  // namespace palomint::python::members
