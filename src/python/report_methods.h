// The report methods of CoverageMap: the report model as Python values, and report texts
// returned or written to files, with the parameter lists the entry functions bind against.
#pragma once

#include <string_view>

#include "python/binding.h"

namespace palomint::python {

inline constexpr std::string_view kOperationReportPositional[] = {"method", "path"};
inline constexpr Signature kOperationReportSignature{
    "CoverageMap.operation_report()", kOperationReportPositional, 2, {}};

inline constexpr KeywordParam kGenerateReportKeywords[] = {{"format"}, {"title"}};
inline constexpr Signature kGenerateReportSignature{
    "CoverageMap.generate_report()", {}, 0, kGenerateReportKeywords};

inline constexpr KeywordParam kSaveReportKeywords[] = {{"output_file"}, {"format"}, {"title"}};
inline constexpr Signature kSaveReportSignature{
    "CoverageMap.save_report()", {}, 0, kSaveReportKeywords};

inline constexpr KeywordParam kSaveJsonReportKeywords[] = {{"output_file"}};
inline constexpr Signature kSaveJsonReportSignature{
    "CoverageMap.save_json_report()", {}, 0, kSaveJsonReportKeywords};

inline constexpr KeywordParam kGenerateMarkdownKeywords[] = {
    {"report_url"}, {"weak_threshold"}, {"is_pull_request"}, {"sub_text"}, {"columns"},
};
inline constexpr Signature kGenerateMarkdownSignature{
    "CoverageMap.generate_markdown_report()", {}, 0, kGenerateMarkdownKeywords};

inline constexpr KeywordParam kSaveMarkdownKeywords[] = {
    {"output_file"},     {"report_url"}, {"weak_threshold"},
    {"is_pull_request"}, {"sub_text"},   {"columns"},
};
inline constexpr Signature kSaveMarkdownSignature{
    "CoverageMap.save_markdown_report()", {}, 0, kSaveMarkdownKeywords};

inline constexpr KeywordParam kGenerateTextKeywords[] = {
    {"width", true}, {"colored"}, {"skip_covered"}, {"skip_empty"}, {"show_missing"},
};
inline constexpr Signature kGenerateTextSignature{
    "CoverageMap.generate_text_report()", {}, 0, kGenerateTextKeywords};

Ref build_json_report(PyObject* self);
Ref operation_report(PyObject* self, const Bound& arguments);
Ref operation_reports(PyObject* self);

Ref generate_report(PyObject* self, const Bound& arguments);
Ref save_report(PyObject* self, const Bound& arguments);
Ref generate_json_report(PyObject* self);
Ref save_json_report(PyObject* self, const Bound& arguments);
Ref generate_markdown_report(PyObject* self, const Bound& arguments);
Ref save_markdown_report(PyObject* self, const Bound& arguments);
Ref generate_text_report(PyObject* self, const Bound& arguments);

}  // namespace palomint::python
