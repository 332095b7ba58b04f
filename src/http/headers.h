// Request and response headers, with names compared without regard to case.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>

namespace palomint::http {

// Header names compared without regard to case: ASCII names by ASCII lower case, others by
// Unicode full case folding (so "Straße" and "STRASSE" are one name).
std::string fold_header_name(std::string_view name);

// Header name to value, one value per name. A name keeps the spelling it was first inserted
// with; a later insert of an equal name replaces only the value. Iteration order is
// arbitrary.
class HeaderMap {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  void insert(std::string_view name, std::string value);
  const std::string* get_ignore_case(std::string_view name) const;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The (name, value) entries.
  auto entries() const { return std::views::values(entries_); }

 private:
  absl::flat_hash_map<std::string, Entry> entries_;  // keyed by the folded name
};

}  // namespace palomint::http
