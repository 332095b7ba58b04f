/*
 * Turns the arguments of the coverage map's three recording methods into interactions or errors
 * and passes them to the recording core. Record reads one request object and an optional response
 * through the shared readers. RecordError takes three str arguments. RecordFathomlineInteractions
 * reads every item of a list, each with request, response and timestamp attributes, then records
 * them as one batch and returns one (text, outcome name) pair per outcome. In each method every
 * Python argument and attribute is read before map.take(), and the map is held only around the
 * call into the recording core.
 */
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "openapi/recording/coverage_state.h"
#include "openapi/recording/fathomline.h"
#include "openapi/recording/operation_errors.h"
#include "python/coverage_map.h"
#include "python/map_methods.h"
#include "python/readers.h"
#include "python/values.h"

namespace palomint::python {

namespace {

// Wraps the pending error of one item. Only Exception subclasses are wrapped: an interrupt
// or exit raised inside a property must still stop the program.
[[noreturn]] void raise_item_error(std::size_t index) {
  // PyErr_ExceptionMatches tests the pending error, so a KeyboardInterrupt or SystemExit leaves
  // this function still pending and unwrapped.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PythonError{};
  Ref error = take_pending_exception();
  std::string text;
  // str() of the exception can raise in turn; that second error is dropped and a fixed placeholder
  // text stands in for the message.
  if (PyObject* str = PyObject_Str(error.get())) {
    Ref owned = Ref::steal(str);
    text = lenient_utf8(str);
  } else {
    PyErr_Clear();
    text = "<exception str() failed>";
  }
  // For example, an item at index 3 whose request has no url gives "Error parsing interaction at
  // index 3: AttributeError: " followed by that error's message.
  raise(PyExc_ValueError, fmt::format("Error parsing interaction at index {}: {}: {}", index,
                                      type_name(error.get()), text));
}

openapi::Interaction read_fathomline_item(PyObject* item, http::HttpMethod method) {
  // Any failure in this function reaches the loop in RecordFathomlineInteractions as a
  // PythonError, which wraps it with the item's index.
  Ref request = Ref::steal(PyObject_GetAttrString(item, "request"));
  Ref url = Ref::steal(PyObject_GetAttrString(request.get(), "url"));
  // Stricter than record(): the url must be exactly a str, so a str subclass is refused here, and
  // no plugin hint is given.
  if (!PyUnicode_CheckExact(url.get())) raise_type_mismatch(url.get(), "str");
  // Lone surrogates in the url become U+FFFD instead of failing the item.
  std::string url_text = lenient_utf8(url.get());
  std::optional<std::string> body = get_body_attr(request.get());
  http::HeaderMap headers = read_headers_mapping(request.get());
  openapi::Interaction interaction = build_interaction(method, url_text, std::move(body),
                                                       std::move(headers), "Invalid request URL: ");
  Ref response = Ref::steal(PyObject_GetAttrString(item, "response"));
  // A None response leaves interaction.response unset, so only the request part is recorded.
  if (response.get() != Py_None) interaction.response = read_response_object(response.get());
  Ref timestamp = Ref::steal(PyObject_GetAttrString(item, "timestamp"));
  // The timestamp attribute is required here, with no fallback to the wall clock as record() has.
  interaction.timestamp = timestamp_from_object(timestamp.get());
  return interaction;
}

// Type-checks a str argument under its parameter name.
void expect_str(PyObject* argument, std::string_view name) {
  // PyUnicode_Check also accepts str subclasses; the error names the parameter so the caller sees
  // which argument was wrong.
  if (!PyUnicode_Check(argument)) raise_argument_error(name, type_mismatch_text(argument, "str"));
}

}  // namespace

Ref members::Record::body(Deferred<CoverageMapObject> map, Arguments<params> args) {
  PyObject* request = args["request"];
  PyObject* response = args["response"];
  PyObject* timestamp = args["timestamp"];

  Ref method_object = Ref::steal(PyObject_GetAttrString(request, "method"));
  // An unknown method name raises ValueError before the URL, headers or body are read.
  const http::HttpMethod method = method_from_text(str_argument(method_object.get()));
  Ref url = Ref::steal(PyObject_GetAttrString(request, "url"));
  // A non-str url on an httpx.Request gets a TypeError that names the httpx plugin; any other url
  // goes through str_argument.
  std::string_view url_text = request_url_text(request, url.get());
  http::HeaderMap headers = read_headers_mapping(request);
  std::optional<std::string> body = get_body_attr(request);
  openapi::Interaction interaction =
      build_interaction(method, url_text, std::move(body), std::move(headers), "Invalid URL: ");
  if (response != Py_None) interaction.response = read_response_object(response);
  // A timestamp that is not given falls back to the current wall-clock time.
  interaction.timestamp =
      given(timestamp) ? timestamp_from_object(timestamp) : unix_timestamp_now();

  // The map is taken only after every read from the request and response objects has succeeded, so
  // a failing attribute leaves the map untouched.
  const Held<CoverageMapObject> held = map.take();
  with_stack_room([&] {
    openapi::record_interaction(CoverageMapObject::settled(*held), std::move(interaction));
  });
  return Ref::borrow(Py_None);
}

Ref members::RecordError::body(Deferred<CoverageMapObject> map, Arguments<params> args) {
  expect_str(args["method"], "method");
  expect_str(args["path"], "path");
  expect_str(args["message"], "message");
  // The three types are checked first, so a non-str path is reported even when the method name is
  // also invalid.
  const http::HttpMethod method = method_from_text(lenient_utf8(args["method"]));
  std::string path = lenient_utf8(args["path"]);
  std::string message = lenient_utf8(args["message"]);
  const Held<CoverageMapObject> held = map.take();
  with_stack_room([&] {
    openapi::record_error_impl(CoverageMapObject::settled(*held), method, path, std::move(message));
  });
  return Ref::borrow(Py_None);
}

Ref members::RecordFathomlineInteractions::body(Deferred<CoverageMapObject> map,
                                                Arguments<params> args) {
  PyObject* list = args["interactions"];
  expect_str(args["method"], "method");
  expect_str(args["path"], "path");
  // The method name is validated only after both str checks and this list check have passed.
  if (!PyList_Check(list)) raise_argument_error("interactions", type_mismatch_text(list, "list"));
  const http::HttpMethod method = method_from_text(lenient_utf8(args["method"]));
  std::string path = lenient_utf8(args["path"]);

  // Other threads may change the list meanwhile: items appended later are not read, and a
  // shrinking list ends the walk early.
  const Py_ssize_t starting_length = PyList_GET_SIZE(list);
  std::vector<openapi::Interaction> interactions;
  interactions.reserve(static_cast<std::size_t>(starting_length));
  // The bound is checked again on each pass under the list's lock, taking the smaller of the
  // current and starting lengths.
  for (Py_ssize_t i = 0;; ++i) {
    Ref item;
    {
      CriticalSection section(list);
      if (i >= std::min(PyList_GET_SIZE(list), starting_length)) break;
      // The item is put in a Ref before the lock is dropped, so it remains usable while it is read
      // with the list unlocked.
      item = Ref::borrow(PyList_GET_ITEM(list, i));
    }
    try {
      interactions.push_back(read_fathomline_item(item.get(), method));
    } catch (const PythonError&) {
      // Wraps the failure with this item's index; for example, item 2 with a float url reports
      // index 2, and nothing from the batch is recorded.
      raise_item_error(static_cast<std::size_t>(i));
    }
  }

  // The lambda's scope ends the hold on the map before any Python objects are built for the
  // result.
  std::vector<openapi::KeywordOutcome> outcomes = [&] {
    const Held<CoverageMapObject> held = map.take();
    return with_stack_room([&] {
      return openapi::record_fathomline_batch(CoverageMapObject::settled(*held), method, path,
                                              interactions);
    });
  }();
  // Builds one (text, outcome name) tuple per outcome, in the order record_fathomline_batch
  // returned them.
  Ref result = Ref::steal(PyList_New(0));
  for (const openapi::KeywordOutcome& outcome : outcomes) {
    Ref key = text_object(outcome.text);
    Ref word = text_object(openapi::outcome_name(outcome.outcome));
    append_item(result.get(), Ref::steal(PyTuple_Pack(2, key.get(), word.get())));
  }
  return result;
}

}  // namespace palomint::python
