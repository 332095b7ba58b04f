/*
 * Implements the coverage map's report methods. Each converts its Python arguments, reads the
 * model from the replayed map, builds the report, and calls map.release() before it creates Python
 * values or writes a file. ReportValues walks report_fields records into PlainValues for the
 * dict-shaped reports. The option helpers convert arguments through convert_argument under the
 * parameter's name. write_report_file writes with the interpreter detached, checks signals while
 * it waits, and raises OSError naming the failed step. JSON files are collected in pieces, and the
 * other formats are written as one text.
 */
#include "python/report_methods.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "json/file.h"
#include "openapi/model/dimensions.h"
#include "openapi/model/parameter.h"
#include "openapi/recording/coverage_state.h"
#include "openapi/report/html_page.h"
#include "openapi/report/report_fields.h"
#include "openapi/report/report_json.h"
#include "openapi/report/report_markdown.h"
#include "openapi/report/report_model.h"
#include "openapi/report/report_text.h"
#include "openapi/routing/router.h"
#include "openapi/schema/keyword_map.h"
#include "python/coverage_map.h"
#include "python/plain_values.h"
#include "python/readers.h"
#include "python/values.h"

namespace palomint::python {

namespace {

using namespace openapi;

// ---- report model to Python values

// Writes one record's report_fields as a dict; nested records become dicts and lists of
// dicts. The texts are copied, so the values outlive the hold on the map.
class ReportValues {
 public:
  // The visitor passed to report_fields: each record calls back one of these methods per field,
  // and a nullptr key marks an entry of a list or the outermost value.
  explicit ReportValues(PlainValues& out) noexcept : out_(out) {}

  void text(const char* key, std::string_view value) { out_.text(key, value); }
  void count(const char* key, std::uint64_t value) { out_.count(key, value); }
  void number(const char* key, std::optional<double> value) {
    // An absent optional number becomes None under its key instead of being left out.
    if (value) {
      out_.number(key, *value);
    } else {
      out_.none(key);
    }
  }
  // Widened exactly from single precision; a non-finite value passes as it is.
  void number(const char* key, float value) { out_.number(key, static_cast<double>(value)); }
  template <class Record>
  void object(const char* key, const Record& record) {
    // Nested records recurse through report_fields with this same visitor, so any depth of records
    // becomes nested dicts.
    out_.begin_dict(key);
    report_fields(record, *this);
    out_.end();
  }
  template <class Record>
  void list(const char* key, const std::vector<Record>& records) {
    out_.begin_list(key);
    for (const Record& record : records) object(nullptr, record);
    out_.end();
  }
  void texts(const char* key, const std::vector<std::string_view>& items) {
    out_.begin_list(key);
    for (std::string_view item : items) out_.text(nullptr, item);
    out_.end();
  }

