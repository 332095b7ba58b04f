// Request and response headers, with names compared without regard to case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/hash_tables.h"

namespace palomint::http {

// Header names compared without regard to case: ASCII names by ASCII lower case, others by
// Unicode full case folding (so "Straße" and "STRASSE" are one name).
std::string fold_header_name(std::string_view name);
// Whether the two names fold to one.
bool same_header_name(std::string_view a, std::string_view b);

// Header name to value, one value per name. A name keeps the spelling it was first inserted
// with; a later insert of an equal name replaces only the value. Entries keep the order in
// which their names were first inserted.
class HeaderMap {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  void insert(std::string name, std::string value);
  // Room for `count` entries, for a caller that knows how many it inserts.
  void reserve(std::size_t count) { entries_.reserve(count); }
  const std::string* get_ignore_case(std::string_view name) const;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  // A request carries a dozen headers or so, which a scan finds fastest; past this many the
  // map keeps an index by folded name, so a flood of headers stays linear.
  static constexpr std::size_t kScanned = 16;

  std::optional<std::size_t> find(std::string_view name) const;

  std::vector<Entry> entries_;
  FlatHashMap<std::string, std::uint32_t> index_;  // folded name to entry, past kScanned
};

}  // namespace palomint::http
