#include "python/coverage_map.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "json/internal_error.h"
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

// A batch's bounds: enough exchanges to spread the cost of loading the recorder (a pending
// exchange holds about 600 bytes besides its bodies), and a cap on the bodies held meanwhile.
constexpr std::size_t kBatchExchanges = 1024;
constexpr std::size_t kBatchBodyBytes = 1 << 20;

std::size_t body_size(const std::optional<std::string>& body) {
  return body ? body->size() : 0;
}

std::size_t bytes_size(const Ref& bytes) {
  return bytes ? static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())) : 0;
}

void dealloc(PyObject* self) {
  auto* map = reinterpret_cast<CoverageMapObject*>(self);
  // Releasing a deep model nests as deep as its schemas.
  with_stack_room([map] {
    std::destroy_at(&map->pending);
    std::destroy_at(&map->state);
  });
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

std::size_t HeldParts::body_bytes() const {
  return bytes_size(request_body) + bytes_size(response_body);
}

std::size_t PendingExchanges::Item::body_bytes() const {
  return body_size(interaction.body) + held.body_bytes() +
         (interaction.response ? body_size(interaction.response->body) : 0);
}

bool PendingExchanges::add(std::string&& url, openapi::Interaction&& interaction,
                           HeldParts&& held) {
  body_bytes_ +=
      items_.emplace_back(std::move(url), std::move(interaction), std::move(held)).body_bytes();
  return items_.size() >= kBatchExchanges || body_bytes_ >= kBatchBodyBytes;
}

void PendingExchanges::record_into(openapi::CoverageState& state) {
  if (items_.empty()) return;
  // The exchanges recorded leave the batch, by moves alone, however the loop ends: one whose
  // recording ran out of memory counted nothing and stays, as do those after it.
  std::size_t next = 0;
  struct Settle {
    PendingExchanges& pending;
    const std::size_t& recorded;
    ~Settle() {
      std::vector<Item>& items = pending.items_;
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(recorded));
      pending.body_bytes_ = 0;
      for (const Item& item : items) pending.body_bytes_ += item.body_bytes();
    }
  } settle{*this, next};
  for (; next < items_.size(); ++next) {
    Item& item = items_[next];
    // Converting again after a failure gives the same exchange: the held parts go only once
    // all are converted, and the URL text stays.
    complete_exchange(item.held, item.url, item.interaction);
    if (!item.url.empty()) {
      auto url = http::Url::parse(item.url, http::PathBackslash::byte);
      if (!url) {
        // One that can never be recorded leaves with the error.
        ++next;
        palomint::throw_internal_error("a pending exchange's URL did not parse");
      }
      item.interaction.url = std::move(*url);
    }
    openapi::record_interaction(state, std::move(item.interaction));
  }
}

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
  new (&map->pending) PendingExchanges();
  return object;
}

}  // namespace palomint::python
