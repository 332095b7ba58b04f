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

// `response` and `timestamp` may be null (no response; the current time).
void convert_requests_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                                  PyObject* timestamp);
void convert_httpx_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                               PyObject* timestamp);
// A response of an asynchronous client whose body has been read (or whose read failed):
// elapsed time and body are taken only when it is closed.
void convert_async_httpx_interaction(CoverageMapObject& map, PyObject* request, PyObject* response);
void convert_flask_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                               PyObject* timestamp, float elapsed);
void convert_django_interaction(CoverageMapObject& map, PyObject* request, PyObject* response,
                                PyObject* timestamp, float elapsed);

// What a test-client method wrapper runs once the wrapped call returned: the conversion with
// the response present, stamped now.
using CallRecorder = void (*)(CoverageMapObject& map, PyObject* request, PyObject* response,
                              float elapsed);
void record_flask_call(CoverageMapObject& map, PyObject* request, PyObject* response,
                       float elapsed);
void record_django_call(CoverageMapObject& map, PyObject* request, PyObject* response,
                        float elapsed);

// The `elapsed` argument of the Flask and Django record methods: None is 0 seconds.
float elapsed_argument(PyObject* elapsed);

}  // namespace palomint::python
