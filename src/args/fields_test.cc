/*
 * Tests table-driven argument decoding and schema building on a three-field record, plus the float
 * formatting that decoding messages use. Each case parses JSON and passes it to decode_sample,
 * which hands the record's Field table and type name to decode. The case then compares the decoded
 * fields or the exact error message. The same kSampleFields table also feeds input_schema, so
 * changing a field's kind, key or description affects both the decoding tests and the expected
 * schema text.
 */
#include "args/fields.h"

#include <gtest/gtest.h>

#include <limits>

namespace lirk_mcp::args {
namespace {

// Wraps the parsed value in the optional that decode takes; nlohmann::json::parse throws on
// malformed text, so every input here must be valid JSON.
std::optional<nlohmann::json> parse(const char* text) { return nlohmann::json::parse(text); }

// A record with one field of each kind, in the shape the tools use.
struct SampleArgs {
  std::optional<std::string> id;
  std::optional<std::string> search;
  std::optional<std::int64_t> limit;
};

// This table's order decides which failing field is reported first, not the key order in the JSON
// object, and only the required_text entry ends up in the schema's required list.
constexpr Field<SampleArgs> kSampleFields[] = {
    required_text("id", &SampleArgs::id, "The id."),
    optional_text("search", &SampleArgs::search, "A filter."),
    limit("limit", &SampleArgs::limit, "At most this many."),
};

Result<SampleArgs> decode_sample(const std::optional<nlohmann::json>& arguments) {
  // This name is what the not-an-object message repeats after "expected struct".
  return decode<SampleArgs>(arguments, "SampleArgs", kSampleFields);
}

TEST(DecodeArgsTest, ReportsAWrongTypeTheWayClientsSeeIt) {
  const std::string prefix = "failed to deserialize parameters: invalid type: ";
  struct Case {
    const char* arguments;
    std::string want;
  };
  // Numbers keep their JSON kind in the message, so 18446744073709551615, though past the signed
  // range, still reads as an integer, while 5.0 and 1e30 are floating point and are shown through
  // display_float.
  const Case cases[] = {
      {R"({"id":true})", prefix + "boolean `true`, expected a string"},
      {R"({"id":false})", prefix + "boolean `false`, expected a string"},
      {R"({"id":5})", prefix + "integer `5`, expected a string"},
      {R"({"id":-5})", prefix + "integer `-5`, expected a string"},
      {R"({"id":18446744073709551615})",
       prefix + "integer `18446744073709551615`, expected a string"},
      {R"({"id":1.5})", prefix + "floating point `1.5`, expected a string"},
      {R"({"id":5.0})", prefix + "floating point `5.0`, expected a string"},
      {R"({"id":1e30})",
       prefix + "floating point `1000000000000000000000000000000.0`, expected a string"},
      {R"({"id":1e-7})", prefix + "floating point `0.0000001`, expected a string"},
      {R"({"id":[]})", prefix + "sequence, expected a string"},
      {R"({"id":["a"]})", prefix + "sequence, expected a string"},
      {R"({"id":{}})", prefix + "map, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result<SampleArgs> got = decode_sample(parse(c.arguments));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidArgument);
  }
}

TEST(DecodeArgsTest, ChecksEveryTextFieldAndNeverALimit) {
  const std::string want =
      "failed to deserialize parameters: invalid type: integer `5`, expected a string";
  EXPECT_EQ(decode_sample(parse(R"({"id":5})")).error().message(), want);
  EXPECT_EQ(decode_sample(parse(R"({"search":5})")).error().message(), want);
  // The first field in the record's order that fails is the one reported.
  EXPECT_EQ(decode_sample(parse(R"({"search":[],"id":true})")).error().message(),
            "failed to deserialize parameters: invalid type: boolean `true`, expected a string");
  // A limit never fails decoding: what it cannot use is absent.
  const Result<SampleArgs> listing = decode_sample(parse(R"({"limit":[1,2],"search":"x"})"));
  // [1,2] is neither a number nor a digit string, so lenient reading leaves limit absent while the
  // valid search still decodes.
  ASSERT_TRUE(listing.ok());
  EXPECT_FALSE(listing->limit.has_value());
  EXPECT_EQ(listing->search, "x");
}

TEST(DecodeArgsTest, TakesAbsentNullAndUnknownKeysQuietly) {
  // Absent and null arguments are an empty object.
  for (const std::optional<nlohmann::json>& arguments :
       {std::optional<nlohmann::json>(), parse("null"), parse("{}")}) {
    const Result<SampleArgs> sample = decode_sample(arguments);
    ASSERT_TRUE(sample.ok());
    EXPECT_FALSE(sample->id.has_value());
    EXPECT_FALSE(sample->search.has_value());
    EXPECT_FALSE(sample->limit.has_value());
  }

  // Unknown keys are ignored whatever their type; keys match case-sensitively.
  const Result<SampleArgs> ignored =
      decode_sample(parse(R"({"ID":5,"extra":[1],"Limit":{},"id":null})"));
  ASSERT_TRUE(ignored.ok());
  // An explicit null for a known key counts as absent, and "ID" and "Limit" differ from the real
  // keys only in case, so neither is read.
  EXPECT_FALSE(ignored->id.has_value());
  EXPECT_FALSE(ignored->limit.has_value());

  // Strings are taken unchanged, not trimmed; limits are read leniently.
  const Result<SampleArgs> search = decode_sample(parse(R"({"search":"  hi  ","limit":"+7"})"));
  ASSERT_TRUE(search.ok());
  EXPECT_EQ(search->search, "  hi  ");
  EXPECT_EQ(search->limit, 7);
}

TEST(DecodeArgsTest, RefusesArgumentsThatAreNotAnObject) {
  // [1] is an array, so decoding fails before any field is looked at and the message names the
  // record type instead of a field.
  const Result<SampleArgs> got = decode_sample(parse("[1]"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "failed to deserialize parameters: invalid type: sequence, expected struct "
            "SampleArgs");
}

TEST(InputSchemaTest, DescribesEachKindAndListsTheRequiredFields) {
  const nlohmann::json schema = input_schema<SampleArgs>(kSampleFields);
  // nlohmann::json objects keep keys sorted, so the dump lists id, limit, search alphabetically
  // rather than in table order; optional fields allow null with a null default, and only the
  // required one has a bare type.
  EXPECT_EQ(schema.dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{)"
            R"("id":{"description":"The id.","type":"string"},)"
            R"("limit":{"default":null,"description":"At most this many.","format":"int64",)"
            R"("type":["integer","null"]},)"
            R"("search":{"default":null,"description":"A filter.","type":["string","null"]}},)"
            R"("required":["id"],"type":"object"})");
  // Without a required field there is no "required" member at all.
  const nlohmann::json open = input_schema<SampleArgs>(std::span(kSampleFields).subspan(1));
  EXPECT_FALSE(open.contains("required"));
}

TEST(DisplayFloatTest, WritesPlainDecimalsWithAPoint) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {-2.0, "-2.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e30, "1000000000000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Shortest round-trip digits make 0.1 print as 0.1 instead of its longer exact binary value,
    // and whole values such as 100.0 keep ".0".
    EXPECT_EQ(display_float(c.value), c.want);
  }
  // The smallest denormal: 323 zeros after the point, then its one significant digit.
  EXPECT_EQ(display_float(5e-324), "0." + std::string(323, '0') + "5");
  // The largest double: 309 digits and ".0", no exponent.
  const std::string largest = display_float(std::numeric_limits<double>::max());
  // 309 integer digits plus the point and one zero give 311 characters; after the 17 significant
  // digits checked below, the integer part is padded with zeros.
  EXPECT_EQ(largest.size(), 311u);
  EXPECT_TRUE(largest.starts_with("17976931348623157"));
  EXPECT_TRUE(largest.ends_with("0.0"));
}

}  // namespace
}  // namespace lirk_mcp::args
