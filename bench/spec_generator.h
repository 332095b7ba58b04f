// A generated OpenAPI 3.0 description of the size the benchmarks measure on: about a thousand
// operations whose schemas reference shared components from hundreds of places.
#pragma once

#include <fmt/format.h>

#include <string>

namespace palomint::bench {

// Each resource adds two paths with five operations between them (get and post on the collection,
// then get, put and delete on one item), so the default 200 resources give 1000 operations.
inline std::string generate_spec_json(int resources = 200, int components = 2800) {
  std::string out;
  // 12 << 20 is 12,582,912 bytes, reserved up front so the many appends below do not keep growing
  // the string.
  out.reserve(12 << 20);
  out += R"({"openapi":"3.0.3","info":{"title":"Generated","version":"1.0.0"},)";
  out += R"("servers":[{"url":"https://api.example.com/v1"}],"paths":{)";
  // Builds a $ref object naming ModelN; in fmt, doubled braces stand for literal ones.
  auto schema_ref = [](int i) {
    return fmt::format(R"({{"$ref":"#/components/schemas/Model{}"}})", i);
  };
  for (int r = 0; r < resources; ++r) {
    // A comma comes before every resource after the first, which keeps the paths object valid
    // JSON.
    if (r > 0) out += ',';
    // A few models used by many operations, as real descriptions share their main types.
    int model = r % 20;
    // {0} is the resource number, {1} picks one of 17 tags and {2} is the shared model reference:
    // r=45 gives tag t11 and Model5.
    out += fmt::format(
        R"("/resource{0}":{{"get":{{"operationId":"list{0}","tags":["t{1}"],"summary":"List resource {0} items with paging and filters",)"
        R"("parameters":[{{"name":"limit","in":"query","schema":{{"type":"integer","minimum":1,"maximum":500,"default":20}}}},)"
        R"({{"name":"offset","in":"query","schema":{{"type":"integer","minimum":0}}}},)"
        R"({{"name":"X-Request-Id","in":"header","required":false,"schema":{{"type":"string","format":"uuid"}}}}],)"
        R"("responses":{{"200":{{"description":"A page of items","content":{{"application/json":{{"schema":{{"type":"array","items":{2}}}}}}}}},)"
        R"("400":{{"description":"Bad request","content":{{"application/json":{{"schema":{{"$ref":"#/components/schemas/Error"}}}}}}}}}}}},)"
        R"("post":{{"operationId":"create{0}","requestBody":{{"required":true,"content":{{"application/json":{{"schema":{2}}}}}}},)"
        R"("responses":{{"201":{{"description":"Created","content":{{"application/json":{{"schema":{2}}}}}}},"default":{{"description":"Error","content":{{"application/json":{{"schema":{{"$ref":"#/components/schemas/Error"}}}}}}}}}}}}}},)"
        R"("/resource{0}/{{id}}":{{"parameters":[{{"name":"id","in":"path","required":true,"schema":{{"type":"string","pattern":"^[a-z0-9-]{{8,64}}$"}}}}],)"
        R"("get":{{"operationId":"get{0}","responses":{{"200":{{"description":"The item","content":{{"application/json":{{"schema":{2}}}}}}},"404":{{"description":"Not found"}}}}}},)"
        R"("put":{{"operationId":"put{0}","requestBody":{{"content":{{"application/json":{{"schema":{2}}}}}}},"responses":{{"200":{{"description":"Replaced","content":{{"application/json":{{"schema":{2}}}}}}},"4XX":{{"description":"Client error"}}}}}},)"
        R"("delete":{{"operationId":"delete{0}","responses":{{"204":{{"description":"Deleted"}}}}}}}})",
        r, r % 17, schema_ref(model));
  }
  // Closes the paths object and opens components.schemas with Error first, so each model appended
  // below can begin with a comma.
  out +=
      R"(},"components":{"schemas":{"Error":{"type":"object","required":["code","message"],"properties":{"code":{"type":"integer"},"message":{"type":"string"}}})";
  // Every model gets 40 fields, and p % 5 picks their kind, eight fields of each kind.
  for (int c = 0; c < components; ++c) {
    out += fmt::format(
        R"(,"Model{}":{{"type":"object","description":"Model number {} of the generated API, with enough prose to look like a real description of a resource that people document at length.","required":["id","name"],"additionalProperties":false,"properties":{{)",
        c, c);
    for (int p = 0; p < 40; ++p) {
      if (p > 0) out += ',';
      switch (p % 5) {
        case 0:
          out += fmt::format(
              R"("field{}":{{"type":"string","minLength":1,"maxLength":{},"description":"A text field of the model."}})",
              p, 64 + p);
          break;
        case 1:
          out += fmt::format(
              R"("field{}":{{"type":"integer","format":"int64","minimum":0,"maximum":{},"example":42}})",
              p, 1000000 + p);
          break;
        case 2:
          out += fmt::format(
              R"("field{}":{{"type":"string","enum":["alpha","beta","gamma","delta"],"nullable":true}})",
              p);
          break;
        case 3:
          out += fmt::format(
              R"("field{}":{{"type":"array","items":{{"type":"number","multipleOf":0.01}},"maxItems":{}}})",
              p, 10 + p);
          break;
        default:
          // Models refer to their neighbours in short chains, not to the whole graph.
          if ((c + 1) % 8 != 0) {
            // Models whose number plus one is a multiple of eight end a chain with a boolean, so
            // references run in chains of eight: Model6 points to Model7, and Model7 points
            // nowhere.
            out += fmt::format(R"("field{}":{})", p, schema_ref((c + 1) % components));
          } else {
            out += fmt::format(R"("field{}":{{"type":"boolean"}})", p);
          }
      }
    }
    // The id and name properties come after the 40 fields, matching the model's required list; the
    // braces close the properties and then the model.
    out += R"(,"id":{"type":"string","readOnly":true},"name":{"type":"string"}}})";
  }
  // Closes schemas, components and the root object.
  out += "}}}";
  return out;
}

}  // namespace palomint::bench
