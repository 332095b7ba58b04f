/*
 * Checks which meta-schema URIs draft_from_schema_uri recognises. Each draft's text matches over
 * http or https, with or without trailing '#' characters. A changed case in the scheme or host, a
 * trailing slash, a query or any other path gives Unknown.
 */
#include <gtest/gtest.h>

#include "referencing/draft.h"

namespace palomint::referencing {
namespace {

TEST(DraftFromSchemaUri, Cases) {
  struct Case {
    std::string_view uri;
    Draft draft;
  };
  // Several trailing '#' are accepted after a known URI, yet "#" or "##" on its own, like the
  // empty text, is Unknown.
  const Case cases[] = {
      {"http://json-schema.org/draft-04/schema#", Draft::Draft4},
      {"https://json-schema.org/draft-04/schema", Draft::Draft4},
      {"http://json-schema.org/draft-06/schema#", Draft::Draft6},
      {"http://json-schema.org/draft-07/schema", Draft::Draft7},
      {"https://json-schema.org/draft-07/schema", Draft::Draft7},
      {"http://json-schema.org/draft-07/schema#", Draft::Draft7},
      {"https://json-schema.org/draft-07/schema###", Draft::Draft7},
      {"https://json-schema.org/draft/2019-09/schema", Draft::Draft201909},
      {"http://json-schema.org/draft/2019-09/schema#", Draft::Draft201909},
      {"https://json-schema.org/draft/2020-12/schema", Draft::Draft202012},
      {"http://json-schema.org/draft-07/schema/", Draft::Unknown},
      {"http://json-schema.org/draft-07/schema/#", Draft::Unknown},
      {"HTTP://json-schema.org/draft-07/schema", Draft::Unknown},
      {"http://JSON-schema.org/draft-07/schema", Draft::Unknown},
      {"http://json-schema.org/draft-07/schema?x", Draft::Unknown},
      {"http://json-schema.org/schema#", Draft::Unknown},
      {"https://json-schema.org/draft/2020-12/meta/core", Draft::Unknown},
      {"", Draft::Unknown},
      {"#", Draft::Unknown},
      {"##", Draft::Unknown},
  };
  // Streaming the URI names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(draft_from_schema_uri(c.uri), c.draft) << c.uri;
}

}  // namespace
}  // namespace palomint::referencing
