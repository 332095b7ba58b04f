/*
 * Renders the HTML report for one GET operation whose query parameter has 250,000 properties with
 * four keywords each, a million keyword locations in all. The test checks that the page states the
 * total, writes the last property into the view's table, and runs to its closing tags.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openapi/report/html_page.h"

namespace palomint::openapi {
namespace {

// A schema of a million keyword locations renders, every line of it in the view's table.
TEST(HtmlPageSlow, MillionKeywordSchema) {
  constexpr int kProperties = 250000;
  std::vector<json::Member> properties;
  properties.reserve(kProperties);
  Parameter parameter;
  parameter.location = ParameterLocation::query;
  parameter.name = "big";
  for (int i = 0; i < kProperties; ++i) {
    const std::string name = "p" + std::to_string(i);
    properties.push_back(
        {json::Value::string(name),
         json::Value::object({{json::Value::string("type"), json::Value::string("string")},
                              {json::Value::string("minLength"), json::Value::integer(1)},
                              {json::Value::string("maxLength"), json::Value::integer(9)},
                              {json::Value::string("pattern"), json::Value::string("^a")}})});
    for (const char* keyword : {"/type", "/minLength", "/maxLength", "/pattern"}) {
      // Four locations per property under /properties/<name>: 250,000 × 4 = 1,000,000, the total
      // the page must print.
      parameter.keywords.insert_or_replace("/properties/" + name + keyword,
                                           {1, 0, 0, 0.0, KeywordEntryKind::Keyword, 0});
    }
  }
  parameter.schema = json::Value::object(
      {{json::Value::string("properties"), json::Value::object(std::move(properties))}});

  CoverageModel model(0, std::nullopt, std::nullopt);
  Operation& operation = *register_path(model, "/big").push_operation(http::HttpMethod::GET);
  // The operation is marked as hit once.
  operation.hits = 1;
  operation.parameters.push_back(std::move(parameter));
  const std::string page = render_html_report(model, {});
  EXPECT_NE(page.find("<b>0 of 1000000</b> keywords covered"), std::string::npos);
  // The one view is a plain table whose last property is written with its four keywords.
  EXPECT_NE(page.find("\"v\":[[0,1,0]]}</script>"), std::string::npos);
  // The last property's name appears quoted and escaped inside the page's script text.
  EXPECT_NE(page.find("\"\\\"p249999\\\": {\","), std::string::npos);
  // Requires the whole page to be written out, not cut short by its size.
  EXPECT_TRUE(page.ends_with("</script></body></html>"));
}

}  // namespace
}  // namespace palomint::openapi
