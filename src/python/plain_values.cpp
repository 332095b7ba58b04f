/*
 * Writes a value as a flat list of items, with every text appended to one string, while the map is
 * held. to_python later replays the items with a stack of open containers. Scalars go into the
 * innermost open container, or become the result when none is open. Shared texts are looked up by
 * their source address and size, not by their contents, so equal texts from different places are
 * stored twice.
 */
#include "python/plain_values.h"

#include <bit>
#include <cstdint>
#include <utility>

#include "json/internal_error.h"
#include "python/values.h"

namespace palomint::python {

void PlainValues::text(const char* key, std::string_view value) {
  // An item keeps a text's size in 32 bits.
  if (value.size() > UINT32_MAX) throw_internal_error("a report text of 4 GiB or more");
  items_.push_back({Kind::text, static_cast<std::uint32_t>(value.size()), key, texts_.size()});
  texts_.append(value);
}

void PlainValues::shared_text(const char* key, std::string_view value) {
  if (value.size() > UINT32_MAX) throw_internal_error("a report text of 4 GiB or more");
  // Only the first call for a given address and size appends the bytes; later calls reuse that
  // first offset.
  auto [kept, added] = shared_.try_emplace(std::pair(value.data(), value.size()), texts_.size());
  if (added) texts_.append(value);
  items_.push_back(
      {Kind::shared_text, static_cast<std::uint32_t>(value.size()), key, kept->second});
}

Ref PlainValues::to_python() const {
  struct Open {
    Ref container;  // a dict, or a list (a tuple's items are gathered in a list)
    const Item* item;
  };
  std::vector<Open> open;
  FlatHashMap<std::uint64_t, Ref> shared;  // by offset in texts_
  Ref result;
  // Puts a finished value into the innermost open container, or makes it the result.
  const auto place = [&open, &result](const Item& item, Ref value) {
    if (open.empty()) {
      result = std::move(value);
    } else if (item.key != nullptr) {
      set_item(open.back().container.get(), item.key, value);
    } else {
      append_item(open.back().container.get(), value);
    }
  };
  for (const Item& item : items_) {
    switch (item.kind) {
      case Kind::none:
        place(item, Ref::borrow(Py_None));
        break;
      case Kind::text:
        place(item, text_object(std::string_view(texts_).substr(item.value, item.size)));
        break;
      case Kind::shared_text: {
        // Items sharing one offset get one Python string, made by the first of them and placed
        // again for each later one.
        Ref& made = shared[item.value];
        if (!made) made = text_object(std::string_view(texts_).substr(item.value, item.size));
        place(item, made);
        break;
      }
      case Kind::count:
        place(item, count_object(item.value));
        break;
      case Kind::number:
        place(item, float_object(std::bit_cast<double>(item.value)));
        break;
      case Kind::dict:
        open.push_back({Ref::steal(PyDict_New()), &item});
        break;
      case Kind::list:
      case Kind::tuple:
        // A tuple's items are gathered in a list because their count is known only at its end,
        // where the list becomes a tuple.
        open.push_back({Ref::steal(PyList_New(0)), &item});
        break;
      case Kind::end: {
        if (open.empty()) throw_internal_error("a plain value closed more than it opened");
        Open finished = std::move(open.back());
        open.pop_back();
        Ref value = finished.item->kind == Kind::tuple
                        ? Ref::steal(PyList_AsTuple(finished.container.get()))
                        : std::move(finished.container);
        place(*finished.item, std::move(value));
        break;
      }
    }
    // Reading stops once the first top-level value is complete, so any items written after it are
    // ignored; for begin_dict, text, end, the end pops the dict and makes it the result.
    if (open.empty() && result) break;
  }
  // Containers still open, or no value written at all, are reported as an internal error.
  if (!open.empty() || !result) throw_internal_error("a plain value left unfinished");
  return result;
}

}  // namespace palomint::python
