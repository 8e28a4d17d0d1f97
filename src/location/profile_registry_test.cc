/*
 * Tests decode_profile_registry with tables of inputs. One table of accepted shapes checks the
 * decoded schema version and the ids in order. Another table of refused inputs checks that the
 * error text contains an expected fragment and never the library's bracketed exception tag. A
 * separate test confirms the active id is kept exactly as written.
 */
#include "location/profile_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lirk_mcp::location {
namespace {

// Two ids used across the cases; the decoder stores ids verbatim, so they are compared as plain
// strings.
constexpr const char* kA = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
constexpr const char* kB = "11111111-2222-3333-4444-555555555555";

// Flattens the decoded records to their ids so a whole list, order included, is compared in one
// EXPECT_EQ.
std::vector<std::string> ids_of(const ProfileRegistry& registry) {
  std::vector<std::string> ids;
  for (const ProfileRecord& profile : registry.profiles) ids.push_back(profile.id);
  return ids;
}

TEST(ProfileRegistryTest, DecodesEveryAcceptedShape) {
  // Each case holds a label for SCOPED_TRACE, the input, and the expected schema version and
  // profile ids.
  struct Case {
    const char* name;
    std::string json;
    std::uint64_t schema;
    std::vector<std::string> ids;
  };
  // std::string copies let the cases build JSON with + around the ids.
  const std::string a = kA, b = kB;
  // The cases cover both container forms at each level, members in any order, and unknown members
  // at any depth or repeated. They also cover escaped key names, matched after the parser
  // unescapes them, 2^64 - 1 as the largest schema version, and -0, which reaches number_integer
  // and is stored as 0.
  const Case cases[] = {
      {"object form",
       R"({"schemaVersion":1,"activeProfileId":")" + a + R"(","profiles":[{"id":")" + a +
           R"("},{"id":")" + b + R"("}]})",
       1,
       {a, b}},
      {"members in any order, white space around",
       " \n{ \"profiles\" : [ { \"id\" : \"" + a + "\" } ] , \"activeProfileId\" : \"" + a +
           "\" , \"schemaVersion\" : 1 }\n\t ",
       1,
       {a}},
      {"registry as an array", R"([1,")" + a + R"(",[{"id":")" + a + R"("}]])", 1, {a}},
      {"records as arrays",
       R"({"schemaVersion":1,"activeProfileId":")" + a + R"(","profiles":[[")" + a +
           R"("],{"id":")" + b + R"("}]})",
       1,
       {a, b}},
      {"unknown members anywhere are skipped whole",
       R"({"displayName":{"nested":[1,{"id":5}],"id":null},"schemaVersion":1,"x":[[[]]],)"
       R"("activeProfileId":")" +
           a + R"(","profiles":[{"name":"Work","id":")" + a + R"(","tags":["a",{"b":true}]}]})",
       1,
       {a}},
      {"an unknown member may repeat",
       R"({"note":1,"note":2,"schemaVersion":1,"activeProfileId":")" + a +
           R"(","profiles":[{"id":")" + a + R"(","x":1,"x":2}]})",
       1,
       {a}},
      {"escaped member names match",
       R"({"schema\u0056ersion":1,"activeProfileId":")" + a + R"(","profiles":[{"\u0069d":")" + a +
           R"("}]})",
       1,
       {a}},
      {"largest schema version",
       R"({"schemaVersion":18446744073709551615,"activeProfileId":"x","profiles":[]})",
       18446744073709551615ull,
       {}},
      {"minus zero is zero", R"({"schemaVersion":-0,"activeProfileId":"x","profiles":[]})", 0, {}},
  };
  // SCOPED_TRACE tags any failure with the case name, since all cases share these assertions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ProfileRegistry> registry = decode_profile_registry(c.json);
    // ASSERT stops this case before a failed Result is dereferenced and prints its error chain.
    ASSERT_TRUE(registry.ok()) << registry.error().chain();
    EXPECT_EQ(registry->schema_version, c.schema);
    EXPECT_EQ(ids_of(*registry), c.ids);
  }
}

// The braced lowercase form comes back as written; the decoder does not normalize ids.
TEST(ProfileRegistryTest, KeepsTheActiveIdAsStored) {
  const Result<ProfileRegistry> registry = decode_profile_registry(
      R"({"schemaVersion":1,"activeProfileId":"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}","profiles":[]})");
  ASSERT_TRUE(registry.ok()) << registry.error().chain();
  EXPECT_EQ(registry->active_profile_id, "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
}

