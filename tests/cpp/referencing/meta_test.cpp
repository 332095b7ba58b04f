/*
 * Checks the embedded meta-schema lists per draft: their order, their URIs and the parsed
 * documents behind them. Each document must identify itself by its entry's URI and point its
 * "$schema" at the draft's main meta-schema. A second test checks that repeated lookups return the
 * same storage, and that Unknown gets the 2020-12 list.
 */
#include "referencing/meta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace palomint::referencing {
namespace {

// Expected URIs in list order; the first one is the draft's main meta-schema.
struct ListCase {
  Draft draft;
  std::vector<std::string_view> uris;
};

// Entries are compared index by index, so the order within each list matters. The 2019-09 order
// differs in style from the 2020-12 order.
const ListCase kLists[] = {
    {Draft::Draft4, {"http://json-schema.org/draft-04/schema#"}},
    {Draft::Draft6, {"http://json-schema.org/draft-06/schema#"}},
    {Draft::Draft7, {"http://json-schema.org/draft-07/schema#"}},
    {Draft::Draft201909,
     {"https://json-schema.org/draft/2019-09/schema",
      "https://json-schema.org/draft/2019-09/meta/applicator",
      "https://json-schema.org/draft/2019-09/meta/content",
      "https://json-schema.org/draft/2019-09/meta/core",
      "https://json-schema.org/draft/2019-09/meta/format",
      "https://json-schema.org/draft/2019-09/meta/meta-data",
      "https://json-schema.org/draft/2019-09/meta/validation"}},
    {Draft::Draft202012,
     {"https://json-schema.org/draft/2020-12/schema",
      "https://json-schema.org/draft/2020-12/meta/core",
      "https://json-schema.org/draft/2020-12/meta/applicator",
      "https://json-schema.org/draft/2020-12/meta/unevaluated",
      "https://json-schema.org/draft/2020-12/meta/validation",
      "https://json-schema.org/draft/2020-12/meta/meta-data",
      "https://json-schema.org/draft/2020-12/meta/format-annotation",
      "https://json-schema.org/draft/2020-12/meta/content"}},
};

// Each embedded document must be the one its entry names: its identifier is the
// entry's URI and its "$schema" the draft's main meta-schema.
TEST(MetaSchemas, ListsHoldTheDocumentsTheyName) {
  for (const ListCase& c : kLists) {
    std::span<const MetaSchemaEntry> list = meta_schemas_for_draft(c.draft);
    ASSERT_EQ(list.size(), c.uris.size()) << static_cast<int>(c.draft);
    // Draft4 documents name themselves with "id"; the later check confirms Draft4 carries no "$id"
    // as well.
    const std::string_view id_keyword = c.draft == Draft::Draft4 ? "id" : "$id";
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].uri, c.uris[i]);
      ASSERT_NE(list[i].document, nullptr);
      const json::Value& document = *list[i].document;
      ASSERT_TRUE(document.is_object()) << list[i].uri;
      const json::Value* id = document.find(id_keyword);
      ASSERT_NE(id, nullptr) << list[i].uri;
      EXPECT_EQ(id->as_string(), list[i].uri);
      const json::Value* schema = document.find("$schema");
      ASSERT_NE(schema, nullptr) << list[i].uri;
      // Holds for the main document too, whose "$schema" is its own URI.
      EXPECT_EQ(schema->as_string(), c.uris[0]);
    }
    if (c.draft == Draft::Draft4) {
      EXPECT_EQ(list[0].document->find("$id"), nullptr);
    }
  }
}

// Equal data pointers show the list is built once and handed out again, not rebuilt on each call.
TEST(MetaSchemas, DocumentsAreParsedOnceAndShared) {
  std::span<const MetaSchemaEntry> first = meta_schemas_for_draft(Draft::Draft4);
  std::span<const MetaSchemaEntry> second = meta_schemas_for_draft(Draft::Draft4);
  EXPECT_EQ(first.data(), second.data());
  EXPECT_EQ(first[0].document, second[0].document);

  std::span<const MetaSchemaEntry> latest = meta_schemas_for_draft(Draft::Draft202012);
  // Unknown must map to the same entries and documents as 2020-12, compared pointer by pointer.
  std::span<const MetaSchemaEntry> unknown = meta_schemas_for_draft(Draft::Unknown);
  ASSERT_EQ(latest.size(), unknown.size());
  for (std::size_t i = 0; i < latest.size(); ++i) {
    EXPECT_EQ(latest[i].uri, unknown[i].uri);
    EXPECT_EQ(latest[i].document, unknown[i].document);
  }
}

}  // namespace
}  // namespace palomint::referencing
