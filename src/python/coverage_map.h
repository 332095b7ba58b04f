// The CoverageMap class: one recording state behind a borrow flag.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "openapi/recording/coverage_state.h"
#include "python/binding.h"

namespace palomint::python {

// Parts of a werkzeug test client's exchange kept as the Python objects they were read as:
// exact str and bytes objects and a list of (str, str) tuples of its own, none of which can
// change, so keeping them is as good as copying them, and none of which runs Python code when
// released. The tracked call then only takes references; the parts are converted when their
// batch is recorded, where the converting code stays in the processor's caches.
struct HeldParts {
  Ref raw_uri;                       // the request URI as sent, beginning with "/"
  Ref query;                         // the query bytes, with the raw URI
  std::vector<Ref> environ_headers;  // names and values of an environ, in turn
  Ref request_body;                  // bytes
  Ref response_headers;              // the list of tuples
  Ref response_body;                 // bytes

  std::size_t body_bytes() const;
};

// Converts the held parts into the exchange, whose URL text they complete when they hold the
// raw URI; they are released then. Runs no Python code.
void complete_exchange(HeldParts& held, std::string& url, openapi::Interaction& interaction);

// The exchanges that the test-client integrations handed to a map without buffering and that
// are not recorded yet. Recording them a batch at a time keeps the recorder's code and the
// model in the processor's caches across the batch, where one exchange at a time, between the
// test's own Python code, would find them evicted every time. A batch is bounded in exchanges
// and body bytes, so little is held back.
class PendingExchanges {
 public:
  // Keeps the exchange, whose URL is parsed when the batch is recorded: `url` is a text that
  // surely parses (http::parses_surely), or empty when the exchange holds its URL already or
  // the held parts make it. True once the batch is full.
  bool add(std::string&& url, openapi::Interaction&& interaction, HeldParts&& held);
  // Records the pending exchanges in the order they came. When one runs out of memory, it
  // counts nothing and stays pending with those after it, for the next read to record.
  void record_into(openapi::CoverageState& state);

 private:
  struct Item {
    std::string url;
    openapi::Interaction interaction;
    HeldParts held;

    std::size_t body_bytes() const;
  };
  std::vector<Item> items_;
  std::size_t body_bytes_ = 0;
};

struct CoverageMapObject {
  static constexpr std::string_view class_name = "CoverageMap";
  // The class object, created on the first call.
  static PyTypeObject* type();
  // The state with the pending exchanges recorded, for a caller holding the map
  // exclusively: every use of the state goes through this, so all exchanges count in order.
  static openapi::CoverageState& settled(CoverageMapObject& map) {
    with_stack_room([&map] { map.pending.record_into(*map.state); });
    return *map.state;
  }
  // Applies the buffered exchanges not applied yet: members that read coverage see it only
  // through this.
  static const openapi::CoverageState& replay(CoverageMapObject& map) {
    openapi::CoverageState& state = settled(map);
    with_stack_room([&state] { openapi::flush_buffer(state); });
    return state;
  }

  PyObject ob_base;
  BorrowFlag borrow;
  std::unique_ptr<openapi::CoverageState> state;
  PendingExchanges pending;
};

// The object as a CoverageMap (an instance of the class or of a subclass); TypeError
// "'{}' object is not an instance of 'CoverageMap'" otherwise.
CoverageMapObject& downcast_coverage_map(PyObject* object);

// A new CoverageMap owning the state, its flag free. On failure the state is released.
Ref new_coverage_map_object(std::unique_ptr<openapi::CoverageState> state);

}  // namespace palomint::python
