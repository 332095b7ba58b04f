// The recording, worker transport, statistics and gap members of CoverageMap.
#pragma once

#include "python/binding.h"
#include "python/coverage_map.h"
#include "python/members.h"

namespace palomint::python::members {

// Takes method, path and message in that order, the same three keys that drain_errors documents
// for each dict it hands back.
struct RecordError : Member<"record_error", Access::deferred> {
  static constexpr Param params[] = {arg("method"), arg("path"), arg("message")};
  static Ref body(Deferred<CoverageMapObject> map, Arguments<params> args);
};

// Like record_error, the operation is named directly by method and path rather than read from a
// request object; the third argument carries the interactions themselves.
struct RecordFathomlineInteractions : Member<"record_fathomline_interactions", Access::deferred> {
  static constexpr Param params[] = {arg("method"), arg("path"), arg("interactions")};
  static Ref body(Deferred<CoverageMapObject> map, Arguments<params> args);
};

// Only timestamp has a default (None), so request and response must always be passed, though
// response itself may be None for a request that got no reply.
struct Record : Member<"record", Access::deferred> {
  static constexpr Param params[] = {arg("request"), arg("response"), arg("timestamp", "None")};
  static constexpr const char* doc =
      "Record one HTTP exchange, read from duck-typed objects in this order:\n\n"
      "    request.method: str in any case (\"get\" is GET)\n"
      "    request.url: str, an absolute URL with scheme and host\n"
      "    request.headers: dict of str to str, or an object whose items() gives such pairs\n"
      "    request.body: None, bytes, str (UTF-8), bool, or anything else as its str()\n"
      "    response.status_code: int from 0 to 65535\n"
      "    response.elapsed: seconds as a float (or int, or anything with __float__);\n"
      "        a datetime.timedelta is refused\n"
      "    response.body: as request.body\n"
      "    response.headers: as request.headers\n\n"
      "`response` may be None: a request without a response. `timestamp` is seconds since\n"
      "the Unix epoch, exactly an int or a float; None means now.\n\n"
      "A requests.Response is refused (its elapsed is a timedelta and its body is called\n"
      "content): track the session with `coverage.requests`, or record the pair with\n"
      "`coverage.requests.record(response.request, response)`. An httpx.Request is refused\n"
      "too (its url is an httpx.URL): track the client with `coverage.httpx`, or record the\n"
      "pair with `coverage.httpx.record(response.request, response)`.";
  static Ref body(Deferred<CoverageMapObject> map, Arguments<params> args);
};

// The members that only read results (statistic, uncovered_keywords, coverage_gaps,
// check_thresholds) use Access::replayed and get the map as Replayed. The recording, drain and
// getter members use Access::deferred and get it as Deferred.
struct Statistic : Member<"statistic", Access::replayed> {
  static Ref body(Replayed<CoverageMapObject> map);
};

struct UncoveredKeywords : Member<"uncovered_keywords", Access::replayed> {
  static constexpr const char* doc = "Returns keywords without full coverage.";
  static Ref body(Replayed<CoverageMapObject> map);
};

// The list is flat across operations: each dict names its own method and path instead of being
// grouped under them, and its extra fields vary with kind.
struct CoverageGaps : Member<"coverage_gaps", Access::replayed> {
  static constexpr const char* doc =
      "Returns all coverage gaps as a flat list of dicts.\n\n"
      "Each dict has `method`, `path`, `kind`, and optional fields depending on kind.";
  static Ref body(Replayed<CoverageMapObject> map);
};

// One keyword per statistics dimension, in the order of the statistics dict.
struct CheckThresholds : Member<"check_thresholds", Access::replayed> {
  // Every threshold defaults to None. Because a dimension whose total is zero is skipped even when
  // its threshold is set, an empty result does not prove that every configured dimension was
  // checked.
  static constexpr Param params[] = {
      kwarg("operations", "None"), kwarg("parameters", "None"), kwarg("keywords", "None"),
      kwarg("examples", "None"),   kwarg("responses", "None"),  kwarg("response_keywords", "None"),
  };
  static constexpr const char* doc =
      "Check per-dimension coverage thresholds.\n\n"
      "All threshold values are percentages (0–100). Dimensions with no data (total == 0)\n"
      "are silently skipped. Returns an empty list if all configured thresholds are met.\n\n"
      "`response_keywords` is not covered by any other threshold — it must be set "
      "explicitly.\n\n"
      "Returns:\n"
      "    A list of dicts, each with keys ``dimension`` (str), ``actual`` (float), ``minimum`` "
      "(float).";
  static Ref body(Replayed<CoverageMapObject> map, Arguments<params> args);
};

// Together with get_options and get_schema, this lets a controller rebuild an equivalent map and
// replay the worker's interactions onto it. An entry whose path is not None must be replayed
// against that operation explicitly, not matched by URL.
struct DrainInteractions : Member<"drain_interactions", Access::deferred> {
  static constexpr const char* doc =
      "Drain buffered interactions as a list of plain dicts for xdist transport.\n\n"
      "Each dict has keys: method (str), path (str | None), url (str), body (bytes | None),\n"
      "headers (dict), `status_code` (int | None), elapsed (float | None),\n"
      "`response_body` (bytes | None), `response_headers` (dict), timestamp (float).\n\n"
      "A non-None path means the interaction was recorded against that operation\n"
      "explicitly and must be replayed the same way.\n\n"
      "Returns an empty list if buffering was not enabled.";
  static Ref body(Deferred<CoverageMapObject> map);
};

// Follows the same rule as drain_interactions: when buffering is off it returns an empty list
// rather than raising, so callers need not check buffering first.
struct DrainErrors : Member<"drain_errors", Access::deferred> {
  static constexpr const char* doc =
      "Drain buffered operation errors as a list of dicts with keys: method (str),\n"
      "path (str), message (str). Empty if buffering was not enabled.";
  static Ref body(Deferred<CoverageMapObject> map);
};

// When buffering is off, both keys are still present with empty values, unlike get_schema, which
// returns None outright.
struct GetOptions : Member<"get_options", Access::deferred> {
  static constexpr const char* doc =
      "Return the arguments this map was built with, as a dict with keys `base_path`\n"
      "and location (both str | None). Empty values if buffering is not enabled.\n\n"
      "Used by xdist workers so the controller can rebuild an equivalent map.";
  static Ref body(Deferred<CoverageMapObject> map);
};

// Returns the stored schema dict. A caller should check for None, since an unbuffered map has no
// schema to send.
struct GetSchema : Member<"get_schema", Access::deferred> {
  static constexpr const char* doc =
      "Return the stored `OpenAPI` schema dict, or None if buffering is not enabled.\n\n"
      "Used by xdist workers to send the schema to the controller process.";
  static Ref body(Deferred<CoverageMapObject> map);
};

}  // namespace palomint::python::members
