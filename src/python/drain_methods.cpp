#include <optional>
#include <utility>
#include <vector>

#include "openapi/recording/coverage_state.h"
#include "python/coverage_map.h"
#include "python/map_methods.h"
#include "python/values.h"

namespace palomint::python {

namespace {

Ref headers_object(const http::HeaderMap& headers) {
  Ref dict = Ref::steal(PyDict_New());
  for (const http::HeaderMap::Entry& entry : headers.entries()) {
    Ref name = text_object(entry.name);
    check(PyDict_SetItem(dict.get(), name.get(), text_object(entry.value).get()));
  }
  return dict;
}

Ref interaction_object(const openapi::BufferedItem& item) {
  const openapi::Interaction& interaction = item.interaction;
  const std::optional<openapi::RecordedResponse>& response = interaction.response;
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict.get(), "path",
           item.path_template ? text_object(*item.path_template) : Ref::borrow(Py_None));
  set_item(dict.get(), "method", text_object(http::method_name(interaction.method)));
  set_item(dict.get(), "url", text_object(interaction.url.text()));
  set_item(dict.get(), "body", optional_bytes_object(interaction.body));
  set_item(dict.get(), "headers", headers_object(interaction.headers));
  if (response) {
    set_item(dict.get(), "status_code", count_object(response->status));
    set_item(dict.get(), "elapsed", float_object(static_cast<double>(response->elapsed)));
    set_item(dict.get(), "response_body", optional_bytes_object(response->body));
    set_item(dict.get(), "response_headers", headers_object(response->headers));
  } else {
    set_item(dict.get(), "status_code", Ref::borrow(Py_None));
    set_item(dict.get(), "elapsed", Ref::borrow(Py_None));
    set_item(dict.get(), "response_body", Ref::borrow(Py_None));
    set_item(dict.get(), "response_headers", Ref::steal(PyDict_New()));
  }
  set_item(dict.get(), "timestamp", float_object(interaction.timestamp));
  return dict;
}

}  // namespace

// Each drain takes its entries out of the map and lets go of it before it makes their Python
// values: making them may start the garbage collector, whose finalizers may record from this
// or another thread. When the values cannot be made (memory exhausted), the entries go back
// ahead of any recorded meanwhile, so that none is lost or handed out twice.
Ref members::DrainInteractions::body(Deferred<CoverageMapObject> map) {
  std::vector<openapi::BufferedItem> items;
  std::size_t applied = 0;
  {
    Held<CoverageMapObject> held = map.take();
    applied = held->state->processed;
    items = openapi::drain_interactions(*held->state);
  }
  try {
    Ref result = Ref::steal(PyList_New(0));
    for (const openapi::BufferedItem& item : items) {
      append_item(result.get(), interaction_object(item));
    }
    return result;
  } catch (...) {
    Held<CoverageMapObject> held = map.take();
    openapi::restore_interactions(*held->state, std::move(items), applied);
    throw;
  }
}

Ref members::DrainErrors::body(Deferred<CoverageMapObject> map) {
  std::vector<openapi::BufferedError> errors = openapi::drain_errors(*map.take()->state);
  try {
    Ref result = Ref::steal(PyList_New(0));
    for (const openapi::BufferedError& error : errors) {
      Ref dict = Ref::steal(PyDict_New());
      set_item(dict.get(), "method", text_object(http::method_name(error.method)));
      set_item(dict.get(), "path", text_object(error.path));
      set_item(dict.get(), "message", text_object(error.message));
      append_item(result.get(), dict);
    }
    return result;
  } catch (...) {
    openapi::restore_errors(*map.take()->state, std::move(errors));
    throw;
  }
}

}  // namespace palomint::python