 private:
  PlainValues& out_;
};

template <class Record>
void write_record(PlainValues& out, const Record& record) {
  // The outermost record becomes a dict with no key, the single value that to_python later
  // returns.
  ReportValues(out).object(nullptr, record);
}

// ---- option conversion

bool bool_option(std::string_view name, PyObject* argument, bool fallback) {
  // A null argument means the parameter was not passed. None is not a bool, so it reaches the type
  // check and is refused.
  if (argument == nullptr) return fallback;
  return convert_argument(name, [argument] {
    // A numpy boolean scalar is accepted next to bool, while an int such as 1 is refused.
    if (!PyBool_Check(argument) && !is_numpy_bool(argument)) {
      raise_type_mismatch(argument, "bool");
    }
    return check(PyObject_IsTrue(argument)) == 1;
  });
}

std::optional<std::string> text_option(std::string_view name, PyObject* argument) {
  return convert_argument(name, [argument]() -> std::optional<std::string> {
    // A str argument is copied into the option; otherwise the option is whatever
    // optional_str_argument leaves empty.
    if (auto text = optional_str_argument(argument)) return std::string(*text);
    return std::nullopt;
  });
}

// The report file's name: absent or None for the default, else a str or an os.PathLike.
std::optional<std::string> path_option(std::string_view name, PyObject* argument) {
  return convert_argument(name, [argument]() -> std::optional<std::string> {
    if (!given(argument)) return std::nullopt;
    // fs_path_text gives no text for anything that is neither a str nor an os.PathLike, which then
    // raises the TypeError below.
    if (auto text = fs_path_text(argument)) return text;
    raise(PyExc_TypeError, fmt::format("'{}' object is not an instance of 'str' or 'os.PathLike'",
                                       type_name(argument)));
  });
}

std::optional<std::vector<std::string>> text_list_option(std::string_view name,
                                                         PyObject* argument) {
  if (!given(argument)) return std::nullopt;
  return convert_argument(name, [argument] {
    // A text is itself a sequence of texts; taking it as one would split "parameters" into
    // letters.
    if (PyUnicode_Check(argument)) {
      raise(PyExc_TypeError,
            fmt::format("'{}' object is not accepted as a sequence of 'str'", type_name(argument)));
    }
    // Every item must be a str; for example, ["keywords", 3] fails at the second item with the
    // parameter's name.
    if (!PySequence_Check(argument)) raise_type_mismatch(argument, "Sequence");
    const Py_ssize_t size = PySequence_Size(argument);
    // A negative size means len() raised, and that error is passed on.
    if (size < 0) throw PythonError{};
    std::vector<std::string> items;
    for (Py_ssize_t i = 0; i < size; ++i) {
      Ref item = Ref::steal(PySequence_GetItem(argument, i));
      items.emplace_back(str_argument(item.get()));
    }
    return items;
  });
}

// The report format's text; "html" when the argument is absent.
std::string format_option(PyObject* argument) {
  // Only an absent argument defaults; a value that is passed, None included, goes through
  // str_argument.
  if (argument == nullptr) return "html";
  return std::string(convert_argument("format", [argument] { return str_argument(argument); }));
}

double threshold_option(std::string_view name, PyObject* argument) {
  // The default threshold is 1.0 when the argument is not given.
  if (!given(argument)) return 1.0;
  return convert_argument(name, [argument] { return float_from_object(argument); });
}

// Terminals are far narrower; a width beyond this only pads the Operation column with
// blanks, and a width near 2^64 must not make the table allocate it.
constexpr std::uint64_t kMaxTextWidth = 4096;

std::uint64_t width_option(std::string_view name, PyObject* argument) {
  // PyNumber_Index accepts ints and objects with __index__, so a float such as 80.0 is refused
  // with a TypeError.
  Ref index = convert_argument(name, [argument] { return Ref::steal(PyNumber_Index(argument)); });
  // Negative or beyond 64 bits: the interpreter's OverflowError, unchanged.
  const unsigned long long width = PyLong_AsUnsignedLongLong(index.get());
  if (width == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PythonError{};
  // A width below the minimum is a ValueError that names both the minimum and the width given.
  if (width < openapi::kTextReportMinWidth) {
    raise(PyExc_ValueError,
          fmt::format(
              "{} must be at least {} (narrower tables may come out wider than asked), got {}",
              name, openapi::kTextReportMinWidth, width));
  }
  // For example, a width of 100000 becomes 4096, while a width between the minimum and 4096 is
  // kept as given.
  return std::min<std::uint64_t>(width, kMaxTextWidth);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // std::ranges::equal also compares lengths, so "key" never matches "keywords"; only ASCII
  // letters fold, and other bytes must be equal.
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// A double-quoted literal with quotes, backslashes and control characters escaped.
std::string quoted_item(std::string_view item) {
  std::string out = "\"";
  for (std::size_t i = 0; i < item.size(); ++i) {
    const auto byte = static_cast<unsigned char>(item[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xC2 && i + 1 < item.size() &&
               static_cast<unsigned char>(item[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(item[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(item[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

CoverageDimensions parse_markdown_columns(const std::optional<std::vector<std::string>>& items) {
  static constexpr std::pair<std::string_view, std::uint8_t> kColumns[] = {
      {"parameters", CoverageDimensions::kParameters},
      {"keywords", CoverageDimensions::kKeywords},
      {"responses", CoverageDimensions::kResponses},
      {"examples", CoverageDimensions::kExamples},
  };
  // The list of valid names is built before the checks, so every error message can include it.
  const std::string valid = CoverageDimensions{CoverageDimensions::kAll}.text();
  // When the option is not given, all four columns are used; a list that is given but empty is an
  // error.
  if (!items) return CoverageDimensions{CoverageDimensions::kAll};
  if (items->empty()) {
    raise(PyExc_ValueError, fmt::format("columns must not be empty. Valid columns: {}", valid));
  }
  CoverageDimensions dimensions;
  for (const std::string& item : *items) {
    const auto* match = std::ranges::find_if(kColumns, [&item](const auto& column) {
      return ascii_equal_ignoring_case(item, column.first);
    });
    if (match == std::end(kColumns)) {
      raise(PyExc_ValueError,
            fmt::format("unknown column: {}. Valid columns: {}", quoted_item(item), valid));
    }
    // Names match in any ASCII case, and a repeat only ORs the same bit again; for example,
    // ["Keywords", "responses"] sets kKeywords | kResponses.
    dimensions.bits |= match->second;
  }
  return dimensions;
}

bool parse_show_missing(const std::optional<std::vector<std::string>>& items) {
  // When show_missing is not given or is empty the result is false; otherwise every item must be
  // "parameter" in some ASCII case.
  if (!items || items->empty()) return false;
  for (const std::string& item : *items) {
    if (!ascii_equal_ignoring_case(item, "parameter")) {
      raise(PyExc_ValueError,
            fmt::format("Invalid report item: {}. Possible values: parameter", item));
    }
  }
  return true;
}

// ---- formats and files

enum class ReportFormat { html, json, markdown };

ReportFormat parse_format(std::string_view text) {
  // The match is case-sensitive, so "HTML" is refused.
  if (text == "html") return ReportFormat::html;
  if (text == "json") return ReportFormat::json;
  if (text == "markdown") return ReportFormat::markdown;
  raise(PyExc_ValueError,
        fmt::format("Invalid format: '{}'. Supported formats: html, json, markdown", text));
}

std::string_view default_file_name(ReportFormat format) {
  switch (format) {
    case ReportFormat::html:
      return "coverage.html";
    case ReportFormat::json:
      return "coverage.json";
    // Markdown is the only case left, since parse_format yields just three formats.
    default:
      return "coverage.md";
  }
}

std::string_view failed_step_text(json::WriteFileError::Step step) {
  switch (step) {
    case json::WriteFileError::Step::Create:
      return "create";
    case json::WriteFileError::Step::Write:
      return "write to";
    case json::WriteFileError::Step::Flush:
      break;
  }
  // The Flush case leaves the switch and reaches this return.
  return "flush data to";
}

// Python's own buffered output to a standard stream goes out first, so that a report
// written to an open descriptor follows what the program printed before it.
// A stream that cannot be flushed leaves the report to meet the same fault, which the save
// then reports; an interrupt still goes through.
void flush_standard_stream(const char* name) {
  PyObject* stream = PySys_GetObject(name);  // borrowed; none when there is no such stream
  if (stream == nullptr || stream == Py_None) return;
  // A flush that raises an Exception is dropped, while an interrupt raised by flush is rethrown.
  if (PyObject* result = PyObject_CallMethod(stream, "flush", nullptr)) {
    Py_DECREF(result);
  } else if (PyErr_ExceptionMatches(PyExc_Exception)) {
    PyErr_Clear();
  } else {
    throw PythonError{};
  }
}

// Written with the interpreter released, as the map is: a FIFO's open waits for its reader,
// which may be another thread of this process. The signal handlers run before anything may
// wait and every few tens of milliseconds while it does, so a Ctrl-C that came while the
// report was made, or that the kernel gave to another thread, still ends the write with its
// KeyboardInterrupt. Errors name `path` as passed, not the file a link led to.
void write_report_file(std::string_view path, const json::ContentProducer& produce) {
  // Both: a shell's `2>&1` or a duplicated descriptor shares the file with either.
  if (json::descriptor_named_by(path)) {
    flush_standard_stream("stdout");
    flush_standard_stream("stderr");
  }
  std::expected<void, json::WriteFileError> written;
  {
    // The interpreter is released only within this scope; check_signals is called by the writer so
    // it can stop early.
    Detached detached;
    written =
        json::write_whole_file(path, produce, [&detached] { return detached.check_signals(); });
  }
  // An exception set by a signal handler during the write is raised ahead of the write's own
  // result.
  if (PyErr_Occurred()) throw PythonError{};
  if (written) return;
  // For example, a failed open gives "Failed to create file out/report.html: " followed by the
  // writer's text.
  raise(PyExc_OSError,
        fmt::format("Failed to {} file {}: {}", failed_step_text(written.error().step), path,
                    written.error().text));
}

struct MarkdownArguments {
  std::optional<std::string> report_url;
  double weak_threshold = 1.0;
  bool is_pull_request = false;
  std::optional<std::string> sub_text;
  std::optional<std::vector<std::string>> columns;
};

// The five Markdown options, converted in order; the two Markdown members share their names.
template <class Args>
MarkdownArguments markdown_arguments(const Args& args) {
  // The options are converted in this order, so the first bad one among them is the one reported.
  MarkdownArguments result;
  result.report_url = text_option("report_url", args["report_url"]);
  result.weak_threshold = threshold_option("weak_threshold", args["weak_threshold"]);
  result.is_pull_request = bool_option("is_pull_request", args["is_pull_request"], false);
  result.sub_text = text_option("sub_text", args["sub_text"]);
  result.columns = text_list_option("columns", args["columns"]);
  return result;
}

MarkdownReportOptions markdown_options(MarkdownArguments arguments) {
  MarkdownReportOptions options;
  // The column names are checked here, only after all five options have converted.
  options.columns = parse_markdown_columns(arguments.columns);
  options.report_url = std::move(arguments.report_url);
  options.sub_text = std::move(arguments.sub_text);
  options.weak_threshold = arguments.weak_threshold;
  options.is_pull_request = arguments.is_pull_request;
  return options;
}

void write_report_file(std::string_view path, std::string_view text) {
  write_report_file(path, [text](const json::ContentSink& sink) { sink(text); });
}

// The JSON report in the pieces it is produced in, so that a large one is never copied into
// one text: it is taken while the map is held and written once the map is released.
std::vector<std::string> json_report_pieces(const CoverageState& state) {
  std::vector<std::string> pieces;
  // The report time is taken when the pieces are collected, which happens while the map is still
  // read.
  stream_json_report(state.model, report_time_now(),
                     [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

void write_report_file(std::string_view path, const std::vector<std::string>& pieces) {
  write_report_file(path, [&pieces](const json::ContentSink& sink) {
    for (const std::string& piece : pieces) sink(piece);
  });
}

std::string render(const CoverageState& state, ReportFormat format,
                   std::optional<std::string> title = std::nullopt) {
  return with_stack_room([&]() -> std::string {
    // The title is used only for HTML; JSON ignores it, and Markdown is rendered with default
    // options.
    if (format == ReportFormat::html) return render_html_report(state.model, {std::move(title)});
    if (format == ReportFormat::json) return render_json_report(state.model, report_time_now());
    return render_markdown_report(state.model.paths, MarkdownReportOptions{},
                                  state.model.left_out_path_items);
  });
}

std::string render_markdown(Replayed<CoverageMapObject>& map,
                            const MarkdownReportOptions& options) {
  return with_stack_room([&] {
    const CoverageModel& model = map.read().model;
    return render_markdown_report(model.paths, options, model.left_out_path_items);
  });
}

}  // namespace

Ref members::BuildJsonReport::body(Replayed<CoverageMapObject> map) {
  PlainValues values;
  // The whole report is written into plain values while the model is read, so to_python runs after
  // the map is released.
  with_stack_room(
      [&] { write_record(values, build_coverage_report(map.read().model, report_time_now())); });
  map.release();
  return values.to_python();
}

Ref members::OperationReports::body(Replayed<CoverageMapObject> map) {
  PlainValues values;
  values.begin_list();
  with_stack_room([&] {
    openapi::OperationReports cursor(map.read().model);
    while (auto report = cursor.next()) write_record(values, *report);
  });
  values.end();
  map.release();
  return values.to_python();
}

Ref members::OperationReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  PyObject* method_argument = args["method"];
  PyObject* path_argument = args["path"];
  // The method and path are both converted before the method name is checked, so a non-str path is
  // reported ahead of an unknown method.
  const std::string_view method =
      convert_argument("method", [method_argument] { return str_argument(method_argument); });
  const std::string_view path =
      convert_argument("path", [path_argument] { return str_argument(path_argument); });

  // An unknown method is a caller's mistake, refused as record_error refuses it.
  const http::HttpMethod code = method_from_text(method);
  const CoverageModel& model = map.read().model;
  const auto index = model.paths.index_of(path);
  // An unknown path, or a path without this method, gives None instead of an error.
  if (!index) return Ref::borrow(Py_None);
  const Operation* operation = model.paths.entry_at(*index).method_slot(code);
  if (operation == nullptr) return Ref::borrow(Py_None);
  PlainValues values;
  with_stack_room([&] {
    write_record(values, build_operation_report(method, path, *operation,
                                                unroutable_reason_of(model, path)));
  });
  map.release();
  return values.to_python();
}

// An unknown format is refused after the buffer is replayed.
Ref members::GenerateReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  // The format and title are converted before the map is read.
  const std::string format_text = format_option(args["format"]);
  std::optional<std::string> title = text_option("title", args["title"]);
  const CoverageState& state = map.read();
  const std::string text = render(state, parse_format(format_text), std::move(title));
  map.release();
  return text_object(text);
}

Ref members::SaveReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  const std::optional<std::string> output_file = path_option("output_file", args["output_file"]);
  const std::string format_text = format_option(args["format"]);
  std::optional<std::string> title = text_option("title", args["title"]);
  const CoverageState& state = map.read();
  const ReportFormat format = parse_format(format_text);
  const std::string_view path =
      output_file ? std::string_view(*output_file) : default_file_name(format);
  // JSON is written from the pieces so that a large report is never joined into one text; the
  // other formats render one text.
  if (format == ReportFormat::json) {
    const std::vector<std::string> pieces =
        with_stack_room([&state] { return json_report_pieces(state); });
    map.release();
    write_report_file(path, pieces);
  } else {
    const std::string text = render(state, format, std::move(title));
    // The map is released before the write, which may wait on a FIFO's reader.
    map.release();
    write_report_file(path, text);
  }
  return Ref::borrow(Py_None);
}

Ref members::GenerateHtmlReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  std::optional<std::string> title = text_option("title", args["title"]);
  const std::string text = render(map.read(), ReportFormat::html, std::move(title));
  map.release();
  return text_object(text);
}

Ref members::SaveHtmlReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  const std::optional<std::string> output_file = path_option("output_file", args["output_file"]);
  std::optional<std::string> title = text_option("title", args["title"]);
  // The HTML is rendered while the map is read, and the file is written only after the release.
  const std::string text = render(map.read(), ReportFormat::html, std::move(title));
  map.release();
  write_report_file(
      output_file ? std::string_view(*output_file) : default_file_name(ReportFormat::html), text);
  return Ref::borrow(Py_None);
}

Ref members::GenerateJsonReport::body(Replayed<CoverageMapObject> map) {
  const std::string text = render(map.read(), ReportFormat::json);
  map.release();
  return text_object(text);
}

Ref members::SaveJsonReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  const std::optional<std::string> output_file = path_option("output_file", args["output_file"]);
  // As in SaveReport, the pieces are collected under the map and written after it is released.
  const std::vector<std::string> pieces =
      with_stack_room([&map] { return json_report_pieces(map.read()); });
  map.release();
  write_report_file(
      output_file ? std::string_view(*output_file) : default_file_name(ReportFormat::json), pieces);
  return Ref::borrow(Py_None);
}

Ref members::GenerateMarkdownReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  // The Markdown options are converted and the column names checked before the model is read.
  const MarkdownReportOptions options = markdown_options(markdown_arguments(args));
  const std::string text = render_markdown(map, options);
  map.release();
  return text_object(text);
}

Ref members::SaveMarkdownReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  const std::optional<std::string> output_file = path_option("output_file", args["output_file"]);
  const MarkdownReportOptions options = markdown_options(markdown_arguments(args));
  const std::string text = render_markdown(map, options);
  map.release();
  write_report_file(
      output_file ? std::string_view(*output_file) : default_file_name(ReportFormat::markdown),
      text);
  return Ref::borrow(Py_None);
}

Ref members::GenerateTextReport::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  TextReportOptions options;
  // The options are converted in this order, so an invalid width is reported before a bad flag or
  // show_missing value.
  options.width = width_option("width", args["width"]);
  options.colored = bool_option("colored", args["colored"], true);
  options.skip_covered = bool_option("skip_covered", args["skip_covered"], false);
  options.skip_empty = bool_option("skip_empty", args["skip_empty"], false);
  // A show_missing that is not given or is empty leaves missing parameters hidden.
  options.show_missing = parse_show_missing(text_list_option("show_missing", args["show_missing"]));
  const std::string text =
      with_stack_room([&] { return render_text_report(map.read().model, options); });
  map.release();
  return text_object(text);
}

}  // namespace palomint::python
