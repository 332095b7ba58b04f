// The CoverageMap class: one recording state behind a borrow flag.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "openapi/recording/coverage_state.h"
#include "python/binding.h"

namespace palomint::python {

// The exchanges that the test-client integrations handed to a map without buffering and that
// are not recorded yet. Recording them a batch at a time keeps the recorder's code and the
// model in the processor's caches across the batch, where one exchange at a time, between the
// test's own Python code, would find them evicted every time. A batch is bounded in exchanges
// and body bytes, so little is held back.
class PendingExchanges {
 public:
  // Keeps the exchange, whose URL is parsed when the batch is recorded: `url` is a text that
  // surely parses (http::parses_surely), or empty when the exchange holds its URL already.
  // True once the batch is full.
  bool add(std::string&& url, openapi::Interaction&& interaction);
  // Records the pending exchanges in the order they came. When one aborts, those after it
  // stay pending.
  void record_into(openapi::CoverageState& state);

 private:
  struct Item {
    std::string url;
    openapi::Interaction interaction;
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
    map.pending.record_into(*map.state);
    return *map.state;
  }
  // Applies the buffered exchanges not applied yet: members that read coverage see it only
  // through this.
  static const openapi::CoverageState& replay(CoverageMapObject& map) {
    openapi::CoverageState& state = settled(map);
    openapi::flush_buffer(state);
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
