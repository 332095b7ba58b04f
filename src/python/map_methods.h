// The recording, transport, statistics and gap methods of CoverageMap, with the parameter
// lists the entry functions bind against.
#pragma once

#include <string_view>

#include "python/binding.h"

namespace palomint::python {

inline constexpr std::string_view kRecordPositional[] = {"request", "response", "timestamp"};
inline constexpr Signature kRecordSignature{"CoverageMap.record()", kRecordPositional, 2, {}};

inline constexpr std::string_view kRecordErrorPositional[] = {"method", "path", "message"};
inline constexpr Signature kRecordErrorSignature{
    "CoverageMap.record_error()", kRecordErrorPositional, 3, {}};

inline constexpr std::string_view kFathomlinePositional[] = {"method", "path", "interactions"};
inline constexpr Signature kFathomlineSignature{
    "CoverageMap.record_fathomline_interactions()", kFathomlinePositional, 3, {}};

inline constexpr KeywordParam kThresholdKeywords[] = {
    {"operations"}, {"parameters"}, {"keywords"},
    {"examples"},   {"responses"},  {"response_keywords"},
};
inline constexpr Signature kCheckThresholdsSignature{
    "CoverageMap.check_thresholds()", {}, 0, kThresholdKeywords};

Ref record(PyObject* self, const Bound& arguments);
Ref record_error(PyObject* self, const Bound& arguments);
Ref record_fathomline_interactions(PyObject* self, const Bound& arguments);

Ref drain_interactions(PyObject* self);
Ref drain_errors(PyObject* self);

Ref statistic(PyObject* self);
Ref check_thresholds(PyObject* self, const Bound& arguments);

Ref coverage_gaps(PyObject* self);
Ref uncovered_keywords(PyObject* self);

}  // namespace palomint::python
