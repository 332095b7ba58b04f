// The fixed stylesheet, icon sprite and script that every HTML report carries inline.
#pragma once

#include <string_view>

namespace palomint::openapi {

extern const std::string_view kHtmlStylesheet;
extern const std::string_view kHtmlSprite;
extern const std::string_view kHtmlScript;

}  // namespace palomint::openapi
