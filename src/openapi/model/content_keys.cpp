/*
 * Picks which of a content object's media-type keys a sent body goes to. A content with at most
 * eight keys hands the choice to http::select_content_key over all keys. A bigger one sorts key
 * positions by essence once, at construction, so select searches only the groups for the essence
 * and the ranges that could hold the sent type, ranking each candidate with
 * http::rank_content_key.
 */
#include "openapi/model/content_keys.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

namespace palomint::openapi {

namespace {

// Up to this many keys, reading each is cheaper than keeping them ordered.
constexpr std::size_t kKeysReadInTurn = 8;

// The projection select_content_key applies to each key; the keys here are media types already.
const http::MediaType& itself(const http::MediaType& key) {
  return key;
}

}  // namespace

ContentKeys::ContentKeys(std::vector<http::MediaType> keys) : keys_(std::move(keys)) {
  // Small contents leave by_essence_ empty, which select reads as the signal to scan every key.
  if (keys_.size() <= kKeysReadInTurn) return;
  by_essence_.resize(keys_.size());
  std::iota(by_essence_.begin(), by_essence_.end(), std::uint32_t{0});
  // The stable sort keeps equal essences in key order, so the strict comparison in select_among
  // lets the earliest of equally ranked keys win.
  std::ranges::stable_sort(by_essence_, {}, [&](std::uint32_t at) { return keys_[at].essence(); });
}

std::size_t ContentKeys::select_among(std::string_view essence, const http::MediaType& sent) const {
  auto at = std::ranges::lower_bound(by_essence_, essence, {},
                                     [&](std::uint32_t key) { return keys_[key].essence(); });
  std::size_t chosen = std::string_view::npos;
  http::ContentKeyRank best;
  for (; at != by_essence_.end() && keys_[*at].essence() == essence; ++at) {
    if (http::ContentKeyRank rank = http::rank_content_key(keys_[*at], sent); best < rank) {
      best = rank;
      chosen = *at;
    }
  }
  return chosen;
}

std::size_t ContentKeys::select(const http::MediaType& sent) const {
  if (by_essence_.empty()) return http::select_content_key(keys_, sent, itself);
  // Only a sent type of specificity 2 is searched; any other selects no key.
  if (http::media_type_specificity(sent) != 2) return std::string_view::npos;
  // Closest first: the type's own essence, then "type/*+suffix", "type/*" and "*/*".
  std::size_t chosen = select_among(sent.essence(), sent);
  if (chosen != std::string_view::npos) return chosen;
  std::string range(sent.type());
  range += "/*";
  if (!sent.suffix().empty()) {
    chosen = select_among(std::string(range).append("+").append(sent.suffix()), sent);
  }
  if (chosen == std::string_view::npos) chosen = select_among(range, sent);
  if (chosen == std::string_view::npos) chosen = select_among("*/*", sent);
  return chosen;
}

}  // namespace palomint::openapi
