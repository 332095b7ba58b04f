// Conversion of the request and response objects of requests, httpx, the werkzeug test
// client and the Django test client into one Interaction, handed to a map's recorder.
//
// Every conversion reads all Python objects first and only then takes the map, to hand it
// the exchange: no Python code runs while the map is held, so threads recording into one map
// through tracked clients never meet each other on an interpreter with a GIL.
// Errors throw PythonError with the Python exception set; the map is then left untouched.
#pragma once

#include "python/binding.h"
#include "python/coverage_map.h"
#include "python/readers.h"

namespace palomint::python {

// Takes the map exclusively to hand it the exchange, whose URL is still the text `url`: a
// buffering map buffers it, any other keeps it pending and records its pending exchanges
// once they fill a batch. A URL that does not parse is the ValueError "Invalid URL: ...",
// raised before the map is taken; a map held by another thread is an internal error
// beginning "Already borrowed". Nothing is kept then.
// Parts held as Python objects are converted when the exchange is recorded.
void hand_over(CoverageMapObject& map, std::string&& url, openapi::Interaction&& interaction,
               HeldParts&& held = HeldParts());

// `response` and `timestamp` may be null (no response; the current time). Without
// `read_body` the response is recorded without its body, which is left unread.
void convert_requests_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                                  PyObject* timestamp, bool read_body = true);
void convert_httpx_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                               PyObject* timestamp);
// A response of an asynchronous client whose body has been read (or whose read failed):
// elapsed time and body are taken only when it is closed.
void convert_async_httpx_interaction(CoverageMapObject& map, PyObject* request, PyObject* response);

// An httpx exchange recorded once the client or the user has read the response body (or
// closed the response): the request part, status, headers and time, read when the response
// arrives, and its URL text.
struct UnreadHttpxExchange {
  std::string url;
  openapi::Interaction interaction;
};
UnreadHttpxExchange read_unread_httpx_exchange(PyObject* request, PyObject* response);
// Completes it with the elapsed time and the body read (raw bytes as they came, decoded here
// by the response's Content-Encoding; none when the body was not read whole) and records it.
void record_read_httpx_exchange(CoverageMapObject& map, UnreadHttpxExchange&& exchange,
                                PyObject* response, std::optional<std::string>&& raw_body);
void convert_flask_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                               PyObject* timestamp, float elapsed);
void convert_django_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                                PyObject* timestamp, float elapsed);

// What a test-client method wrapper runs once the wrapped call returned: the conversion with
// the response present, stamped now. `raw_path` is the path text the call was given, where
// the client keeps only the decoded one (Django), else null. A werkzeug response whose length
// is unknown is streamed: its body is the test's to read (it may never end) and is left out.
using CallRecorder = void (*)(CoverageMapObject& map, PyObject* request, PyObject* response,
                              float elapsed, PyObject* raw_path);
void record_flask_call(CoverageMapObject& map, PyObject* request, PyObject* response, float elapsed,
                       PyObject* raw_path);
void record_django_call(CoverageMapObject& map, PyObject* request, PyObject* response,
                        float elapsed, PyObject* raw_path);

// The `elapsed` argument of the Flask and Django record methods: None is 0 seconds.
float elapsed_argument(PyObject* elapsed);

}  // namespace palomint::python
