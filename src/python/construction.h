// The three constructors of CoverageMap: from a file, from a dict, from a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "python/binding.h"

namespace palomint::python {

inline constexpr std::string_view kFromDictPositional[] = {"schema"};
inline constexpr KeywordParam kFromDictKeywords[] = {{"base_path"}, {"location"}, {"buffering"}};
inline constexpr Signature kFromDictSignature{"CoverageMap.from_dict()", kFromDictPositional, 1,
                                              kFromDictKeywords};

inline constexpr std::string_view kFromPathPositional[] = {"path"};
inline constexpr KeywordParam kPathOrUrlKeywords[] = {{"base_path"}, {"buffering"}};
inline constexpr Signature kFromPathSignature{"CoverageMap.from_path()", kFromPathPositional, 1,
                                              kPathOrUrlKeywords};

inline constexpr std::string_view kFromUrlPositional[] = {"url"};
inline constexpr Signature kFromUrlSignature{"CoverageMap.from_url()", kFromUrlPositional, 1,
                                             kPathOrUrlKeywords};

Ref from_dict(PyObject* cls, const Bound& arguments);
Ref from_path(PyObject* cls, const Bound& arguments);
Ref from_url(PyObject* cls, const Bound& arguments);

// The given flag, else on exactly when _PALOMINT_XDIST is "1".
bool resolve_buffering(std::optional<bool> given);

// The URL text without the user name and password of its authority; any other text as it
// stands. The location of a map built from a URL must not carry the credentials.
std::string url_without_credentials(std::string_view url);

}  // namespace palomint::python
