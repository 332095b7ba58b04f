// The fields of the report records, in report order, with the rules for absent values and
// empty lists. The JSON report and the report values of the Python module both walk these,
// so the two cannot disagree on a key.
//
// A visitor provides:
//   text(key, std::string_view)            count(key, std::uint64_t)
//   number(key, std::optional<double>)     number(key, float)     (none: null)
//   object(key, const Record&)             list(key, const std::vector<Record>&)
//   texts(key, const std::vector<std::string_view>&)
// where object and list walk each record with report_fields again. Keys are string literals.
#pragma once

#include <string_view>
#include <variant>

#include "openapi/report/report_model.h"

namespace palomint::openapi {

template <class Visitor>
void report_fields(const CountSummary& s, Visitor& v) {
  v.count("covered", s.covered);
  v.count("total", s.total);
  v.number("percent", s.percent);
}

template <class Visitor>
void report_fields(const PartialSummary& s, Visitor& v) {
  v.count("covered", s.covered);
  v.count("partial", s.partial);
  v.count("total", s.total);
  v.number("percent", s.percent);
}

template <class Visitor>
void report_fields(const ResponseKeywordSummary& s, Visitor& v) {
  v.count("reached", s.reached);
  v.count("violated", s.violated);
  v.count("total", s.total);
  v.number("percent", s.percent);
}

template <class Visitor>
void report_fields(const KeywordReport& k, Visitor& v) {
  v.text("schema_path", k.schema_path);
  v.text("state", keyword_state_name(k.state));
  if (k.valid) v.count("valid", *k.valid);
  if (k.invalid) v.count("invalid", *k.invalid);
  if (k.reason) v.text("reason", unsupported_reason_name(*k.reason));
}

template <class Visitor>
void report_fields(const ParameterReport& p, Visitor& v) {
  v.text("location", parameter_location_name(p.location));
  v.text(p.is_media_type() ? "media_type" : "name", p.identifier);
  v.count("hits", p.hits);
  v.object("coverage", p.coverage);
  if (!p.keywords.empty()) v.list("keywords", p.keywords);
}

template <class Visitor>
void report_fields(const BodyKeywordReport& k, Visitor& v) {
  v.text("schema_path", k.schema_path);
  v.text("state", body_keyword_state_name(k.state));
  v.count("valid", k.valid);
  v.count("invalid", k.invalid);
}

template <class Visitor>
void report_fields(const BodyReport& b, Visitor& v) {
  v.text("media_type", b.media_type);
  v.count("hits", b.hits);
  v.object("coverage", b.coverage);
  if (!b.keywords.empty()) v.list("keywords", b.keywords);
}

template <class Visitor>
void report_fields(const ResponseReport& r, Visitor& v) {
  v.text("status", r.status);
  v.count("hits", r.hits);
  if (r.avg_elapsed_ms) v.number("avg_elapsed_ms", *r.avg_elapsed_ms);
  if (!r.bodies.empty()) v.list("bodies", r.bodies);
}

template <class Visitor>
void report_fields(const OperationWarning& warning, Visitor& v) {
  if (const auto* shadowed = std::get_if<ShadowedWarning>(&warning)) {
    v.text("type", "shadowed");
    v.text("by", shadowed->by);
  } else if (const auto* untraced = std::get_if<UntracedSchemaWarning>(&warning)) {
    v.text("type", "untraced_schema");
    v.text("target", untraced->target);
    v.text("reason", untraced->reason);
  } else {
    v.text("type", "unroutable");
    v.text("reason", unroutable_reason_name(std::get<UnroutableWarning>(warning).reason));
  }
}

// The per-dimension summaries an operation's coverage and the report summary share.
template <class Summaries, class Visitor>
void dimension_fields(const Summaries& s, Visitor& v) {
  v.object("parameters", s.parameters);
  v.object("keywords", s.keywords);
  v.object("examples", s.examples);
  v.object("responses", s.responses);
  v.object("response_keywords", s.response_keywords);
}

template <class Visitor>
void report_fields(const OperationCoverage& c, Visitor& v) {
  dimension_fields(c, v);
}

template <class Visitor>
void report_fields(const OperationReport& op, Visitor& v) {
  v.text("method", op.method);
  v.text("path", op.path);
  if (op.operation_id) v.text("operation_id", *op.operation_id);
  v.count("hits", op.hits);
  if (!op.warnings.empty()) v.list("warnings", op.warnings);
  v.object("coverage", op.coverage);
  if (!op.parameters.empty()) v.list("parameters", op.parameters);
  if (!op.responses.empty()) v.list("responses", op.responses);
  if (!op.unexpected_responses.empty()) v.list("unexpected_responses", op.unexpected_responses);
  v.texts("errors", op.errors);
}

template <class Visitor>
void report_fields(const ReportSummary& s, Visitor& v) {
  v.object("operations", s.operations);
  dimension_fields(s, v);
}

// Every field of a whole report before "operations", which follows them.
template <class Visitor>
void report_head_fields(std::optional<std::string_view> schema_location,
                        std::string_view generated_at, const ReportSummary& summary, Visitor& v) {
  v.text("$schema", kReportSchemaUrl);
  v.text("version", kReportFormatVersion);
  v.text("palomint_version", kPalomintVersion);
  if (schema_location) v.text("schema_location", *schema_location);
  v.text("generated_at", generated_at);
  v.object("summary", summary);
}

template <class Visitor>
void report_fields(const LeftOutPathItem& item, Visitor& v) {
  v.text("path", item.path);
  v.text("ref", item.reference);
  v.text("reason", item.reason);
}

// Every field of a whole report after "operations"; none when nothing is left out.
template <class Visitor>
void report_tail_fields(const std::vector<LeftOutPathItem>& left_out, Visitor& v) {
  if (!left_out.empty()) v.list("left_out_path_items", left_out);
}

template <class Visitor>
void report_fields(const CoverageReport& report, Visitor& v) {
  report_head_fields(report.schema_location, report.generated_at, report.summary, v);
  v.list("operations", report.operations);
  report_tail_fields(report.left_out_path_items, v);
}

}  // namespace palomint::openapi
