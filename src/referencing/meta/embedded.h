// The published meta-schema documents as JSON text, defined in the source that
// meta/meta.cmake generates from the .json files next to this header.
#pragma once

#include <string_view>

namespace palomint::referencing::embedded {

extern const std::string_view kDraft4;
extern const std::string_view kDraft6;
extern const std::string_view kDraft7;
extern const std::string_view kDraft201909;
extern const std::string_view kDraft201909MetaApplicator;
extern const std::string_view kDraft201909MetaContent;
extern const std::string_view kDraft201909MetaCore;
extern const std::string_view kDraft201909MetaFormat;
extern const std::string_view kDraft201909MetaMetaData;
extern const std::string_view kDraft201909MetaValidation;
extern const std::string_view kDraft202012;
extern const std::string_view kDraft202012MetaCore;
extern const std::string_view kDraft202012MetaApplicator;
extern const std::string_view kDraft202012MetaUnevaluated;
extern const std::string_view kDraft202012MetaValidation;
extern const std::string_view kDraft202012MetaMetaData;
extern const std::string_view kDraft202012MetaFormatAnnotation;
extern const std::string_view kDraft202012MetaContent;

}  // namespace palomint::referencing::embedded
