/*
 * Tests Value and the writer. Object members are sorted by the bytes of their names, and accessors
 * of another kind return empty. Copies share nodes and copy only what an edit touches. Number text
 * is checked against the JSON grammar and kept as written, and escaping is checked too. Values
 * nested thousands to a million levels deep must print and free. Values from the reader share
 * repeated texts and outlive their document.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/value.h"
#include "support/json_text.h"

namespace palomint::json {
namespace {

using testing::parse;

TEST(Value, MembersAreOrderedByNameBytesAndTheLastDuplicateWins) {
  std::vector<Member> members;
  // Names sort by bytes: "" comes first, "B" comes before "a" because uppercase ASCII is lower,
  // and the two-byte name comes last because its lead byte is above 0x7F. Of the two "b" members,
  // the later one, with 5, stays.
  for (auto [name, n] :
       {std::pair{"b", 1}, {"\xC3\xA9", 2}, {"B", 3}, {"a", 4}, {"b", 5}, {"", 6}}) {
    members.push_back({Value::string(name), Value::integer(n)});
  }
  EXPECT_EQ(to_json(Value::object(members)), "{\"\":6,\"B\":3,\"a\":4,\"b\":5,\"\xC3\xA9\":2}");
}

TEST(Value, AccessorsOfAnotherKindAreEmpty) {
  Value s = Value::string("x");
  EXPECT_TRUE(s.items().empty());
  EXPECT_TRUE(s.members().empty());
  EXPECT_EQ(s.find("x"), nullptr);
  EXPECT_EQ(s.number_text(), "");
  EXPECT_FALSE(Value().as_bool());
  EXPECT_EQ(Value::boolean(true).kind(), Kind::Boolean);
  EXPECT_EQ(Value().kind(), Kind::Null);
}

TEST(Value, CopiesShareTheSubtreeAndEditsCopyOnWrite) {
  Value doc = parse(R"({"components":{"User":{"type":"object","required":["id"]}},"x":1})");
  const Value* user = doc.find("components")->find("User");
  Value copy = *user;  // what hydration does for every reference
  EXPECT_TRUE(copy.same_node(*user));
  // The copy and the document both hold the User node, hence a count of two.
  EXPECT_EQ(copy.use_count(), 2u);

  // The first edit gives copy a node of its own. find_mut on required likewise copies that shared
  // array before the push, so the document's User keeps ["id"].
  ASSERT_TRUE(copy.set_member("xml", Value::string("hint")));
  ASSERT_TRUE(copy.find_mut("required")->push_item(Value::string("name")));
  EXPECT_FALSE(copy.same_node(*user));
  EXPECT_EQ(to_json(*user), R"({"required":["id"],"type":"object"})");
  EXPECT_EQ(to_json(copy), R"({"required":["id","name"],"type":"object","xml":"hint"})");
  // Untouched children are still shared after the edit.
  EXPECT_TRUE(copy.find("type")->same_node(*user->find("type")));

  ASSERT_TRUE(copy.erase_member("xml"));
  // Erasing a name that is absent returns false and changes nothing.
  EXPECT_FALSE(copy.erase_member("xml"));
  ASSERT_TRUE(copy.find_mut("required")->erase_item(0));
  EXPECT_EQ(to_json(copy), R"({"required":["name"],"type":"object"})");
  // The document is unchanged after every edit made to the copy.
  EXPECT_EQ(to_json(doc), R"({"components":{"User":{"required":["id"],"type":"object"}},"x":1})");
}

TEST(Value, EditingAnUnsharedValueKeepsItsNode) {
  Value array = Value::array({Value::integer(1), Value::integer(2)});
  Value before = array;
  // Resetting the copy leaves array as the sole holder of its node, so the edit below can change
  // it in place.
  before = Value();
  array.items_mut()[0] = Value::string("one");
  EXPECT_EQ(to_json(array), R"(["one",2])");
  // Edits of the wrong kind report false: an array takes no members, and index 5 is out of range.
  EXPECT_FALSE(array.set_member("k", Value()));
  EXPECT_FALSE(array.erase_item(5));
}

TEST(Value, NumberTextIsChecked) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Only the JSON number grammar is accepted: no plus sign, no leading zero, digits on both sides
  // of a point and after e, and no spaces. is_json_number must agree on every case.
  for (const Case& c : {Case{"0", true},
                        {"-0", true},
                        {"1.5e-300", true},
                        {"12345678901234567890123", true},
                        {"1E+2", true},
                        {"01", false},
                        {"+1", false},
                        {"1.", false},
                        {".5", false},
                        {"1e", false},
                        {"NaN", false},
                        {"", false},
                        {"-", false},
                        {"1 ", false}}) {
    EXPECT_EQ(Value::number(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(is_json_number(c.text), c.valid) << c.text;
  }
  // The text is kept as written, trailing zero included.
  EXPECT_EQ(Value::number("1.50")->number_text(), "1.50");
  EXPECT_EQ(Value::integer(-42).number_text(), "-42");
  EXPECT_EQ(Value::unsigned_integer(18446744073709551615u).number_text(), "18446744073709551615");
}

TEST(Writer, EscapesWhatJsonRequiresAndNothingElse) {
  Value s = Value::string(std::string("q\"b\\n\n\t\x01\x1f/\xC3\xA9\0z", 14));
  EXPECT_EQ(to_json(s), std::string("\"q\\\"b\\\\n\\n\\t\\u0001\\u001f/\xC3\xA9\\u0000z\""));
  // Writing keeps numbers as written, 0.10 and -0 included.
  EXPECT_EQ(to_json(parse(R"([{},[],"",0.10,-0,true,false,null])")),
            R"([{},[],"",0.10,-0,true,false,null])");
}

TEST(Writer, DeepEditedValuesDoNotExhaustTheStack) {
  Value value = Value::array({});
  // Wrapping the empty array 5000 times makes 5001 arrays, each written as one "[" and one "]".
  for (int i = 0; i < 5000; ++i) value = Value::array({value});
  std::string text = to_json(value);
  EXPECT_EQ(text.size(), 2u * 5001);
}

// A value built in code can nest far deeper than the readers allow (a hydrated chain of
// references); freeing it must not recurse once per level.
TEST(Value, FreeingADeepValueKeepsTheStackBounded) {
  Value value = Value::array({});
  for (int i = 0; i < 1000000; ++i) {
    std::vector<Member> members;
    members.push_back(Member{Value::string("a"), std::move(value)});
    value = Value::object(std::move(members));
  }
  // Replacing the value drops the last reference to the million-level chain, which must then be
  // freed without running out of stack.
  value = Value::integer(0);
  EXPECT_EQ(to_json(value), "0");
}

// A large document's repeated texts share a node; a small one (a recorded body) skips the
// table, which costs more to set up than it saves there.
TEST(Reader, RepeatedShortTextsShareOneNode) {
  // 600 copies of one object, enough for the reader to share repeated texts.
  std::string text = "[";
  for (int i = 0; i < 600; ++i) text += R"({"type":"string"},)";
  text.back() = ']';
  Value doc = parse(text);
  const std::span<const Value> items = doc.items();
  const Value& last = items[599];
  // Both the member name and the value string of the last two objects are single shared nodes.
  EXPECT_TRUE(items[598].members()[0].key.same_node(last.members()[0].key));
  EXPECT_TRUE(items[598].find("type")->same_node(*last.find("type")));
  // A two-item document is read without the table; only its output is checked.
  Value small = parse(R"([{"type":"string"},{"type":"string"}])");
  EXPECT_EQ(json::to_json(small.items()[1]), R"({"type":"string"})");
}

}  // namespace
}  // namespace palomint::json

namespace palomint::json {
namespace {

TEST(Reader, SubtreesOutliveTheDocumentTheyWereReadWith) {
  // Large enough to span many of the reader's chunks, with long texts that are not shared.
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i) text += ',';
    // 'a' + i % 26 cycles the letter of each name: item 12345 has 12345 % 26 = 21, so its name is
    // sixty 'v' characters.
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"" + std::string(60, 'a' + i % 26) + "\"}";
  }
  text += "]";
  Value kept;
  {
    Value doc = parse(text);
    // kept copies one item, and then the document goes out of scope, so the item must keep its own
    // storage alive.
    kept = doc.items()[12345];
  }
  EXPECT_EQ(to_json(kept), "{\"id\":12345,\"name\":\"" + std::string(60, 'a' + 12345 % 26) + "\"}");
  Value edited = kept;
  // The edit gives edited its own node. After kept is reset, the untouched name must still read
  // back whole.
  edited.set_member("id", Value::integer(1));
  kept = Value();
  EXPECT_EQ(edited.find("name")->size(), 60u);
}

}  // namespace
}  // namespace palomint::json
