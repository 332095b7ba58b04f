/*
 * Writes the coverage report as one compact JSON text, either from a built CoverageReport or
 * streamed straight from a CoverageModel. Both routes wrap the operations array with write_head
 * and write_tail and write every record through JsonWriter, the visitor of report_fields, whose
 * first_ flag decides where commas go. Numbers pass through write_float and write_shortest, which
 * re-lay fmt's shortest round-trip digits by per-type exponent thresholds. The streaming route
 * builds one operation report at a time and hands the buffer to the sink each time it passes a
 * mebibyte. render_json_report only gathers those pieces into one string.
 */
#include "openapi/report/report_json.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "http/methods.h"
#include "json/value.h"
#include "openapi/report/report_fields.h"

namespace palomint::openapi {
namespace {

// Lays out fmt's shortest digits by the report's own thresholds, which differ from fmt's.
void write_shortest(std::string& out, std::string_view shortest, int min_plain_exponent,
                    int max_plain_exponent) {
  // The sign is written at once and the rest is handled as a magnitude, so a negative value keeps
  // its minus in every layout below.
  if (!shortest.empty() && shortest.front() == '-') {
    out += '-';
    shortest.remove_prefix(1);
  }
  int exponent_part = 0;
  // For "1.5e-07" this reads an exponent part of -7 and leaves the mantissa "1.5".
  if (std::size_t e = shortest.find('e'); e != std::string_view::npos) {
    std::string_view exp_text = shortest.substr(e + 1);
    bool negative = !exp_text.empty() && exp_text.front() == '-';
    if (!exp_text.empty() && (exp_text.front() == '-' || exp_text.front() == '+')) {
      exp_text.remove_prefix(1);
    }
    for (char c : exp_text) exponent_part = exponent_part * 10 + (c - '0');
    if (negative) exponent_part = -exponent_part;
    shortest = shortest.substr(0, e);
  }
  std::string digits;
  // With no '.' in the text, the point sits after the last digit, as for an integer such as
  // "1500".
  int point = static_cast<int>(shortest.size());
  for (std::size_t i = 0; i < shortest.size(); ++i) {
    if (shortest[i] == '.') {
      point = static_cast<int>(i);
    } else {
      digits += shortest[i];
    }
  }
  const std::size_t first = digits.find_first_not_of('0');
  // A text with only zeros, such as "0", has no significant digit and is written "0.0".
  if (first == std::string::npos) {
    out += "0.0";
    return;
  }
  // This is the decimal exponent of the first significant digit. For "0.00123": point 1, first 3,
  // exponent part 0 give 1-1-3 = -3, that is 1.23e-3. For "1.5e-07": point 1, first 0 and exponent
  // part -7 give -7.
  const int exponent = point - 1 - static_cast<int>(first) + exponent_part;
  digits.erase(0, first);
  // After both erases, digits holds only the significant digits and is never empty, because a
  // non-zero digit was found above.
  digits.erase(digits.find_last_not_of('0') + 1);
  const int n = static_cast<int>(digits.size());

  // Exponent notation always writes the sign: digits "15" with exponent 16 become "1.5e+16", and
  // "1" with -7 becomes "1e-07" only as "1e-7".
  if (exponent < min_plain_exponent || exponent > max_plain_exponent) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    fmt::format_to(std::back_inserter(out), "{}", exponent < 0 ? -exponent : exponent);
  } else if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - n + 1), '0');
    out += ".0";
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

template <class Float>
void write_float(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  constexpr bool is_double = std::is_same_v<Float, double>;
  // Doubles stay plain for exponents -5 to 15 and floats for -6 to 12, as the header states.
  write_shortest(out, fmt::format("{}", value), is_double ? -5 : -6, is_double ? 15 : 12);
}

// Writes the report records as the visitor of report_fields.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  // separate adds the comma between elements of a list, so this form is used for list items and
  // for the report's outer object.
  void begin_object() {
    separate();
    out_ += '{';
    first_ = true;
  }
  // Clearing first_ makes the next sibling key or item get its comma.
  void end_object() {
    out_ += '}';
    first_ = false;
  }
  // One record as an element of the enclosing list.
  template <class Record>
  void item(const Record& record) {
    begin_object();
    report_fields(record, *this);
    end_object();
  }

  void text(std::string_view key, std::string_view value) {
    write_key(key);
    write_json_string(out_, value);
  }
  void count(std::string_view key, std::uint64_t value) {
    write_key(key);
    const fmt::format_int digits(value);
    out_.append(digits.data(), digits.size());
  }
  void number(std::string_view key, std::optional<double> value) {
    write_key(key);
    if (value) {
      write_json_number(out_, *value);
    } else {
      out_.append("null", 4);
    }
  }
  void number(std::string_view key, float value) {
    write_key(key);
    write_json_number(out_, value);
  }
  template <class Record>
  void object(std::string_view key, const Record& record) {
    write_key(key);
    out_ += '{';
    first_ = true;
    report_fields(record, *this);
    end_object();
  }
  template <class Record>
  void list(std::string_view key, const std::vector<Record>& records) {
    begin_array(key);
    for (const Record& record : records) item(record);
    end_array();
  }
  void texts(std::string_view key, const std::vector<std::string_view>& items) {
    begin_array(key);
    for (std::string_view value : items) {
      separate();
      write_json_string(out_, value);
    }
    end_array();
  }

 private:
  void begin_array(std::string_view key) {
    write_key(key);
    out_ += '[';
    first_ = true;
  }
  void end_array() {
    out_ += ']';
    first_ = false;
  }
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  // Keys are constants of the report and never need escaping.
  void write_key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);
    out_.append("\":", 2);
  }

  std::string& out_;
  // first_ is true right after an opening brace or bracket and false after any written element.
  bool first_ = true;  // no comma before the next element
};

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  json::write_json_string(text, out);
}

