#include "python/coverage_map.h"

#include <memory>
#include <new>
#include <utility>

#include "python/construction.h"
#include "python/map_methods.h"
#include "python/report_methods.h"
#include "python/transport.h"

namespace palomint::python {

namespace {

constexpr const char kClassDoc[] =
    "Tracks API test coverage against an `OpenAPI` specification.\n"
    "\n"
    "The main entry point for `Palomint`. Load your `OpenAPI` spec, record HTTP\n"
    "traffic, and generate coverage reports.\n"
    "\n"
    "Example:\n"
    "```python\n"
    "import palomint\n"
    "import requests\n"
    "\n"
    "coverage = palomint.CoverageMap.from_path(\"openapi.json\")\n"
    "session = coverage.requests.track_session(requests.Session())\n"
    "session.get(\"https://api.example.com/users\")\n"
    "coverage.save_report(output_file=\"coverage.html\")\n"
    "```";

constexpr const char kFromDictDoc[] =
    "from_dict($cls, schema, *, base_path=None, location=None, buffering=None)\n--\n\n"
    "Create a coverage map from a parsed OpenAPI specification.\n\nArgs:\n"
    "    schema: The OpenAPI specification as a dictionary.\n"
    "    base_path: Base path prefix for all operations.\n"
    "    location: Location hint for error messages.\n"
    "    buffering: Enable interaction buffering (default: auto-detect via env var).\n\n"
    "Returns:\n    A new `CoverageMap` instance.";

constexpr const char kFromPathDoc[] =
    "from_path($cls, path, *, base_path=None, buffering=None)\n--\n\n";

constexpr const char kFromUrlDoc[] =
    "from_url($cls, url, *, base_path=None, buffering=None)\n--\n\n"
    "Create a coverage map from an OpenAPI specification URL.\n\n"
    "Fetches the schema from the given URL and parses it as JSON or YAML.\n\nArgs:\n"
    "    url: URL to fetch the OpenAPI specification from.\n"
    "    base_path: Base path prefix for all operations.\n"
    "    buffering: Enable interaction buffering (default: auto-detect via env var).\n\n"
    "Returns:\n    A new `CoverageMap` instance.";

constexpr const char kRecordErrorDoc[] = "record_error($self, method, path, message)\n--\n\n";

constexpr const char kFathomlineDoc[] =
    "record_fathomline_interactions($self, method, path, interactions)\n--\n\n";

constexpr const char kRecordDoc[] = "record($self, request, response, timestamp=None)\n--\n\n";

constexpr const char kStatisticDoc[] = "statistic($self)\n--\n\n";

constexpr const char kUncoveredKeywordsDoc[] =
    "uncovered_keywords($self)\n--\n\nReturns keywords without full coverage.";

constexpr const char kBuildJsonReportDoc[] =
    "build_json_report($self)\n--\n\nReturns the full coverage report as a Python dict.";

constexpr const char kOperationReportDoc[] =
    "operation_report($self, method, path)\n--\n\n"
    "Returns the report for a single operation as a Python dict, or None if not found.";

constexpr const char kOperationReportsDoc[] =
    "operation_reports($self)\n--\n\n"
    "Returns per-operation report data for all operations as a Python list.";

constexpr const char kGenerateTextReportDoc[] =
    "generate_text_report($self, *, width, colored=True, skip_covered=False, skip_empty=False, "
    "show_missing=None)\n--\n\n";

constexpr const char kGenerateMarkdownReportDoc[] =
    "generate_markdown_report($self, *, report_url=None, weak_threshold=None, "
    "is_pull_request=False, sub_text=None, columns=None)\n--\n\n"
    "Generate a Markdown coverage report.\n\nArgs:\n"
    "    `report_url`: Optional URL to link to the full HTML report\n"
    "    `weak_threshold`: Parameter coverage ratio below which an operation is flagged "
    "(0.0–1.0, default 1.0)\n"
    "    `columns`: List of columns to include (default: all). Valid values: parameters, "
    "keywords, responses, examples\n\n"
    "Returns: Markdown report content as a string";

constexpr const char kGenerateReportDoc[] =
    "generate_report($self, *, format=\"html\", title=None)\n--\n\n"
    "Generate a coverage report.\n\nArgs:\n"
    "    format: Output format - \"html\" (default) or \"json\"\n"
    "    title: Custom title for HTML reports\n\n"
    "Returns: Report content as a string";

constexpr const char kSaveReportDoc[] =
    "save_report($self, *, output_file=None, format=\"html\", title=None)\n--\n\n"
    "Save a coverage report to a file.\n\nArgs:\n"
    "    `output_file`: Output file path. Defaults based on format.\n"
    "    `format`: Output format - \"html\" (default) or \"json\"\n"
    "    `title`: Custom title for HTML reports";

constexpr const char kGenerateJsonReportDoc[] = "generate_json_report($self)\n--\n\n";

constexpr const char kSaveJsonReportDoc[] = "save_json_report($self, *, output_file=None)\n--\n\n";

constexpr const char kSaveMarkdownReportDoc[] =
    "save_markdown_report($self, *, output_file=None, report_url=None, weak_threshold=None, "
    "is_pull_request=False, sub_text=None, columns=None)\n--\n\n";

constexpr const char kCoverageGapsDoc[] =
    "coverage_gaps($self)\n--\n\n"
    "Returns all coverage gaps as a flat list of dicts.\n\n"
    "Each dict has `method`, `path`, `kind`, and optional fields depending on kind.";

constexpr const char kCheckThresholdsDoc[] =
    "check_thresholds($self, *, operations=None, parameters=None, keywords=None, "
    "examples=None, responses=None, response_keywords=None)\n--\n\n"
    "Check per-dimension coverage thresholds.\n\n"
    "All threshold values are percentages (0–100). Dimensions with no data (total == 0)\n"
    "are silently skipped. Returns an empty list if all configured thresholds are met.\n\n"
    "`response_keywords` is not covered by any other threshold — it must be set "
    "explicitly.\n\n"
    "Returns:\n"
    "    A list of dicts, each with keys ``dimension`` (str), ``actual`` (float), ``minimum`` "
    "(float).";

constexpr const char kDrainInteractionsDoc[] =
    "drain_interactions($self)\n--\n\n"
    "Drain buffered interactions as a list of plain dicts for xdist transport.\n\n"
    "Each dict has keys: method (str), path (str | None), url (str), body (bytes | None),\n"
    "headers (dict), `status_code` (int | None), elapsed (float | None),\n"
    "`response_body` (bytes | None), `response_headers` (dict), timestamp (float).\n\n"
    "A non-None path means the interaction was recorded against that operation\n"
    "explicitly and must be replayed the same way.\n\n"
    "Returns an empty list if buffering was not enabled.";

constexpr const char kDrainErrorsDoc[] =
    "drain_errors($self)\n--\n\n"
    "Drain buffered operation errors as a list of dicts with keys: method (str),\n"
    "path (str), message (str). Empty if buffering was not enabled.";

constexpr const char kGetOptionsDoc[] =
    "get_options($self)\n--\n\n"
    "Return the arguments this map was built with, as a dict with keys `base_path`\n"
    "and location (both str | None). Empty values if buffering is not enabled.\n\n"
    "Used by xdist workers so the controller can rebuild an equivalent map.";

constexpr const char kGetSchemaDoc[] =
    "get_schema($self)\n--\n\n"
    "Return the stored `OpenAPI` schema dict, or None if buffering is not enabled.\n\n"
    "Used by xdist workers to send the schema to the controller process.";

constexpr int kClassMethod = METH_FASTCALL | METH_KEYWORDS | METH_CLASS;
constexpr int kMethod = METH_FASTCALL | METH_KEYWORDS;

// The interpreter keeps pointers into this table for the life of the class.
PyMethodDef methods[] = {
    {"from_dict", as_method(&fastcall_entry<kFromDictSignature, from_dict>), kClassMethod,
     kFromDictDoc},
    {"from_path", as_method(&fastcall_entry<kFromPathSignature, from_path>), kClassMethod,
     kFromPathDoc},
    {"from_url", as_method(&fastcall_entry<kFromUrlSignature, from_url>), kClassMethod,
     kFromUrlDoc},
    {"record_error", as_method(&fastcall_entry<kRecordErrorSignature, record_error>), kMethod,
     kRecordErrorDoc},
    {"record_fathomline_interactions",
     as_method(&fastcall_entry<kFathomlineSignature, record_fathomline_interactions>), kMethod,
     kFathomlineDoc},
    {"record", as_method(&fastcall_entry<kRecordSignature, record>), kMethod, kRecordDoc},
    {"statistic", as_method(&noargs_entry<statistic>), METH_NOARGS, kStatisticDoc},
    {"uncovered_keywords", as_method(&noargs_entry<uncovered_keywords>), METH_NOARGS,
     kUncoveredKeywordsDoc},
    {"build_json_report", as_method(&noargs_entry<build_json_report>), METH_NOARGS,
     kBuildJsonReportDoc},
    {"operation_report", as_method(&fastcall_entry<kOperationReportSignature, operation_report>),
     kMethod, kOperationReportDoc},
    {"operation_reports", as_method(&noargs_entry<operation_reports>), METH_NOARGS,
     kOperationReportsDoc},
    {"coverage_gaps", as_method(&noargs_entry<coverage_gaps>), METH_NOARGS, kCoverageGapsDoc},
    {"check_thresholds", as_method(&fastcall_entry<kCheckThresholdsSignature, check_thresholds>),
     kMethod, kCheckThresholdsDoc},
    {"generate_text_report",
     as_method(&fastcall_entry<kGenerateTextSignature, generate_text_report>), kMethod,
     kGenerateTextReportDoc},
    {"generate_markdown_report",
     as_method(&fastcall_entry<kGenerateMarkdownSignature, generate_markdown_report>), kMethod,
     kGenerateMarkdownReportDoc},
    {"generate_report", as_method(&fastcall_entry<kGenerateReportSignature, generate_report>),
     kMethod, kGenerateReportDoc},
    {"save_report", as_method(&fastcall_entry<kSaveReportSignature, save_report>), kMethod,
     kSaveReportDoc},
    {"generate_json_report", as_method(&noargs_entry<generate_json_report>), METH_NOARGS,
     kGenerateJsonReportDoc},
    {"save_json_report", as_method(&fastcall_entry<kSaveJsonReportSignature, save_json_report>),
     kMethod, kSaveJsonReportDoc},
    {"save_markdown_report",
     as_method(&fastcall_entry<kSaveMarkdownSignature, save_markdown_report>), kMethod,
     kSaveMarkdownReportDoc},
    {"drain_interactions", as_method(&noargs_entry<drain_interactions>), METH_NOARGS,
     kDrainInteractionsDoc},
    {"drain_errors", as_method(&noargs_entry<drain_errors>), METH_NOARGS, kDrainErrorsDoc},
    {"get_options", as_method(&noargs_entry<get_options>), METH_NOARGS, kGetOptionsDoc},
    {"get_schema", as_method(&noargs_entry<get_schema>), METH_NOARGS, kGetSchemaDoc},
    {nullptr, nullptr, 0, nullptr},
};

void dealloc(PyObject* self) {
  auto* map = reinterpret_cast<CoverageMapObject*>(self);
  std::destroy_at(&map->state);
  std::destroy_at(&map->borrow);
  free_instance(self);
}

}  // namespace

PyTypeObject* coverage_map_type() {
  static OnceObject slot;
  static const ClassSpec spec{
      .name = "builtins.CoverageMap",
      .doc = kClassDoc,
      .methods = methods,
      .basic_size = static_cast<int>(sizeof(CoverageMapObject)),
      .dealloc = dealloc,
  };
  return class_object(slot, spec);
}

CoverageMapObject& downcast_coverage_map(PyObject* object) {
  if (object == nullptr || !PyObject_TypeCheck(object, coverage_map_type())) {
    raise_type_mismatch(object, "CoverageMap");
  }
  return *reinterpret_cast<CoverageMapObject*>(object);
}

Ref new_coverage_map_object(std::unique_ptr<openapi::CoverageState> state) {
  PyTypeObject* type = coverage_map_type();
  Ref object = Ref::steal(type->tp_alloc(type, 0));
  auto* map = reinterpret_cast<CoverageMapObject*>(object.get());
  new (&map->borrow) BorrowFlag(0);
  new (&map->state) std::unique_ptr<openapi::CoverageState>(std::move(state));
  return object;
}

}  // namespace palomint::python
