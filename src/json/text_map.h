// Hash maps keyed by owned text and probed with std::string_view: the installed abseil has
// its own string_view type, so its default hasher is not transparent for ours.
#pragma once

#include <absl/hash/hash.h>

#include <string>
#include <string_view>

#include "json/hash_tables.h"

namespace palomint::json {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return absl::Hash<absl::string_view>{}(absl::string_view(text.data(), text.size()));
  }
};

struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

template <class Value>
using TextMap = FlatHashMap<std::string, Value, TextHash, TextEq>;
using TextSet = FlatHashSet<std::string, TextHash, TextEq>;

}  // namespace palomint::json
