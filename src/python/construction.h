// The three constructors of CoverageMap: from a file, from a dict, from a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "python/binding.h"
#include "python/members.h"

namespace palomint::python {

namespace members {

struct FromDict : Member<"from_dict", Access::cls> {
  static constexpr Param params[] = {arg("schema"), kwarg("base_path", "None"),
                                     kwarg("location", "None"), kwarg("buffering", "None")};
  static constexpr const char* doc =
      "Create a coverage map from a parsed OpenAPI specification.\n\nArgs:\n"
      "    schema: The OpenAPI specification as a dictionary.\n"
      "    base_path: Base path prefix for all operations.\n"
      "    location: Location hint for error messages.\n"
      "    buffering: Enable interaction buffering (default: auto-detect via env var).\n\n"
      "Returns:\n    A new `CoverageMap` instance.";
  static Ref body(Arguments<params> args);
};

struct FromPath : Member<"from_path", Access::cls> {
  static constexpr Param params[] = {arg("path"), kwarg("base_path", "None"),
                                     kwarg("buffering", "None")};
  static Ref body(Arguments<params> args);
};

struct FromUrl : Member<"from_url", Access::cls> {
  static constexpr Param params[] = {arg("url"), kwarg("base_path", "None"),
                                     kwarg("buffering", "None")};
  static constexpr const char* doc =
      "Create a coverage map from an OpenAPI specification URL.\n\n"
      "Fetches the schema from the given URL and parses it as JSON or YAML.\n\nArgs:\n"
      "    url: URL to fetch the OpenAPI specification from.\n"
      "    base_path: Base path prefix for all operations.\n"
      "    buffering: Enable interaction buffering (default: auto-detect via env var).\n\n"
      "Returns:\n    A new `CoverageMap` instance.";
  static Ref body(Arguments<params> args);
};

}  // namespace members

// The given flag, else on exactly when _PALOMINT_XDIST is "1".
bool resolve_buffering(std::optional<bool> given);

// The URL text without the user name and password of its authority; any other text as it
// stands. The location of a map built from a URL must not carry the credentials.
std::string url_without_credentials(std::string_view url);

// The location as a map keeps it and every report shows it: a URL without its credentials,
// query and fragment (where tokens travel); any other text as it stands. A reference
// resolves the same against it, as only a URL's being one and a file path's directory count.
std::string shown_location(std::string_view location);

}  // namespace palomint::python
