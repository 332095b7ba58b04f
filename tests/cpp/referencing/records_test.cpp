/*
 * Checks the record types the registry builds on. SmallMap keeps keys inline until a third one,
 * and its inserts and lookups go by key text. follow_path walks a list of key and index segments.
 * ResourceEntry reaches its contents either directly or by a path into a stored document.
 * document_store_insert reports the record it replaced. The identity sets key on objects rather
 * than on equal texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "referencing/records.h"

namespace palomint::referencing {
namespace {

// Every text given here must parse, as the result is dereferenced unchecked.
SharedUri shared(std::string_view text) {
  return SharedUri(*parse_uri_against_default_base(text));
}

// Insert returns false for a key already present but still overwrites its value, so "a" ends at 10
// and "c" at 30. Keys match by text, so a separately parsed equal URI counts as the same key. The
// third key moves the map out of inline storage, and it stays there.
TEST(SmallMap, StaysInlineForTwoKeysThenHashesForGood) {
  SmallMap<SharedUri, int> map;
  EXPECT_TRUE(map.insert(shared("http://h/a"), 1));
  EXPECT_TRUE(map.insert(shared("http://h/b"), 2));
  EXPECT_FALSE(map.insert(shared("http://h/a"), 10));  // same text, another object
  EXPECT_TRUE(map.is_inline());
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.insert(shared("http://h/c"), 3));
  EXPECT_FALSE(map.is_inline());
  EXPECT_FALSE(map.insert(shared("http://h/c"), 30));
  EXPECT_EQ(map.size(), 3u);
  for (auto [text, value] : {std::pair{"http://h/a", 10}, {"http://h/b", 2}, {"http://h/c", 30}}) {
    SharedUri probe = shared(text);
    ASSERT_NE(map.find(probe.text()), nullptr) << text;
    EXPECT_EQ(*map.find(probe.text()), value) << text;
  }
  EXPECT_EQ(map.find("http://h/d"), nullptr);
}

// The factory runs only for missing keys, three times for five calls, and the returned reference
// lets the caller change the stored value in place.
TEST(SmallMap, GetOrInsertCreatesOnce) {
  SmallMap<std::string, std::string> map;
  int made = 0;
  auto make = [&] {
    ++made;
    return std::string("new");
  };
  for (const char* key : {"a", "b", "c", "a", "c"}) map.get_or_insert(key, make) += "!";
  EXPECT_EQ(made, 3);
  EXPECT_EQ(*map.find("a"), "new!!");
  EXPECT_EQ(*map.find("c"), "new!!");
}

// Index segments apply only to arrays and key segments only to objects, so key "0" on an array and
// index 0 on an object both fail. An empty path yields the whole document, whose expected text
// lists its keys sorted rather than in source order.
TEST(FollowPath, Cases) {
  json::Value doc = *json::read_json(R"({"a":[{"b":1}],"0":"key","":{"x":2}})");
  struct Case {
    ResourcePath path;
    const char* found;  // compact JSON, or null for none
  };
  const Case cases[] = {
      {{}, R"({"":{"x":2},"0":"key","a":[{"b":1}]})"},
      {{PathSegment::key("a"), PathSegment::index(0), PathSegment::key("b")}, "1"},
      {{PathSegment::key("0")}, "\"key\""},
      {{PathSegment::index(0)}, nullptr},
      {{PathSegment::key("a"), PathSegment::index(1)}, nullptr},
      {{PathSegment::key("a"), PathSegment::key("0")}, nullptr},
      {{PathSegment::key(""), PathSegment::key("x")}, "2"},
  };
  for (const Case& c : cases) {
    const json::Value* found = follow_path(doc, c.path);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr) << c.found;
      EXPECT_EQ(json::to_json(*found), c.found);
    }
  }
}

// A path that leads nowhere makes contents() return null rather than fail. A StoredDocument built
// without a form is Borrowed and hands back the very object it was given.
TEST(ResourceEntry, FindsItsContentsDirectlyOrThroughThePath) {
  json::Value doc = *json::read_json(R"({"defs":{"a":{"type":"string"}}})");
  auto owned = std::make_shared<const StoredDocument>(ContentsForm::Owned, doc, Draft::Draft7);
  ResourceEntry by_path{
      ResourceEntry::ByPath{owned, {PathSegment::key("defs"), PathSegment::key("a")}},
      Draft::Draft7};
  ASSERT_NE(by_path.contents(), nullptr);
  EXPECT_EQ(json::to_json(*by_path.contents()), R"({"type":"string"})");
  ResourceEntry broken{ResourceEntry::ByPath{owned, {PathSegment::key("nope")}}, Draft::Draft7};
  EXPECT_EQ(broken.contents(), nullptr);
  ResourceEntry direct{ResourceEntry::Direct{&doc}, Draft::Draft4};
  EXPECT_EQ(direct.contents(), &doc);
  StoredDocument borrowed(doc, Draft::Draft4);
  EXPECT_EQ(&borrowed.contents(), &doc);
  EXPECT_EQ(borrowed.form(), ContentsForm::Borrowed);
}

// The second insert, under the same key with a different scheme case, returns the first record and
// leaves one entry that holds the new one.
TEST(DocumentStoreInsert, ReturnsTheReplacedRecord) {
  DocumentStore store;
  json::Value doc = json::Value::boolean(true);
  auto first = std::make_shared<const StoredDocument>(doc, Draft::Draft7);
  auto second = std::make_shared<const StoredDocument>(doc, Draft::Draft4);
  EXPECT_FALSE(document_store_insert(store, shared("http://h/a"), first).has_value());
  auto replaced = document_store_insert(store, shared("HTTP://h/a"), second);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*replaced, first);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.find(std::string_view("http://h/a"))->second, second);
}

// VisitedSubresources reports a repeat only for the same value, the same SharedUri object and the
// same draft. Another SharedUri with equal text counts as new. LocalReferencesSeen likewise keys
// on the SharedUri object together with the exact reference text.
TEST(IdentitySets, KeyByObjectsNotTexts) {
  json::Value doc = *json::read_json(R"({"a":{},"b":{}})");
  SharedUri base = shared("http://h/a");
  SharedUri same_text = shared("http://h/a");
  VisitedSubresources visited;
  EXPECT_FALSE(visited.insert(*doc.find("a"), base, Draft::Draft7));
  EXPECT_TRUE(visited.insert(*doc.find("a"), base, Draft::Draft7));
  EXPECT_FALSE(visited.insert(*doc.find("a"), same_text, Draft::Draft7));
  EXPECT_FALSE(visited.insert(*doc.find("a"), base, Draft::Draft4));
  EXPECT_FALSE(visited.insert(*doc.find("b"), base, Draft::Draft7));

  LocalReferencesSeen seen;
  EXPECT_TRUE(seen.insert(base, "#/a"));
  EXPECT_FALSE(seen.insert(base, "#/a"));
  EXPECT_TRUE(seen.insert(same_text, "#/a"));
  EXPECT_TRUE(seen.insert(base, "##/a"));
}

}  // namespace
}  // namespace palomint::referencing
