// Hash maps keyed by owned text and probed with std::string_view: the installed abseil has
// its own string_view type, so its default hasher is not transparent for ours.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <string>
#include <string_view>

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
using TextMap = absl::flat_hash_map<std::string, Value, TextHash, TextEq>;
using TextSet = absl::flat_hash_set<std::string, TextHash, TextEq>;

}  // namespace palomint::json
