// Readers of the Python objects that describe one HTTP exchange, shared by the map's own
// recording methods and the test-client integrations. Every reader throws PythonError with
// the Python exception set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/methods.h"
#include "openapi/recording/interaction.h"
#include "python/binding.h"

namespace palomint::python {

// UTF-8 text of a str (subclasses included) with every lone surrogate replaced by U+FFFD.
std::string lenient_utf8(PyObject* text);

// numpy's boolean scalar, recognised by its type name so numpy need not be loaded.
bool is_numpy_bool(PyObject* object);

// The method code of a method name in any ASCII case; ValueError "Invalid HTTP method: ..."
// otherwise.
http::HttpMethod method_from_text(std::string_view text);

// `obj.headers` as a header map: an exact dict directly, anything else through its items().
// Names and values must be exactly str; unencodable characters become U+FFFD.
http::HeaderMap read_headers_mapping(PyObject* object);
// The same for the headers value itself.
http::HeaderMap read_headers(PyObject* headers);
// A list of its own holding the (str, str) tuples of a werkzeug Headers object, when its
// items() yields exactly those; else null. Unlike the Headers, the list cannot change.
Ref werkzeug_header_pairs(PyObject* headers);
// The header map of such a list, the same as read_headers_mapping gives for the Headers.
http::HeaderMap header_pairs_map(PyObject* pairs);

// `obj.status_code`, unconverted.
Ref get_status_code(PyObject* object);
// The status of a werkzeug response, read where its property keeps it (which spares a Python
// frame); a class that defines status_code otherwise, or any other object, is asked for it.
Ref werkzeug_status_code(PyObject* response);
// An integer (anything with __index__) from 0 to 65535; OverflowError "out of range integral
// type conversion attempted" outside it.
std::uint16_t status_from_object(PyObject* status);

// An exact float as it is, anything else through the interpreter's float conversion.
double float_from_object(PyObject* value);
// `obj.elapsed` in seconds, narrowed to single precision.
float get_elapsed_attr(PyObject* object);

// Seconds since the Unix epoch from the wall clock; a clock before 1970 is an internal error.
double unix_timestamp_now();
// Exactly a float or an int (bool and subclasses refused with the type-mismatch text naming
// 'int').
double timestamp_from_object(PyObject* value);

// A body value: None gives none, bytes their bytes, str its UTF-8 bytes, a bool "true" or
// "false", a bytearray or memoryview its bytes, anything else the UTF-8 bytes of its str().
std::optional<std::string> body_from_object(PyObject* value);
// `obj.body` read as body_from_object.
std::optional<std::string> get_body_attr(PyObject* object);

// `request.url` (read as `url`) as text; a TypeError that names the httpx plugin for an
// httpx.Request, whose URL is an object of its own.
std::string_view request_url_text(PyObject* request, PyObject* url);

// A request's URL, a backslash in its path a byte of it as clients send it; ValueError
// "{prefix}{the URL parser's text}" when it does not parse.
http::Url parse_url(std::string_view url, std::string_view prefix);

// The request part of an exchange; the URL's ValueError when it does not parse.
openapi::Interaction build_interaction(http::HttpMethod method, std::string_view url,
                                       std::optional<std::string> body, http::HeaderMap headers,
                                       std::string_view prefix);

// The status, elapsed time, body and headers of a response object, read in that order.
openapi::RecordedResponse read_response_object(PyObject* response);

}  // namespace palomint::python