void write_json_number(std::string& out, double value) {
  write_float(out, value);
}
void write_json_number(std::string& out, float value) {
  write_float(out, value);
}

namespace {

// A rough size of the text, so that a large report is not copied while it grows.
std::size_t estimated_size(const CoverageReport& report) {
  std::size_t size = 1024;
  for (const OperationReport& op : report.operations) {
    size += 1024 + op.path.size();
    for (const ParameterReport& p : op.parameters) size += 160 + p.keywords.size() * 80;
    for (const ResponseReport& r : op.responses) {
      size += 64;
      for (const BodyReport& b : r.bodies) size += 160 + b.keywords.size() * 96;
    }
  }
  return size;
}

}  // namespace

namespace {

// The writer is new, so begin_object puts no comma before '{'. The "operations" key is written by
// hand so that the items can follow from another writer, with the array left open for them.
void write_head(std::string& out, const std::optional<std::string_view>& schema_location,
                std::string_view generated_at, const ReportSummary& s) {
  JsonWriter w(out);
  w.begin_object();
  report_head_fields(schema_location, generated_at, s, w);
  out += ",\"operations\":[";
}

// Closes "operations" and the report.
void write_tail(std::string& out, const std::vector<LeftOutPathItem>& left_out) {
  // The tail writer starts with first_ true, so the comma before "left_out_path_items" has to be
  // added here by hand.
  out += ']';
  if (!left_out.empty()) {
    out += ',';
    JsonWriter w(out);
    report_tail_fields(left_out, w);
  }
  out += '}';
}

// The same rough size from the model: listed keywords are at most the map entries.
std::size_t estimated_size(const CoverageModel& model) {
  std::size_t size = 1024;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, op] : path.entry.operations()) {
      size += 1024 + path.key.size();
      for (const Parameter& p : op.parameters) size += 160 + p.keywords.size() * 80;
      size += op.responses.declared.size() * 256;
    }
  }
  return size;
}

}  // namespace

std::string write_json_report(const CoverageReport& report) {
  std::string out;
  out.reserve(estimated_size(report));
  write_head(out, report.schema_location, report.generated_at, report.summary);
  // A fresh writer starts with first_ true, so the first operation gets no comma and each later
  // item gets one from separate.
  JsonWriter w(out);
  for (const OperationReport& op : report.operations) w.item(op);
  write_tail(out, report.left_out_path_items);
  return out;
}

// The summary comes first, so a counting pass over the model gives it; then each operation
// is written as soon as it is built and handed on in pieces, so the whole text is never held.
void stream_json_report(const CoverageModel& model, ReportTime now, const TextSink& sink) {
  // The summary comes before the operations in the text, so it is totalled in its own pass over
  // every operation before anything is written.
  ReportSummary summary;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      add_to_summary(summary, operation.hits, count_operation_coverage(operation));
    }
  }
  add_left_out_path_items(summary, model);
  finish_summary(summary);
  std::optional<std::string_view> location;
  if (model.location) location = *model.location;

  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string out;
  // The size check runs only after a whole operation is written, so a piece can overrun kPiece by
  // one operation. The extra quarter of capacity absorbs that.
  out.reserve(kPiece + kPiece / 4);
  write_head(out, location, format_generated_at(now), summary);
  // w holds a reference to out and keeps its first_ flag across out.clear(), so commas stay
  // correct from one piece to the next.
  JsonWriter w(out);
  for (const RegisteredPath& path : model.paths) {
    // The unroutable reason depends only on the path, so it is looked up once and shared by each
    // of the path's methods.
    const std::optional<UnroutableReason> reason = unroutable_reason_of(model, path.key);
    for (const auto& [method, operation] : path.entry.operations()) {
      w.item(build_operation_report(http::method_name(method), path.key, operation, reason));
      if (out.size() >= kPiece) {
        sink(out);
        out.clear();
      }
    }
  }
  write_tail(out, model.left_out_path_items);
  // The last sink call always happens, because the tail is never empty.
  sink(out);
}

std::string render_json_report(const CoverageModel& model, ReportTime now) {
  std::string text;
  text.reserve(estimated_size(model));
  stream_json_report(model, now, [&text](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace palomint::openapi
