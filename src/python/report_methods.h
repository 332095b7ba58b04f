// The report members of CoverageMap: the report model as Python values, and report texts
// returned or written to files.
#pragma once

#include "python/binding.h"
#include "python/coverage_map.h"
#include "python/members.h"

namespace palomint::python::members {

struct BuildJsonReport {
  static constexpr const char* name = "build_json_report";
  static constexpr Access access = Access::replayed;
  static constexpr const char* doc = "Returns the full coverage report as a Python dict.";
  static Ref body(Replayed<CoverageMapObject> map);
};

struct OperationReport {
  static constexpr const char* name = "operation_report";
  static constexpr Access access = Access::replayed;
  static constexpr Param params[] = {arg("method"), arg("path")};
  static constexpr const char* doc =
      "Returns the report for a single operation as a Python dict, or None if not found.";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct OperationReports {
  static constexpr const char* name = "operation_reports";
  static constexpr Access access = Access::replayed;
  static constexpr const char* doc =
      "Returns per-operation report data for all operations as a Python list.";
  static Ref body(Replayed<CoverageMapObject> map);
};

struct GenerateTextReport {
  static constexpr const char* name = "generate_text_report";
  static constexpr Access access = Access::replayed;
  static constexpr Param params[] = {
      kwarg("width"),
      kwarg("colored", "True"),
      kwarg("skip_covered", "False"),
      kwarg("skip_empty", "False"),
      kwarg("show_missing", "None"),
  };
  static constexpr const char* doc = "";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct GenerateMarkdownReport {
  static constexpr const char* name = "generate_markdown_report";
  static constexpr Access access = Access::replayed;
  static constexpr Param params[] = {
      kwarg("report_url", "None"),       kwarg("weak_threshold", "None"),
      kwarg("is_pull_request", "False"), kwarg("sub_text", "None"),
      kwarg("columns", "None"),
  };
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

struct GenerateReport {
  static constexpr const char* name = "generate_report";
  static constexpr Access access = Access::replayed;
  static constexpr Param params[] = {kwarg("format", "\"html\""), kwarg("title", "None")};
  static constexpr const char* doc =
      "Generate a coverage report.\n\nArgs:\n"
      "    format: Output format - \"html\" (default) or \"json\"\n"
      "    title: Custom title for HTML reports\n\n"
      "Returns: Report content as a string";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct SaveReport {
  static constexpr const char* name = "save_report";
  static constexpr Access access = Access::replayed;
  static constexpr Param params[] = {kwarg("output_file", "None"), kwarg("format", "\"html\""),
                                     kwarg("title", "None")};
  static constexpr const char* doc =
      "Save a coverage report to a file.\n\nArgs:\n"
      "    `output_file`: Output file path. Defaults based on format.\n"
      "    `format`: Output format - \"html\" (default) or \"json\"\n"
      "    `title`: Custom title for HTML reports";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct GenerateJsonReport {
  static constexpr const char* name = "generate_json_report";
  static constexpr Access access = Access::replayed;
  static constexpr const char* doc = "";
  static Ref body(Replayed<CoverageMapObject> map);
};

struct SaveJsonReport {
  static constexpr const char* name = "save_json_report";
  static constexpr Access access = Access::replayed;
  static constexpr Param params[] = {kwarg("output_file", "None")};
  static constexpr const char* doc = "";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

struct SaveMarkdownReport {
  static constexpr const char* name = "save_markdown_report";
  static constexpr Access access = Access::replayed;
  static constexpr Param params[] = {
      kwarg("output_file", "None"),    kwarg("report_url", "None"),
      kwarg("weak_threshold", "None"), kwarg("is_pull_request", "False"),
      kwarg("sub_text", "None"),       kwarg("columns", "None"),
  };
  static constexpr const char* doc = "";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

}  // namespace palomint::python::members
