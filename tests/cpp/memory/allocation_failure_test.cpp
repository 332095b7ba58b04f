// Allocation failures injected at the N-th allocation: a table keeps what it held, a model
// build ends in std::bad_alloc or a model, after which a build gives the same model again, and
// a report or the statistics leave the model reading as before, and a recording ends in
// std::bad_alloc with the model as it was, or records the whole exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
// pcre2.h needs a code unit width before it is included; 8 makes the generic names stand for their
// 8-bit forms, and the 8-bit entry point pcre2_match_data_create_8 is named directly below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <unicode/uidna.h>
#include <uriparser/Uri.h>

#include "http/headers.h"
#include "http/url.h"
#include "json/hash_tables.h"
#include "json/reader.h"
#include "jsonschema/format/email.h"
#include "jsonschema/format/hostname.h"
#include "jsonschema/pattern_keyword.h"
#include "jsonschema/regex/regex.h"
#include "openapi/build/model_build.h"
#include "openapi/recording/fathomline.h"
#include "openapi/recording/recording.h"
#include "openapi/report/html_page.h"
#include "openapi/report/report_json.h"
#include "openapi/report/report_markdown.h"
#include "openapi/report/report_model.h"
#include "openapi/report/report_text.h"
#include "openapi/report/statistics.h"
#include "openapi/schema/keyword_map.h"

namespace {

// Allocations on this thread until one fails; none fails while it is zero.
thread_local std::size_t allocations_before_failure = 0;

// Counts one allocation down and reports the one that brings the count to zero, after which the
// count stays at zero and nothing more fails. For example, a count of 3 gives false, false, then
// true on the third call, and false after that. So one arming makes exactly one allocation fail.
bool failing_now() noexcept {
  return allocations_before_failure != 0 && --allocations_before_failure == 0;
}

}  // namespace

extern "C" {
// glibc's own allocator entry points, so the replaced malloc family below can forward to the real
// allocator without calling itself.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
}

namespace {

// Beside the malloc replaced below, which sanitizer builds do not replace: theirs frees what
// their own malloc gave.
void* plain_malloc(std::size_t size) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime intercepts both std::malloc and std::free, so memory from here and the
  // std::free in every operator delete below stay a matching pair.
  return std::malloc(size);
#else
  return __libc_malloc(size);
#endif
}

