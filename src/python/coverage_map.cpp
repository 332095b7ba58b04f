#include "python/coverage_map.h"

#include <memory>
#include <new>
#include <utility>

#include "python/construction.h"
#include "python/integrations.h"
#include "python/map_methods.h"
#include "python/members.h"
#include "python/report_methods.h"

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

void dealloc(PyObject* self) {
  auto* map = reinterpret_cast<CoverageMapObject*>(self);
  std::destroy_at(&map->state);
  std::destroy_at(&map->borrow);
  free_instance(self);
}

ClassSpec class_spec() {
  using namespace members;
  // The member table, in the order the class lists its members.
  MemberTables& tables =
      member_tables<CoverageMapObject, FromDict, FromPath, FromUrl, RecordError,
                    RecordFathomlineInteractions, Record, Statistic, UncoveredKeywords,
                    BuildJsonReport, OperationReport, OperationReports, CoverageGaps,
                    CheckThresholds, GenerateTextReport, GenerateMarkdownReport, GenerateReport,
                    SaveReport, GenerateHtmlReport, GenerateJsonReport, SaveHtmlReport,
                    SaveJsonReport, SaveMarkdownReport, DrainInteractions, DrainErrors, GetOptions,
                    GetSchema, RequestsProperty, HttpxProperty, DjangoProperty, FlaskProperty>();
  return ClassSpec{
      .name = "builtins.CoverageMap",
      .doc = kClassDoc,
      .methods = tables.methods(),
      .properties = tables.properties(),
      .basic_size = static_cast<int>(sizeof(CoverageMapObject)),
      .dealloc = dealloc,
  };
}

}  // namespace

PyTypeObject* CoverageMapObject::type() {
  static OnceObject slot;
  static const ClassSpec spec = class_spec();
  return class_object(slot, spec);
}

CoverageMapObject& downcast_coverage_map(PyObject* object) {
  return downcast<CoverageMapObject>(object);
}

Ref new_coverage_map_object(std::unique_ptr<openapi::CoverageState> state) {
  PyTypeObject* type = CoverageMapObject::type();
  Ref object = Ref::steal(type->tp_alloc(type, 0));
  auto* map = reinterpret_cast<CoverageMapObject*>(object.get());
  new (&map->borrow) BorrowFlag(0);
  new (&map->state) std::unique_ptr<openapi::CoverageState>(std::move(state));
  return object;
}

}  // namespace palomint::python