// want is a fragment of the message rather than the whole text, so the library's wording around it
// may vary.
TEST(ProfileRegistryTest, RefusesWhatIsNotARegistry) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;  // a part of the reader's description
  };
  // Empty text, trailing data, comments, bad UTF-8 and a lone surrogate are refused by the
  // library's parser. Duplicate and missing members come from key and end_object, type faults from
  // wrong_type, and length faults from end_array or Excess. 1.0, 1e0 and 2^64 arrive as floats,
  // hence "the number".
  const Case cases[] = {
      {"empty text", "", "unexpected end of input"},
      {"invalid JSON", "{schemaVersion:1}", "parse error"},
      {"trailing data", R"({"schemaVersion":1,"activeProfileId":"x","profiles":[]} {})",
       "parse error"},
      {"trailing garbage", R"([1,"x",[]]x)", "parse error"},
      {"comment", R"({"schemaVersion":1,/*c*/"activeProfileId":"x","profiles":[]})", "parse error"},
      {"invalid UTF-8 in a string",
       "{\"schemaVersion\":1,\"activeProfileId\":\"\xff\",\"profiles\":[]}", "ill-formed UTF-8"},
      {"lone surrogate escape", R"({"schemaVersion":1,"activeProfileId":"\ud800","profiles":[]})",
       "surrogate"},
      {"duplicate schemaVersion",
       R"({"schemaVersion":1,"schemaVersion":1,"activeProfileId":"x","profiles":[]})",
       "duplicate member \"schemaVersion\""},
      {"duplicate activeProfileId",
       R"({"schemaVersion":1,"activeProfileId":"x","activeProfileId":"x","profiles":[]})",
       "duplicate member \"activeProfileId\""},
      {"duplicate profiles",
       R"({"schemaVersion":1,"activeProfileId":"x","profiles":[],"profiles":[]})",
       "duplicate member \"profiles\""},
      {"duplicate id in a record",
       R"({"schemaVersion":1,"activeProfileId":"x","profiles":[{"id":"a","id":"a"}]})",
       "duplicate member \"id\""},
      {"missing schemaVersion", R"({"activeProfileId":"x","profiles":[]})",
       "missing member \"schemaVersion\""},
      {"missing activeProfileId", R"({"schemaVersion":1,"profiles":[]})",
       "missing member \"activeProfileId\""},
      {"missing profiles", R"({"schemaVersion":1,"activeProfileId":"x"})",
       "missing member \"profiles\""},
      {"missing id", R"({"schemaVersion":1,"activeProfileId":"x","profiles":[{"name":"a"}]})",
       "missing member \"id\""},
      {"negative schema", R"({"schemaVersion":-1,"activeProfileId":"x","profiles":[]})",
       "negative integer"},
      {"fractional schema", R"({"schemaVersion":1.5,"activeProfileId":"x","profiles":[]})",
       "the number 1.5"},
      {"schema with a fraction of zero",
       R"({"schemaVersion":1.0,"activeProfileId":"x","profiles":[]})", "the number 1.0"},
      {"schema in exponent form", R"({"schemaVersion":1e0,"activeProfileId":"x","profiles":[]})",
       "the number"},
      {"schema too big",
       R"({"schemaVersion":18446744073709551616,"activeProfileId":"x","profiles":[]})",
       "the number"},
      {"schema as text", R"({"schemaVersion":"1","activeProfileId":"x","profiles":[]})",
       "invalid type for \"schemaVersion\""},
      {"active id as a number", R"({"schemaVersion":1,"activeProfileId":7,"profiles":[]})",
       "invalid type for \"activeProfileId\""},
      {"active id null", R"({"schemaVersion":1,"activeProfileId":null,"profiles":[]})",
       "found null"},
      {"profiles as an object", R"({"schemaVersion":1,"activeProfileId":"x","profiles":{}})",
       "invalid type for \"profiles\""},
      {"record as text", R"({"schemaVersion":1,"activeProfileId":"x","profiles":["a"]})",
       "invalid type for a profile record"},
      {"id as a number", R"({"schemaVersion":1,"activeProfileId":"x","profiles":[{"id":1}]})",
       "invalid type for \"id\""},
      {"registry as text", R"("registry")", "invalid type for the profile registry"},
      {"registry as null", "null", "invalid type for the profile registry"},
      {"short registry array", R"([1,"x"])", "invalid length 2"},
      {"long registry array", R"([1,"x",[],4])", "holds 3 values"},
      {"empty record array", R"([1,"x",[[]]])", "invalid length 0"},
      {"long record array", R"([1,"x",[["a","b"]]])", "holds 1 value"},
      {"record array of the wrong type", R"([1,"x",[[1]]])", "invalid type for \"id\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<ProfileRegistry> registry = decode_profile_registry(c.json);
    // The fragment is checked only after the decode is confirmed to have failed.
    ASSERT_FALSE(registry.ok());
    EXPECT_NE(registry.error().chain().find(c.want), std::string::npos) << registry.error().chain();
    // Confirms parse_error stripped the library's tag; faults raised by the reader itself never
    // carry it.
    EXPECT_EQ(registry.error().chain().find("[json.exception"), std::string::npos);
  }
}

}  // namespace
}  // namespace lirk_mcp::location
