/*
 * Checks how anchor declarations are read from a schema for each draft and how the registry index
 * files resources and their anchors. The CollectAnchors table renders each result as "name:kind"
 * text, so order and kind are both compared. The index tests make several calls into one
 * RegistryIndex, so each call sees what the earlier ones stored. URIs that differ only in scheme
 * case land under one key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "referencing/anchors.h"

namespace palomint::referencing {
namespace {

// Dereferences the parse result without checking it, so every text passed in must parse.
SharedUri shared(std::string_view text) {
  return SharedUri(*parse_uri_against_default_base(text));
}

TEST(CollectAnchors, Cases) {
  struct Case {
    Draft draft;
    std::string_view schema;
    std::string_view expected;  // "name:kind" joined by spaces, p plain, d dynamic
  };
  // From the cases: Draft4 reads only "id", while Draft6 and Draft7 read "$id" but only when it is
  // a bare fragment. "#" gives an anchor with an empty name. "$anchor" counts only from 2019-09
  // on, and from then on an "$id" fragment gives nothing. "$dynamicAnchor" counts only for 2020-12
  // and Unknown. Non-string values and non-object schemas yield nothing, and a slash in a dynamic
  // name is not rejected.
  const Case cases[] = {
      {Draft::Draft4, R"({"id":"#foo"})", "foo:p"},
      {Draft::Draft4, R"({"$id":"#foo"})", ""},
      {Draft::Draft6, R"({"$id":"#foo"})", "foo:p"},
      {Draft::Draft7, R"({"$id":"#"})", ":p"},
      {Draft::Draft7, R"({"$id":"x.json#foo"})", ""},
      {Draft::Draft7, R"({"$anchor":"foo"})", ""},
      {Draft::Draft7, R"({"$id":5})", ""},
      {Draft::Draft201909, R"({"$id":"#foo"})", ""},
      {Draft::Draft201909, R"({"$anchor":"a","$dynamicAnchor":"b"})", "a:p"},
      {Draft::Draft202012, R"({"$anchor":"a","$dynamicAnchor":"b"})", "a:p b:d"},
      {Draft::Unknown, R"({"$dynamicAnchor":"b"})", "b:d"},
      {Draft::Draft202012, R"({"$anchor":1,"$dynamicAnchor":"has/slash"})", "has/slash:d"},
      {Draft::Draft202012, R"(["$anchor"])", ""},
  };
  for (const Case& c : cases) {
    json::Value value = *json::read_json(c.schema);
    std::string found;
    // The expected strings list plain anchors before dynamic ones, so a change in the order
    // collect_anchors returns them breaks these cases.
    for (const AnchorDeclaration& anchor : collect_anchors(value, c.draft)) {
      if (!found.empty()) found += ' ';
      found += std::string(anchor.name) + (anchor.kind == AnchorKind::Plain ? ":p" : ":d");
    }
    EXPECT_EQ(found, c.expected) << c.schema;
  }
}

// The second call uses "HTTP" but replaces the first resource, so keys are compared after the
// scheme is normalised. The third call passes false and adds its anchor without replacing the
// stored resource.
TEST(IndexResource, LaterDeclarationsReplaceEarlierOnes) {
  json::Value first = *json::read_json(R"({"$anchor":"a","$dynamicAnchor":"d"})");
  json::Value second = *json::read_json(R"({"$anchor":"a"})");
  json::Value anchors_only = *json::read_json(R"({"$anchor":"b"})");
  RegistryIndex index;
  index_resource(index, shared("http://h/s"), Draft::Draft202012, true, first);
  index_resource(index, shared("HTTP://h/s"), Draft::Draft202012, true, second);
  index_resource(index, shared("http://h/s"), Draft::Draft202012, false, anchors_only);

  ASSERT_EQ(index.resources.size(), 1u);
  EXPECT_EQ(index.resources.find("http://h/s")->contents(), &second);
  ASSERT_EQ(index.anchors.size(), 1u);
  // Three names: "a" now points at the second value, "d" keeps the first because nothing
  // redeclared it, and "b" comes from the anchors-only call.
  const AnchorNames& names = *index.anchors.find("http://h/s");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.find("a")->resource.contents(), &second);
  EXPECT_EQ(names.find("d")->resource.contents(), &first);
  EXPECT_EQ(names.find("d")->kind, AnchorKind::Dynamic);
  EXPECT_EQ(names.find("b")->resource.contents(), &anchors_only);
  EXPECT_EQ(names.find("b")->name, "b");
}

// With the flag false, no resource is recorded, yet the URI still gets an empty anchor table
// rather than none.
TEST(IndexResource, ValueWithoutAnchorsStillGetsAnAnchorTable) {
  json::Value plain = *json::read_json(R"({"type":"string"})");
  RegistryIndex index;
  index_resource(index, shared("http://h/s"), Draft::Draft7, false, plain);
  EXPECT_TRUE(index.resources.empty());
  ASSERT_NE(index.anchors.find("http://h/s"), nullptr);
  EXPECT_TRUE(index.anchors.find("http://h/s")->empty());
}

// The resource is stored as the shared document plus a path, and its contents are found again by
// following that path. The test then checks that this yields the very object `inner`, not a copy.
TEST(IndexPathResource, KeepsTheDocumentAndPath) {
  json::Value doc = *json::read_json(R"({"defs":[{"$id":"#inner","type":"integer"}]})");
  auto stored = std::make_shared<const StoredDocument>(ContentsForm::Shared, doc, Draft::Draft7);
  const json::Value& inner = *stored->contents().find("defs")->at(0);
  ResourcePath path{PathSegment::key("defs"), PathSegment::index(0)};
  RegistryIndex index;
  index_path_resource(index, shared("http://h/s"), stored, path, Draft::Draft7, true, inner);

  const ResourceEntry* resource = index.resources.find("http://h/s");
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->contents(), &inner);
  EXPECT_EQ(resource->draft, Draft::Draft7);
  // std::get throws if the location is not ByPath, which fails the test.
  const auto& by_path = std::get<ResourceEntry::ByPath>(resource->location);
  EXPECT_EQ(by_path.path, path);
  EXPECT_EQ(by_path.document, stored);
  const Anchor* anchor = index.anchors.find("http://h/s")->find("inner");
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(anchor->resource.contents(), &inner);
}

}  // namespace
}  // namespace palomint::referencing
