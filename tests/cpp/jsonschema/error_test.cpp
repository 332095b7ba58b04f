/*
 * Exercises the validation-error type from several sides. It checks each error kind's number,
 * keyword and rendered message, and the kinds whose message building throws InternalError. It
 * checks how the ValidationError factories borrow or own the instance and fill instance location,
 * schema location and evaluation path, including the path change a RefTracker causes. It checks
 * that into_owned detaches an error tree from its source document and that custom_validation_error
 * rewrites only a Custom keyword. Finally it steps through the empty, single and list error
 * iterators.
 */
#include "jsonschema/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/internal_error.h"
#include "json/reader.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using K = ValidationErrorKind;

using testing::parse;

// Starts from an error with no location, then swaps in an owned instance parsed from the given
// JSON text. The error then keeps its own copy and does not depend on the caller's string.
// describe() renders messages from this instance. For example, AdditionalItems{2} with "[1,2,3]"
// yields "(3 was unexpected)".
BoxedValidationError with_instance(ValidationErrorKind kind, std::string_view instance) {
  BoxedValidationError error = ValidationError::without_location(std::move(kind));
  error->instance = ErrorInstance::owned(parse(instance));
  return error;
}

// Turns a brace list of C strings into the vector<string> that name-listing kinds such as
// AdditionalProperties and UnevaluatedItems take.
std::vector<std::string> names(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

TEST(ErrorMessages, EveryTemplate) {
  // number is what kind.number() must return, and several rows share one number (every
  // PatternEngineError failure is 3, both ContentNotUtf8 rows are 15). keyword is what describe()
  // must report, and message doubles as context printed when the number or keyword check fails.
  struct Case {
    ValidationErrorKind kind;
    std::string_view instance;
    std::size_t number;
    std::string_view keyword;
    std::string_view message;
  };
  // Rows pin the wording rules. AdditionalItems lists the items from index limit on, so limit 2
  // over [1,2,3] shows only 3, with "was" for one item and "were" for more. Enum lists two options
  // and then counts the rest ("or 3 other candidates" for five), writes three options out in full,
  // and leaves nothing after "of " when empty. Counts pick singular or plural (1 item, 0
  // characters). Number literals keep their source text (1.50, 1e10, -1E+2), while object schemas
  // such as Not's come out compact.
  Case cases[] = {
      {K::AdditionalItems{2}, "[1,2,3]", 0, "additionalItems",
       "Additional items are not allowed (3 was unexpected)"},
      {K::AdditionalItems{1}, R"([1,"a",{"b":null}])", 0, "additionalItems",
       R"(Additional items are not allowed ("a", {"b":null} were unexpected))"},
      {K::AdditionalProperties{names({"foo"})}, "{}", 1, "additionalProperties",
       "Additional properties are not allowed ('foo' was unexpected)"},
      {K::AdditionalProperties{names({"foo", "bar"})}, "{}", 1, "additionalProperties",
       "Additional properties are not allowed ('foo', 'bar' were unexpected)"},
      {K::AnyOf{}, R"({"a":1.50})", 2, "anyOf",
       R"({"a":1.50} is not valid under any of the schemas listed in the 'anyOf' keyword)"},
      {K::PatternEngineError{PatternFailure::Parse, 3, "missing )"}, "null", 3, "pattern",
       "Parsing error at position 3: missing )"},
      {K::PatternEngineError{PatternFailure::Compile, 0, "too big"}, "null", 3, "pattern",
       "Error compiling regex: too big"},
      {K::PatternEngineError{PatternFailure::Execution, 0, "limit"}, "null", 3, "pattern",
       "Error executing regex: limit"},
      {K::PatternEvaluationFailed::for_pattern("^(a+)+$"), "\"aaa\"", 4, "pattern",
       "Regex engine failed to evaluate pattern '^(a+)+$'"},
      {K::Const{parse(R"({"b":[1e10,true]})")}, "1", 5, "const",
       R"({"b":[1e10,true]} was expected)"},
      {K::Contains{}, "[1,2]", 6, "contains", "None of [1,2] are valid under the given schema"},
      {K::ContentEncoding{"base64"}, R"("x!")", 7, "contentEncoding",
       R"("x!" is not compliant with "base64" content encoding)"},
      {K::ContentMediaType{"application/json"}, R"("{")", 8, "contentMediaType",
       R"("{" is not compliant with "application/json" media type)"},
      {K::Custom{"x-even", "3 is odd"}, "3", 9, "x-even", "3 is odd"},
      {K::Enum{parse("[1,2,3,4,5]")}, "0", 10, "enum",
       "0 is not one of 1, 2 or 3 other candidates"},
      {K::Enum{parse("[1,2,3,4]")}, "0", 10, "enum", "0 is not one of 1, 2 or 2 other candidates"},
      {K::Enum{parse("[1,2,3]")}, "0", 10, "enum", "0 is not one of 1, 2 or 3"},
      {K::Enum{parse(R"(["a","b"])")}, "0", 10, "enum", R"(0 is not one of "a" or "b")"},
      {K::Enum{parse("[null]")}, "0", 10, "enum", "0 is not one of null"},
      {K::Enum{parse("[]")}, "0", 10, "enum", "0 is not one of "},
      {K::ExclusiveMaximum{parse("10.0")}, "10.0", 11, "exclusiveMaximum",
       "10.0 is greater than or equal to the maximum of 10.0"},
      {K::ExclusiveMinimum{parse("-1E+2")}, "-100", 12, "exclusiveMinimum",
       "-100 is less than or equal to the minimum of -1E+2"},
      {K::FalseSchema{}, R"("a\"b\n")", 13, "falseSchema",
       R"(False schema does not allow "a\"b\n")"},
      {K::Format{"email"}, R"("x")", 14, "format", R"("x" is not a "email")"},
      {K::ContentNotUtf8{"ab\xff", 2, 1}, R"("YWL/")", 15, "contentEncoding",
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {K::ContentNotUtf8{"ab\xe2\x82", 2, std::nullopt}, R"("YWLigg==")", 15, "contentEncoding",
       "incomplete utf-8 byte sequence from index 2"},
      {K::MaxItems{1}, "[1,2]", 16, "maxItems", "[1,2] has more than 1 item"},
      {K::MaxItems{2}, "[1,2,3]", 16, "maxItems", "[1,2,3] has more than 2 items"},
      {K::Maximum{parse("1e2")}, "100.5", 17, "maximum",
       "100.5 is greater than the maximum of 1e2"},
      {K::MaxLength{1}, R"("ab")", 18, "maxLength", R"("ab" is longer than 1 character)"},
      {K::MaxLength{0}, R"("a")", 18, "maxLength", R"("a" is longer than 0 characters)"},
      {K::MaxProperties{1}, R"({"a":1,"b":2})", 19, "maxProperties",
       R"({"a":1,"b":2} has more than 1 property)"},
      {K::MaxProperties{0}, R"({"a":1})", 19, "maxProperties",
       R"({"a":1} has more than 0 properties)"},
      {K::MinItems{1}, "[]", 20, "minItems", "[] has less than 1 item"},
      {K::MinItems{3}, "[1]", 20, "minItems", "[1] has less than 3 items"},
      {K::Minimum{parse("-0.5")}, "-1", 21, "minimum", "-1 is less than the minimum of -0.5"},
      {K::MinLength{1}, R"("")", 22, "minLength", R"("" is shorter than 1 character)"},
      {K::MinLength{2}, R"("a")", 22, "minLength", R"("a" is shorter than 2 characters)"},
      {K::MinProperties{1}, "{}", 23, "minProperties", "{} has less than 1 property"},
      {K::MinProperties{0}, "{}", 23, "minProperties", "{} has less than 0 properties"},
      {K::MultipleOf{parse("0.10")}, "0.15", 24, "multipleOf", "0.15 is not a multiple of 0.10"},
      {K::Not{parse(R"({"type": "string"})")}, R"("x")", 25, "not",
       R"({"type":"string"} is not allowed for "x")"},
      {K::OneOfMultipleValid{}, "[1]", 26, "oneOf",
       "[1] is valid under more than one of the schemas listed in the 'oneOf' keyword"},
      {K::OneOfNotValid{}, "true", 27, "oneOf",
       "true is not valid under any of the schemas listed in the 'oneOf' keyword"},
      {K::Pattern{"^a\\d"}, R"("b")", 28, "pattern", R"("b" does not match "^a\d")"},
      {K::PropertyNames{with_instance(K::MaxLength{3}, R"("abcd")")}, "{}", 29, "propertyNames",
       R"("abcd" is longer than 3 characters)"},
      {K::Required{json::Value::string("a")}, "{}", 30, "required",
       R"("a" is a required property)"},
      {K::Type{JsonType(JsonType::Integer)}, R"("abc")", 31, "type",
       R"("abc" is not of type "integer")"},
      {K::Type{JsonTypeSet{JsonType::Integer, JsonType::Null}}, "5.5", 31, "type",
       R"(5.5 is not of types "null", "integer")"},
      {K::UnevaluatedItems{names({"1", "\"x\""})}, R"([0,1,"x"])", 32, "unevaluatedItems",
       R"(Unevaluated items are not allowed ('1', '"x"' were unexpected))"},
      {K::UnevaluatedProperties{names({"a"})}, R"({"a":1})", 33, "unevaluatedProperties",
       "Unevaluated properties are not allowed ('a' was unexpected)"},
      {K::UniqueItems{}, "[1,1.0]", 34, "uniqueItems", "[1,1.0] has non-unique elements"},
      {K::Referencing{referencing::ReferencingError::PointerToNowhere{"/$defs/x"}}, "null", 35,
       "$ref", "Pointer '/$defs/x' does not exist"},
  };
  // Iterates by non-const reference so that std::move can hand each row's kind to the error. Each
  // row is read only once.
  for (Case& c : cases) {
    BoxedValidationError error = with_instance(std::move(c.kind), c.instance);
    EXPECT_EQ(error->kind.number(), c.number) << c.message;
    // describe() gives the keyword and the message together. The keyword of a Custom kind comes
    // from the kind itself ("x-even"), not from a fixed table.
    ErrorDescription description = error->describe();
    EXPECT_EQ(description.keyword, c.keyword) << c.message;
    EXPECT_EQ(description.message, c.message);
  }
}

// Some kinds carry data their message cannot be built from. Examples are AdditionalItems whose
// instance is an object rather than an array, and Enum whose options are an object. For these,
// message() is expected to throw InternalError with a fixed text instead of returning.
TEST(ErrorMessages, KindsBuiltWrongAbort) {
  struct Case {
    ValidationErrorKind kind;
    std::string_view instance;
    std::string_view abort;
  };
  Case cases[] = {
      {K::AdditionalItems{0}, "{}", "Always valid"},
      {K::Enum{parse("{}")}, "1", "Enum options must be a JSON array"},
  };
  for (Case& c : cases) {
    BoxedValidationError error = with_instance(std::move(c.kind), c.instance);
    try {
      (void)error->message();
      // Reached only when message() returned normally, which counts as a failure for this row.
      ADD_FAILURE() << "no abort: " << c.abort;
    } catch (const InternalError& e) {
      EXPECT_EQ(e.what(), c.abort);
    }
  }
}

// create() stores a reference to the instance rather than a copy, so doc must outlive plain. The
// instance location is built lazily from root.push("items").push(1) and renders as "/items/1".
// With a null tracker the evaluation path is taken from the keyword location, and no absolute
// keyword location is set.
TEST(ErrorConstruction, CreateBorrowsAndPlacesTheError) {
  json::Value doc = parse(R"({"items":["a",7]})");
  const json::Value& seven = doc.find("items")->items()[1];
  LazyLocation root;
  LazyLocation items = root.push("items");
  LazyLocation at = items.push(std::uint64_t{1});
  Location keyword("/$defs/n/type");

  BoxedValidationError plain =
      ValidationError::create(K::Type{JsonType(JsonType::String)}, seven, at, keyword, nullptr);
  EXPECT_TRUE(plain->instance.is_borrowed());
  EXPECT_EQ(&plain->instance.get(), &seven);
  EXPECT_EQ(plain->instance_location.as_str(), "/items/1");
  EXPECT_EQ(plain->evaluation_path.form(), EvaluationPath::Form::FromSchemaLocation);
  EXPECT_EQ(plain->full_evaluation_path().as_str(), "/$defs/n/type");
  EXPECT_FALSE(plain->absolute_keyword_location.has_value());

  // With a tracker, the expected path is the relative ref location followed by whatever in the
  // keyword location lies past the ref target. Here "/$defs/n/type" minus "/$defs/n" leaves
  // "/type", giving "/properties/items/items/$ref/type".
  Location relative("/properties/items/items/$ref"), target("/$defs/n");
  RefTracker tracker(relative, target, nullptr);
  BoxedValidationError tracked =
      ValidationError::create(K::Type{JsonType(JsonType::String)}, seven, at, keyword, &tracker);
  EXPECT_EQ(tracked->full_evaluation_path().as_str(), "/properties/items/items/$ref/type");
}

// The format factory takes the schema location, an explicit evaluation path, the instance
// location, the instance and the format name. The instance is kept by address, as the pointer
// comparison shows.
TEST(ErrorConstruction, FormatAndWithoutLocation) {
  json::Value instance = json::Value::string("not-mail");
  BoxedValidationError format =
      ValidationError::format(Location("/format"), EvaluationPath::explicit_path(Location("/e")),
                              Location("/0"), instance, "email");
  EXPECT_EQ(format->kind.get_if<K::Format>()->format, "email");
  EXPECT_EQ(&format->instance.get(), &instance);
  EXPECT_EQ(format->instance_location.as_str(), "/0");
  EXPECT_EQ(format->full_evaluation_path().as_str(), "/e");

  // without_location yields an owned null instance, empty instance and schema locations, and an
  // explicit evaluation path. Its message still renders from the kind alone.
  BoxedValidationError bare = ValidationError::without_location(
      K::Referencing{referencing::ReferencingError::NoSuchAnchor{"a"}});
  EXPECT_FALSE(bare->instance.is_borrowed());
  EXPECT_TRUE(bare->instance.get().is_null());
  EXPECT_TRUE(bare->instance_location.shares_text_with(empty_location()));
  EXPECT_TRUE(bare->schema_location.shares_text_with(empty_location()));
  EXPECT_EQ(bare->evaluation_path.form(), EvaluationPath::Form::Explicit);
  EXPECT_EQ(bare->describe().message, "Anchor 'a' does not exist");
}

// The error is built inside a scope that borrows from doc, then converted with into_owned before
// doc is destroyed. The checks after the scope read the instance, the path and the nested error,
// which only works if every borrowed value was copied.
TEST(ErrorConstruction, IntoOwnedOutlivesTheDocument) {
  BoxedValidationError error;
  {
    json::Value doc = parse(R"({"names":{"abcd":1},"x":[1,{"deep":"text"}]})");
    const json::Value& x = *doc.find("x");
    const json::Value& key = doc.find("names")->members()[0].key;
    Location relative("/$ref"), target("/$defs/t");
    // The tracker makes the outer error's path "/$ref" plus "/propertyNames", the part of
    // "/$defs/t/propertyNames" after "/$defs/t". into_owned is then expected to freeze that path
    // as Explicit.
    RefTracker tracker(relative, target, nullptr);
    LazyLocation root;
    BoxedValidationError inner = ValidationError::create(K::MaxLength{3}, key, root,
                                                         Location("/$defs/t/maxLength"), nullptr);
    error = ValidationError::create(K::PropertyNames{std::move(inner)}, x, root.push("x"),
                                    Location("/$defs/t/propertyNames"), &tracker);
    // Reassigning replaces the borrowing error. From here on error must not refer to doc, key or
    // x.
    error = ValidationError::into_owned(std::move(error));
  }
  EXPECT_FALSE(error->instance.is_borrowed());
  EXPECT_EQ(json::to_json(error->instance.get()), R"([1,{"deep":"text"}])");
  EXPECT_EQ(error->evaluation_path.form(), EvaluationPath::Form::Explicit);
  EXPECT_EQ(error->evaluation_path.path().as_str(), "/$ref/propertyNames");
  // The nested PropertyNames error must be owned too, because its instance is the key "abcd"
  // inside the destroyed doc. The outer message is rendered from it.
  const ValidationError& inner = *error->kind.get_if<K::PropertyNames>()->error;
  EXPECT_FALSE(inner.instance.is_borrowed());
  EXPECT_EQ(error->describe().message, R"("abcd" is longer than 3 characters)");
}

// custom_validation_error re-targets an error raised under a custom keyword. A Custom kind takes
// the given keyword name ("inner" becomes "x-check"), while any other kind keeps its own keyword.
// In both cases the instance becomes the given one (so the message uses "q"), the instance
// location is cleared, and the schema location and explicit evaluation path both become
// "/paths/x-check".
TEST(ErrorConstruction, CustomValidationErrorReplacesOnlyTheCustomKeyword) {
  struct Case {
    ValidationErrorKind kind;
    std::string_view keyword, message;
  };
  Case cases[] = {
      {K::Custom{"inner", "bad value"}, "x-check", "bad value"},
      {K::MinLength{2}, "minLength", R"("q" is shorter than 2 characters)"},
  };
  json::Value instance = json::Value::string("q");
  for (Case& c : cases) {
    // other lives only for this iteration and is borrowed by original. The address check below
    // shows that made points at instance instead.
    json::Value other = json::Value::string("other");
    BoxedValidationError original = ValidationError::create(
        std::move(c.kind), other, LazyLocation().push("p"), Location("/inner"), nullptr);
    BoxedValidationError made = custom_validation_error(std::move(original), instance,
                                                        Location("/paths/x-check"), "x-check");
    ErrorDescription description = made->describe();
    EXPECT_EQ(description.keyword, c.keyword);
    EXPECT_EQ(description.message, c.message);
    EXPECT_EQ(&made->instance.get(), &instance);
    EXPECT_TRUE(made->instance_location.empty());
    EXPECT_EQ(made->schema_location.as_str(), "/paths/x-check");
    EXPECT_EQ(made->evaluation_path.form(), EvaluationPath::Form::Explicit);
    EXPECT_EQ(made->full_evaluation_path().as_str(), "/paths/x-check");
  }
}

// size_hint returns {lower, upper} bounds on the errors left. next() returns nullptr once an
// iterator is exhausted.
TEST(ErrorIterators, YieldInOrderAndDropSkippedErrors) {
  auto error = [](std::uint64_t limit) {
    return ValidationError::without_location(K::MaxItems{limit});
  };
  auto limit_of = [](const BoxedValidationError& e) {
    return e->kind.get_if<K::MaxItems>()->limit;
  };

  EmptyErrorIterator empty;
  EXPECT_EQ(empty.size_hint(), (ErrorSizeHint{0, 0}));
  EXPECT_EQ(empty.next(), nullptr);

  SingleErrorIterator single(error(1));
  EXPECT_EQ(single.size_hint(), (ErrorSizeHint{1, 1}));
  EXPECT_EQ(limit_of(single.next()), 1u);
  EXPECT_EQ(single.size_hint(), (ErrorSizeHint{0, 0}));
  EXPECT_EQ(single.next(), nullptr);
  SingleErrorIterator skipped(error(1));
  skipped.skip(1);
  EXPECT_EQ(skipped.next(), nullptr);
  // A single iterator built from nullptr holds nothing and reports {0, 0} from the start.
  EXPECT_EQ(SingleErrorIterator(nullptr).size_hint(), (ErrorSizeHint{0, 0}));

  std::vector<BoxedValidationError> list;
  // The limits 1 to 4 act as identities, so the values read back show both order and which errors
  // skip() dropped.
  for (std::uint64_t i = 1; i <= 4; ++i) list.push_back(error(i));
  ErrorListIterator all(std::move(list));
  EXPECT_EQ(all.size_hint(), (ErrorSizeHint{4, 4}));
  EXPECT_EQ(limit_of(all.next()), 1u);
  // Drops the error with limit 2, leaving 3 and 4, hence the hint {2, 2}.
  all.skip(1);
  EXPECT_EQ(all.size_hint(), (ErrorSizeHint{2, 2}));
  EXPECT_EQ(limit_of(all.next()), 3u);
  // Skipping past the end is expected to stop at the end, leaving {0, 0} and a null next().
  all.skip(10);
  EXPECT_EQ(all.size_hint(), (ErrorSizeHint{0, 0}));
  EXPECT_EQ(all.next(), nullptr);
}

}  // namespace
}  // namespace palomint::jsonschema