// The failure is checked before any memory is taken, so every call counts once, whatever its size.
// A zero size is raised to 1 so the result is a real, distinct block.
void* allocate(std::size_t size, std::size_t alignment) {
  if (failing_now()) throw std::bad_alloc();
  if (size == 0) size = 1;
  // The plain operator new forms pass an alignment of 0, which always takes the malloc path.
  // std::aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded
  // up: 10 bytes at alignment 64 gives (10 + 63) / 64 * 64 = 64.
  void* p = alignment <= alignof(std::max_align_t)
                ? plain_malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  // operator new must never return null, so a real shortage is reported the same way as an
  // injected one.
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// The nothrow operator new forms go through the same counter, so an injected failure there shows
// as a null result instead of an exception.
void* allocate_or_null(std::size_t size, std::size_t alignment) noexcept {
  try {
    return allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// The allocations of the C libraries that report running out of memory (the URI parser,
// PCRE2, ICU) fail in turn as well. Other C libraries are left out: some of them end the
// process when they run out. Sanitizer builds keep their runtime's malloc.
#if !defined(__SANITIZE_ADDRESS__)
namespace {

// dladdr maps an address to the shared object that holds it, and dli_fbase is that object's load
// address. An address outside every loaded object gives null.
const void* library_base(const void* symbol) noexcept {
  Dl_info info{};
  return dladdr(symbol, &info) != 0 ? info.dli_fbase : nullptr;
}

bool called_from_a_reporting_library(void* caller) noexcept {
  // The three load addresses are looked up once, on the first call, from one function of each
  // library: the URI parser, PCRE2 and ICU. Any caller address inside one of those objects then
  // matches, whichever of that library's functions made the call.
  static const std::array<const void*, 3> bases = {
      library_base(reinterpret_cast<const void*>(&uriParseSingleUriExA)),
      library_base(reinterpret_cast<const void*>(&pcre2_match_data_create_8)),
      library_base(reinterpret_cast<const void*>(&uidna_openUTS46))};
  const void* base = library_base(caller);
  // A caller with no known object never matches, including a null base.
  return base != nullptr && std::ranges::find(bases, base) != bases.end();
}

// The cheap test of the count comes first, so while nothing is armed no malloc pays for dladdr.
// failing_now comes last, so only these libraries' allocations use up the count shared with
// operator new. Allocations made by other code pass through without counting.
bool failing_in_a_library(void* caller) noexcept {
  return allocations_before_failure != 0 && called_from_a_reporting_library(caller) &&
         failing_now();
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  // __builtin_return_address(0) is the code that called malloc, which decides whether this
  // allocation takes part. A failure returns null, the way C callers expect malloc to report
  // running out.
  return failing_in_a_library(__builtin_return_address(0)) ? nullptr : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  return failing_in_a_library(__builtin_return_address(0)) ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size) {
  return failing_in_a_library(__builtin_return_address(0)) ? nullptr : __libc_realloc(memory, size);
}
void free(void* memory) {
  // Always forwards, so memory from the libraries and from std::free in the operator delete forms
  // below reaches glibc's free.
  __libc_free(memory);
}
}
#endif

// GCC takes the replaced pair for a mismatched one once they are inlined into each other.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Alignment 0 makes allocate use plain malloc.
  return allocate(size, 0);
}
void* operator new[](std::size_t size) {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al) {
  // Over-aligned types arrive here and take the std::aligned_alloc path whenever their alignment
  // exceeds std::max_align_t.
  return allocate(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return allocate(size, static_cast<std::size_t>(al));
}
// The nothrow forms too: left to the sanitizer's runtime, what they allocate would reach the
// plain delete above as a mismatched pair (std::stable_sort's buffer takes this path).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Delete forms matching these nothrow news sit below; all of them end in std::free, which
  // releases blocks from both malloc and std::aligned_alloc.
  return allocate_or_null(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, 0);
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(al));
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  // Every operator delete form, sized or aligned, frees the same way, because allocate never
  // records which path a block took.
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace palomint {
namespace {

// Runs `body` with its `failing`-th allocation failing; true when that allocation was reached.
bool fails_at(std::size_t failing, const std::function<void()>& body) {
  // Arms the count for this thread only, since the counter is thread_local. Only std::bad_alloc is
  // caught; the count is reset afterwards so the checks that follow run without failures.
  allocations_before_failure = failing;
  bool failed = false;
  try {
    body();
  } catch (const std::bad_alloc&) {
    // A result of true means an injected or real shortage escaped body. A failure that body
    // absorbed itself gives false.
    failed = true;
  }
  allocations_before_failure = 0;
  return failed;
}

std::string key_text(int i) {
  // Longer than the inline buffer of common std::string implementations (libstdc++ keeps 15
  // characters inline), so building and copying a key allocates.
  return "a key long enough to be allocated " + std::to_string(i);
}

using Texts = FlatHashMap<std::string, std::shared_ptr<std::vector<int>>>;
using Pointers = FlatHashSet<const int*>;

// A case builds up a table and marks in `held` each element the table holds once a step has
// returned: a step that throws leaves the table holding exactly the marked ones.
struct TableCase {
  // Exactly one of texts and pointers is set; the test picks texts whenever it is non-null.
  std::string name;
  std::function<void(Texts&, std::vector<char>&)> texts;
  std::function<void(Pointers&, std::vector<char>&)> pointers;
};

// The size of held and the range every check scans, so elements a case never touches must stay
// absent too.
constexpr int kElements = 600;
// Only the 600 distinct addresses are used, as keys of Pointers; the values themselves are all
// zero.
const int kTargets[kElements] = {};

void expect_texts(const Texts& table, const std::vector<char>& held) {
  std::size_t count = 0;
  for (int i = 0; i < kElements; ++i) {
    auto found = table.find(key_text(i));
    // A key must be found exactly when it is marked, and a found one must carry its own index.
    ASSERT_EQ(found != table.end(), held[i] != 0) << i;
    if (!held[i]) continue;
    ++count;
    ASSERT_EQ(found->second->at(0), i);
  }
  // The size check catches entries beyond the marked ones, such as a half-inserted element left
  // behind after a failure.
  ASSERT_EQ(table.size(), count);
}

void expect_pointers(const Pointers& table, const std::vector<char>& held) {
  std::size_t count = 0;
  for (int i = 0; i < kElements; ++i) {
    ASSERT_EQ(table.contains(&kTargets[i]), held[i] != 0) << i;
    count += held[i] != 0;
  }
  ASSERT_EQ(table.size(), count);
}

std::vector<TableCase> table_cases() {
  return {
      {"try_emplace_copying_keys",
       [](Texts& table, std::vector<char>& held) {
         for (int i = 0; i < 300; ++i) {
           const std::string key = key_text(i);
           // The key is an lvalue, so try_emplace copies it; that copy is one more allocation that
           // can fail. The shared_ptr is made before the call.
           table.try_emplace(key, std::make_shared<std::vector<int>>(1, i));
           // Marked only after the insertion returned, so an insertion that threw leaves i
           // unmarked, and the table must then not hold it.
           held[i] = 1;
         }
       },
       nullptr},
      {"operator_brackets",
       [](Texts& table, std::vector<char>& held) {
         for (int i = 0; i < 300; ++i) {
           // Since C++17 the right side of = is evaluated first, so make_shared, then key_text and
           // operator[], can each throw before the mark is set.
           table[key_text(i)] = std::make_shared<std::vector<int>>(1, i);
           held[i] = 1;
         }
       },
       nullptr},
      {"copies_of_a_full_table",
       [](Texts& table, std::vector<char>& held) {
         Texts source;
         for (int i = 0; i < 200; ++i) {
           source.emplace(key_text(i), std::make_shared<std::vector<int>>(1, i));
         }
         Texts copy(source);
         // Copy construction and copy assignment both run under failure. The marks are set only
         // after the assignment, so any failure means table must still be empty.
         table = copy;
         for (int i = 0; i < 200; ++i) held[i] = 1;
       },
       nullptr},
      {"inserted_pointers", nullptr,
       [](Pointers& table, std::vector<char>& held) {
         for (int i = 0; i < kElements; ++i) {
           table.insert(&kTargets[i]);
           held[i] = 1;
         }
       }},
      {"reserved_then_shrunk", nullptr,
       [](Pointers& table, std::vector<char>& held) {
         // After the erasures 50 elements (50 to 99) remain. rehash(0) shrinks the table to fit
         // them, and inserting element 100 then makes it grow from that shrunk size, leaving 51
         // elements.
         table.reserve(500);
         for (int i = 0; i < 100; ++i) {
           table.insert(&kTargets[i]);
           held[i] = 1;
         }
         for (int i = 0; i < 50; ++i) {
           table.erase(&kTargets[i]);
           held[i] = 0;
         }
         table.rehash(0);
         table.insert(&kTargets[100]);
         held[100] = 1;
       }},
      {"a_chain_walked_in_and_out", nullptr,
       [](Pointers& table, std::vector<char>& held) {
         // Each round inserts 0 to 59, of which 0 to 19 are already present, then erases 59 down
         // to 20. Every round ends holding 0 to 19 after walking the same slots in and out again.
         for (int round = 0; round < 50; ++round) {
           for (int i = 0; i < 60; ++i) {
             table.insert(&kTargets[i]);
             held[i] = 1;
           }
           for (int i = 59; i >= 20; --i) {
             table.erase(&kTargets[i]);
             held[i] = 0;
           }
         }
       }},
  };
}

class TableUnderFailures : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableUnderFailures, KeepsWhatItHeldAndFreesIt) {
  const TableCase& c = GetParam();
  // Fails allocation 1, then 2, and so on, each time on a fresh table, until one run reaches no
  // failing allocation. That run shows every allocation of the case has been tried.
  for (std::size_t failing = 1;; ++failing) {
    std::vector<char> held(kElements, 0);
    bool failed = false;
    if (c.texts) {
      Texts table;
      failed = fails_at(failing, [&] { c.texts(table, held); });
      expect_texts(table, held);
    } else {
      Pointers table;
      failed = fails_at(failing, [&] { c.pointers(table, held); });
      expect_pointers(table, held);
    }
    // ASSERT in a helper returns only from the helper, so the fatal failure is checked here to
    // stop the loop and name the allocation that failed.
    if (HasFatalFailure()) FAIL() << "failing allocation " << failing;
    if (!failed) break;
  }
}

// The cases' names become the test names.
INSTANTIATE_TEST_SUITE_P(Tables, TableUnderFailures, ::testing::ValuesIn(table_cases()),
                         [](const auto& info) { return info.param.name; });

// Shared components referring to each other, parameters and 3.1 keywords: a build fills
// compile caches, keyword maps and reference tables.
std::string description() {
  std::string schemas;
  for (int c = 0; c < 6; ++c) {
    if (c != 0) schemas += ",";
    // Component C5's next points back to C0, so the references form a cycle of six.
    schemas += "\"C" + std::to_string(c) +
               "\":{\"type\":\"object\",\"required\":[\"id\"],\"properties\":{\"id\":{\"type\":"
               "\"string\",\"pattern\":\"^c[0-9]+$\"},\"next\":{\"$ref\":\"#/components/schemas/C" +
               std::to_string((c + 1) % 6) +
               "\"},\"tags\":{\"type\":\"array\",\"items\":{\"enum\":[\"a\",\"b\"]}}},"
               "\"unevaluatedProperties\":false}";
  }
  std::string paths;
  for (int o = 0; o < 6; ++o) {
    if (o != 0) paths += ",";
    const std::string ref = "{\"$ref\":\"#/components/schemas/C" + std::to_string(o) + "\"}";
    // Each path declares a path-level id parameter, a GET with an integer query q of minimum 1
    // answering 200 with its component, and a PUT taking that component and answering 204.
    paths +=
        "\"/things" + std::to_string(o) +
        "/{id}\":{\"parameters\":[{\"name\":\"id\",\"in\":\"path\",\"required\":true,"
        "\"schema\":{\"type\":\"string\"}}],\"get\":{\"parameters\":[{\"name\":\"q\",\"in\":"
        "\"query\",\"schema\":{\"type\":\"integer\",\"minimum\":1}}],\"responses\":{\"200\":{"
        "\"description\":\"ok\",\"content\":{\"application/json\":{\"schema\":" +
        ref +
        "}}}}},\"put\":{\"requestBody\":{\"content\":{\"application/json\":{\"schema\":" + ref +
        "}}},\"responses\":{\"204\":{\"description\":\"done\"}}}}";
  }
  return "{\"openapi\":\"3.1.0\",\"info\":{\"title\":\"t\",\"version\":\"1\"},\"paths\":{" + paths +
         "},\"components\":{\"schemas\":{" + schemas + "}}}";
}

std::string built_report(const json::Value& document) {
  openapi::CoverageModel model = openapi::build_coverage_model(document, std::nullopt, "t.json");
  return openapi::render_json_report(model, openapi::ReportTime{});
}

TEST(ModelBuildUnderFailures, EndsInBadAllocOrAModelAndBuildsAgain) {
  const json::Value document = *json::read_json(description());
  const std::string expected = built_report(document);
  // Arming with the largest count means no allocation fails, while each one still counts down. The
  // difference at 397 is therefore the number of allocations in one build and report.
  allocations_before_failure = static_cast<std::size_t>(-1);
  built_report(document);
  const std::size_t made = static_cast<std::size_t>(-1) - allocations_before_failure;
  allocations_before_failure = 0;
  // Makes sure the loop below tries a build of real size.
  ASSERT_GT(made, 1000u);
  // Every allocation of the build fails once, in turn. A few failures are taken in stride
  // (a vector's shrink_to_fit keeps what it has); the rest end the build.
  std::size_t ended = 0;
  for (std::size_t failing = 1; failing <= made; ++failing) {
    std::string report;
    // A build that absorbed its failure must still give the expected report. A build that ended is
    // followed by a build without failures, which must give the same report again.
    if (fails_at(failing, [&] { report = built_report(document); })) {
      ++ended;
      report = built_report(document);
    }
    ASSERT_EQ(report, expected) << "failing allocation " << failing;
  }
  // For example, 2000 allocations require more than 1800 of them to end the build.
  EXPECT_GT(ended, made * 9 / 10);
}

// A model whose tracked schemas reach shared components, with exchanges that change some of
// their entries: reports then read segments of their own next to the shared ones.
openapi::CoverageModel recorded_model(const json::Value& document) {
  // The first body breaks the schema at next.next.id, which is a number. The second breaks id's
  // pattern, the enum of tags and unevaluatedProperties. Both go to the PUT of /things0/{id} and
  // answer 204 with no body.
  openapi::CoverageModel model = openapi::build_coverage_model(document, std::nullopt, "t.json");
  for (const std::string_view body :
       {R"({"id": "c1", "next": {"id": "c2", "next": {"id": 3}}, "tags": ["a"]})",
        R"({"id": "x", "next": {"tags": ["c"]}, "extra": true})"}) {
    http::HeaderMap headers;
    headers.insert("Content-Type", "application/json");
    auto sent = openapi::Interaction::create(http::HttpMethod::PUT, "http://api.test/things0/x",
                                             std::string(body), headers);
    // Raised as an error other than std::bad_alloc, so fails_at never takes it for an injected
    // failure.
    if (!sent) throw std::runtime_error("bad URL");
    sent->response = openapi::RecordedResponse{std::nullopt, {}, 0.0f, 204};
    openapi::record_plain_interaction(model, *sent);
  }
  return model;
}

// What a read of the model gives, as text.
struct ReadCase {
  std::string name;
  std::function<std::string(const openapi::CoverageModel&)> read;
};

std::string statistics_text(const openapi::CoverageModel& model) {
  const openapi::CoverageStatistics s = openapi::CoverageStatistics::compute(model);
  std::string out;
  for (std::uint64_t figure :
       {s.operations.seen, s.operations.total, s.parameters.positive, s.parameters.negative,
        s.parameters.full, s.parameters.total, s.keywords.positive, s.keywords.negative,
        s.keywords.partial, s.keywords.full, s.keywords.total, s.responses.seen, s.responses.total,
        s.response_keywords.reached, s.response_keywords.total}) {
    // The 15 figures are joined with spaces, in a fixed order, so two sets of statistics compare
    // as text.
    out += std::to_string(figure) + " ";
  }
  return out;
}

std::vector<ReadCase> read_cases() {
  return {
      {"json", [](const auto& model) { return render_json_report(model, openapi::ReportTime{}); }},
      {"text",
       [](const auto& model) {
         return render_text_report(model, {.width = 120, .show_missing = true, .colored = false});
       }},
      {"markdown",
       [](const auto& model) {
         // The markdown read takes only the paths and the left-out path items, with default
         // options.
         return render_markdown_report(model.paths, {}, model.left_out_path_items);
       }},
      {"html",
       [](const auto& model) {
         return render_html_report(model, openapi::HtmlReportOptions{}, openapi::ReportTime{});
       }},
      {"report_model",
       [](const auto& model) {
         return write_json_report(build_coverage_report(model, openapi::ReportTime{}));
       }},
      {"statistics", statistics_text},
  };
}

// Lets gtest print a parameter by name; a std::function member has no printable form.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadUnderFailures : public ::testing::TestWithParam<ReadCase> {};

// Each allocation of a read fails in turn, on a fresh model each time: whatever the read had
// written of its own when it failed, the model reads as before, by every read.
TEST_P(ReadUnderFailures, LeavesTheModelReadingAsBefore) {
  const ReadCase& c = GetParam();
  const json::Value document = *json::read_json(description());
  const std::vector<ReadCase> reads = read_cases();
  std::vector<std::string> expected;
  {
    // The expected texts come from a model that is then destroyed, so nothing a read caches on it
    // can reach the models read under failure.
    const openapi::CoverageModel model = recorded_model(document);
    for (const ReadCase& each : reads) expected.push_back(each.read(model));
  }
  // The position of this case's own read among all reads, found by name.
  const std::string& own_expected = expected[static_cast<std::size_t>(
      std::ranges::find(reads, c.name, &ReadCase::name) - reads.begin())];
  for (std::size_t failing = 1;; ++failing) {
    // Built with no failure armed; only the read itself runs with the count armed.
    const openapi::CoverageModel model = recorded_model(document);
    std::string read;
    const bool failed = fails_at(failing, [&] { read = c.read(model); });
    if (!failed) {
      // The first read that reached no failing allocation must give the full expected text, and it
      // ends the loop.
      ASSERT_EQ(read, own_expected) << "failing allocation " << failing;
      break;
    }
    // After a failed read, every read, including the one that failed, must give what it gives on
    // an untouched model.
    for (std::size_t i = 0; i < reads.size(); ++i) {
      ASSERT_EQ(reads[i].read(model), expected[i])
          << reads[i].name << " after failing allocation " << failing;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadUnderFailures, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return info.param.name; });

// Components with long locations, reached through a chain of references: the map's segments
// write many texts when their locations are first read.
json::Value chained_schema() {
  std::string schemas;
  for (int c = 0; c < 4; ++c) {
    if (c != 0) schemas += ",";
    schemas += "\"Component" + std::to_string(c) + "\":{\"properties\":{";
    for (int p = 0; p < 12; ++p) {
      if (p != 0) schemas += ",";
      schemas += "\"a_property_with_a_long_name_" + std::to_string(p) +
                 "\":{\"type\":\"string\",\"maxLength\":" + std::to_string(p + 1) + "}";
    }
    // Component3's next points back to Component0, so following next walks all four components.
    schemas += ",\"next\":{\"$ref\":\"#/components/schemas/Component" +
               std::to_string((c + 1) % 4) + "\"}}}";
  }
  // The root's single property first leads into the chain. The same value serves as both arguments
  // of build_keyword_map below.
  return *json::read_json(
      R"({"properties":{"first":{"$ref":"#/components/schemas/Component0"}},"components":{"schemas":{)" +
      schemas + "}}}");
}

// Every location with its entry and state, in slot order.
std::string describe(const openapi::KeywordMap& map) {
  std::string out;
  for (std::size_t slot = 0; slot < map.size(); ++slot) {
    const openapi::KeywordEntry& entry = map.entry_at(slot);
    // The key, valid/invalid counts and state flags of each slot, one line per slot, so any change
    // in a slot shows as a text difference.
    out += std::string(map.key_at(slot)) + " " + std::to_string(entry.valid) + "/" +
           std::to_string(entry.invalid) + " " +
           std::to_string(static_cast<int>(map.state_at(slot).flags)) + "\n";
  }
  return out;
}

struct MapReadCase {
  std::string name;
  std::function<void(const openapi::KeywordMap&)> read;
};

std::vector<MapReadCase> map_read_cases() {
  return {
      {"locations_in_order",
       [](const auto& map) {
         std::size_t total = 0;
         for (std::size_t slot = 0; slot < map.size(); ++slot) total += map.key_at(slot).size();
         // std::logic_error is not caught by fails_at, so an empty map makes the test fail
         // outright.
         if (total == 0) throw std::logic_error("no locations");
       }},
      {"locations_backwards",
       [](const auto& map) {
         // slot-- > 0 tests before decrementing, so size 3 visits 2, 1 and 0, and an empty map
         // visits nothing without wrapping around.
         for (std::size_t slot = map.size(); slot-- > 0;) static_cast<void>(map.key_at(slot));
       }},
      {"collected_keys", [](const auto& map) { static_cast<void>(map.collect_map_keys()); }},
      {"entries_iterated",
       [](const auto& map) {
         // Iterates the map through its own iterator, a different path from key_at.
         for (const auto& [location, entry] : map) static_cast<void>(location.size() + entry.valid);
       }},
      {"copied", [](const auto& map) { const openapi::KeywordMap copy(map); }},
  };
}

void PrintTo(const MapReadCase& c, std::ostream* os) {
  *os << c.name;
}

class KeywordMapReadUnderFailures : public ::testing::TestWithParam<MapReadCase> {};

// A map with some segment entries changed is read with each allocation failing in turn: after
// the failure every location, entry and state reads as it did.
TEST_P(KeywordMapReadUnderFailures, LeavesTheMapReadingAsBefore) {
  const json::Value schema = chained_schema();
  openapi::ComponentInventories shared;
  // Every call builds a new map, but the same shared inventories are passed to every build. A true
  // result from build_keyword_map is treated as a failed build.
  auto built = [&] {
    openapi::KeywordMap map;
    openapi::VisitedTargets visited;
    if (openapi::build_keyword_map(schema, schema, 4, visited, "", map, &shared))
      throw std::logic_error("not built");
    // Only slots from own_size() on are changed, every seventh one, so the map carries changed
    // entries past its own slots.
    for (std::size_t slot = map.own_size(); slot < map.size(); slot += 7) {
      map.update_at(slot, [](openapi::KeywordEntry& entry) { ++entry.valid; });
    }
    return map;
  };
  const std::string expected = describe(built());
  // More than three segments, so the reads cross several of them.
  ASSERT_GT(built().segment_count(), 3u);
  for (std::size_t failing = 1;; ++failing) {
    const openapi::KeywordMap map = built();
    const bool failed = fails_at(failing, [&] { GetParam().read(map); });
    // Checked after every attempt, including the final one that did not fail.
    ASSERT_EQ(describe(map), expected) << "failing allocation " << failing;
    if (!failed) break;
  }
}

INSTANTIATE_TEST_SUITE_P(KeywordMaps, KeywordMapReadUnderFailures,
                         ::testing::ValuesIn(map_read_cases()),
                         [](const auto& info) { return info.param.name; });

// Every counter a recording may change, with the JSON report.
void dump_map(const openapi::KeywordMap& map, std::string& out) {
  out += map.complete ? " complete" : " open";
  for (const auto& [location, entry] : map) {
    out += " " + std::string(location) + "=" + std::to_string(entry.valid) + "/" +
           std::to_string(entry.invalid) + "/" + std::to_string(entry.not_applicable) + "@" +
           std::to_string(entry.first_covered);
  }
  for (std::size_t slot = 0; slot < map.size(); ++slot) {
    // The state flags of every slot, read by position, after the entries read through the
    // iterator.
    out += std::to_string(map.state_at(slot).flags) + ",";
  }
}

std::string recorded(const openapi::CoverageModel& model) {
  std::string out = openapi::render_json_report(model, openapi::ReportTime{});
  for (const openapi::RegisteredPath& path : model.paths) {
    for (const auto& [method, op] : path.entry.operations()) {
      out += "\n" + path.key + " " + std::to_string(op.hits) + "@" + std::to_string(op.first_seen);
      // Sorted so the text doesn't depend on the order op.errors iterates in.
      std::vector<std::string> errors(op.errors.begin(), op.errors.end());
      std::sort(errors.begin(), errors.end());
      for (const std::string& error : errors) out += " error:" + error;
      for (const openapi::Parameter& parameter : op.parameters) {
        out += "\n  " + std::string(parameter.label()) + " " + std::to_string(parameter.hits) +
               "@" + std::to_string(parameter.completed_at);
        dump_map(parameter.keywords, out);
      }
      // Declared responses and the default response print the same way: hits, first_seen and
      // elapsed time, then each content's keyword map.
      auto response = [&](const openapi::DeclaredResponse& r) {
        out += "\n  response " + std::to_string(r.hits) + "@" + std::to_string(r.first_seen) + "+" +
               std::to_string(r.elapsed_sum);
        for (const openapi::BodyContent& content : r.contents) {
          out += " " + std::to_string(content.hits) + "@" + std::to_string(content.completed_at);
          dump_map(content.keywords, out);
        }
      };
      for (const openapi::DeclaredResponse& r : op.responses.declared) response(r);
      if (op.responses.has_default) response(op.responses.default_response);
      for (const openapi::UnexpectedStatus& u : op.responses.unexpected) {
        out += " unexpected " + std::to_string(u.status) + "*" + std::to_string(u.hits);
      }
    }
  }
  return out;
}

openapi::Interaction exchange(http::HttpMethod method, std::string_view url,
                              std::optional<std::string> body, std::uint16_t status,
                              std::optional<std::string> response_body, double timestamp) {
  http::HeaderMap headers;
  headers.insert("Content-Type", "application/json");
  openapi::Interaction interaction =
      *openapi::Interaction::create(method, "http://api.test" + std::string(url), body, headers);
  interaction.response =
      openapi::RecordedResponse{std::move(response_body), headers, 0.25f, status};
  interaction.timestamp = timestamp;
  return interaction;
}

// Against the components' schema, next.id breaks the pattern ^c[0-9]+$, "c" is not in the tags
// enum, and "more" is an unevaluated property.
const std::string kThing = R"({"id":"c1","next":{"id":"x"},"tags":["a","c"],"more":1})";

// A case records what comes before, then the exchange (or batch) whose allocations fail.
struct RecordCase {
  std::string name;
  std::function<void(openapi::CoverageModel&)> before;
  std::function<void(openapi::CoverageModel&)> record;
};

std::vector<RecordCase> record_cases() {
  using http::HttpMethod;
  // Used both as the recording under failure and as the earlier exchange of the other cases.
  auto put = [](openapi::CoverageModel& model) {
    openapi::record_plain_interaction(
        model, exchange(HttpMethod::PUT, "/things0/7", kThing, 204, std::nullopt, 5.0));
  };
  return {
      {"first_exchange_with_a_body", nullptr, put},
      {"after_others_with_a_response_body", put,
       [](openapi::CoverageModel& model) {
         // q=0 is below the declared minimum of 1.
         openapi::record_plain_interaction(
             model, exchange(HttpMethod::GET, "/things0/7?q=0", std::nullopt, 200, kThing, 6.0));
       }},
      {"undeclared_status", put,
       [](openapi::CoverageModel& model) {
         // 404 is not declared for /things1/{id}, so it lands among the unexpected statuses.
         openapi::record_plain_interaction(
             model, exchange(HttpMethod::GET, "/things1/7?q=2", std::nullopt, 404, "{}", 6.0));
       }},
      {"tool_batch", put,
       [](openapi::CoverageModel& model) {
         // Two exchanges recorded in one call, both under the same count; the second has q=-1 and
         // the undeclared status 500. The returned value is discarded.
         const openapi::Interaction batch[] = {
             exchange(HttpMethod::GET, "/things2/7?q=3", std::nullopt, 200, kThing, 6.0),
             exchange(HttpMethod::GET, "/things2/8?q=-1", std::nullopt, 500, "{}", 7.0),
         };
         static_cast<void>(openapi::record_fathomline_interaction(model, HttpMethod::GET,
                                                                  "/things2/{id}", batch));
       }},
  };
}

class RecordUnderFailures : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordUnderFailures, CountsTheWholeExchangeOrNothing) {
  const RecordCase& c = GetParam();
  const json::Value document = *json::read_json(description());
  auto prepared = [&] {
    openapi::CoverageModel model = openapi::build_coverage_model(document, std::nullopt, "t.json");
    if (c.before) c.before(model);
    return model;
  };
  // The reference records with no failure armed; its text is what every complete recording must
  // reach.
  openapi::CoverageModel reference = prepared();
  c.record(reference);
  const std::string expected = recorded(reference);
  std::size_t ended = 0;
  for (std::size_t failing = 1;; ++failing) {
    openapi::CoverageModel model = prepared();
    // Taken before the attempt, so a failed recording can be compared with the model as it was.
    const std::string before = recorded(model);
    const bool failed = fails_at(failing, [&] { c.record(model); });
    if (!failed) {
      ASSERT_EQ(recorded(model), expected) << "failing allocation " << failing;
      break;
    }
    ++ended;
    // A failed recording must leave no trace. Recording again without failure must then give
    // exactly the reference, so nothing from the failed attempt is counted twice.
    ASSERT_EQ(recorded(model), before) << "failing allocation " << failing;
    c.record(model);
    ASSERT_EQ(recorded(model), expected) << "failing allocation " << failing << ", then again";
  }
  // More than ten allocations must have ended the recording, so the cases really reach the
  // recorder's allocations.
  EXPECT_GT(ended, 10u);
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordUnderFailures, ::testing::ValuesIn(record_cases()),
                         [](const auto& info) { return info.param.name; });

// A check whose library runs out of memory gives no verdict: each allocation of the check
// failing in turn, on a fresh thread (whose first search makes its match block) and from the
// process's first check on, ends in std::bad_alloc or in what the check gives with memory to
// spare.
struct LibraryCase {
  std::string name;
  std::function<std::string()> check;
  std::string expected;
};

void PrintTo(const LibraryCase& c, std::ostream* os) {
  *os << c.name;
}

std::string verdict(bool valid) {
  return valid ? "valid" : "invalid";
}

template <typename Engine>
std::shared_ptr<const Engine> built(std::string_view pattern, jsonschema::PatternOptions options) {
  // The results of translate_ecma_pattern and build are dereferenced without checks, so the
  // patterns given here must translate and build.
  return *Engine::build(jsonschema::translate_ecma_pattern(pattern)->text(), options);
}

template <typename Engine>
std::string searched(const Engine& regex, std::string_view subject) {
  const jsonschema::GuardedSearch found = jsonschema::guarded_search(regex, subject);
  // "engine failure" never equals an expected verdict, so a check whose library failure shows this
  // way instead of as std::bad_alloc fails the test.
  if (!found) return "engine failure";
  return verdict(*found);
}

std::vector<LibraryCase> library_cases() {
  // Built once, before any failure is armed, and shared by both backtracking cases through copies
  // of the shared_ptr. Only the searches run under failure.
  const auto backtracking = built<jsonschema::BacktrackingRegex>(
      "^(?:[A-Z]{2}|\\d{3})-(?=\\w)\\w+$", jsonschema::PatternOptions{});
  auto url = [](std::string_view text) {
    auto parsed = http::Url::parse(text);
    // Either the URL's text after parsing or its error text, so both outcomes compare as strings.
    return parsed ? std::string(parsed->text()) : std::string(http::url_error_text(parsed.error()));
  };
  return {
      {"backtracking_search_matching", [=] { return searched(*backtracking, "AB-x1"); }, "valid"},
      {"backtracking_search_failing", [=] { return searched(*backtracking, "ab-x1"); }, "invalid"},
      // The automaton engine is left out: it keeps what it allocated before a failing
      // allocation, so under the leak checker its own state reads as a leak.
      {"idn_hostname", [] { return verdict(jsonschema::is_valid_idn_hostname("bücher.de")); },
       "valid"},
      {"idn_hostname_refused",
       [] { return verdict(jsonschema::is_valid_idn_hostname("bücher..de")); }, "invalid"},
      {"idn_email",
       [] { return verdict(jsonschema::is_valid_idn_email("jürgen@bücher.de", std::nullopt)); },
       "valid"},
      {"url_with_an_international_host", [=] { return url("http://bücher.de/items"); },
       "http://xn--bcher-kva.de/items"},
      // Longer than the text ICU keeps inline.
      {"folded_header_name",
       [] { return http::fold_header_name("X-BÜCHER-UND-ZEITSCHRIFTEN-HÄNDLER"); },
       "x-bücher-und-zeitschriften-händler"},
  };
}

class LibraryChecksUnderFailures : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(LibraryChecksUnderFailures, EndInBadAllocOrTheirOwnVerdict) {
  const LibraryCase& c = GetParam();
  std::size_t ended = 0;
  for (std::size_t failing = 1;; ++failing) {
    std::string outcome;
    bool reached = false;
    // Each attempt gets a new thread, so the thread_local count starts clean there and the
    // thread's first search must allocate its match block under failure.
    std::thread([&] {
      allocations_before_failure = failing;
      try {
        outcome = c.check();
      } catch (const std::bad_alloc&) {
        outcome = "bad_alloc";
      }
      // The count reaches zero only at the failing allocation, so reached tells whether the
      // failing allocation was reached at all.
      reached = allocations_before_failure == 0;
      allocations_before_failure = 0;
    }).join();
    if (outcome == "bad_alloc") {
      ++ended;
    } else {
      // Without std::bad_alloc, the check must still give its verdict from the case, even when a
      // library allocation failed and was handled inside.
      ASSERT_EQ(outcome, c.expected) << "failing allocation " << failing;
    }
    // The loop ends at the first attempt whose failing index lies past every allocation of the
    // check.
    if (!reached) break;
  }
  // At least one failure must have surfaced as std::bad_alloc.
  EXPECT_GT(ended, 0u);
  // What a first use that ran out would have made once per process is made by a later one.
  EXPECT_EQ(c.check(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Libraries, LibraryChecksUnderFailures,
                         ::testing::ValuesIn(library_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace palomint
