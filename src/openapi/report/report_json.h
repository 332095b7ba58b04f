// The compact JSON report: the report model written as one JSON text without white space,
// keys in a fixed order, absent values and empty lists left out where the format says so.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "openapi/model/model.h"
#include "openapi/report/report_model.h"

namespace palomint::openapi {

// Receives a text piece by piece, in order.
using TextSink = std::function<void(std::string_view)>;

// Builds the report of `model` stamped with `now` and writes it.
std::string render_json_report(const CoverageModel& model, ReportTime now);
// The same text, handed to `sink` in pieces of about a megabyte as it is written.
void stream_json_report(const CoverageModel& model, ReportTime now, const TextSink& sink);

// Writes an already built report.
std::string write_json_report(const CoverageReport& report);

// A string literal: quotes, backslashes and control bytes escaped, everything else as is.
void write_json_string(std::string& out, std::string_view text);

// Shortest round-trip decimal forms: plain notation for decimal exponents from -5 to 15
// (double) or -6 to 12 (float), always with a fraction ("100.0"), exponent notation beyond
// ("1e+16"); "null" when the value is not finite.
void write_json_number(std::string& out, double value);
void write_json_number(std::string& out, float value);

}  // namespace palomint::openapi
