/*
 * Tests decode_args for each tool's argument record, and display_float, which the decoding
 * messages use to show numbers. Cases feed parsed JSON to decode_args, then compare the decoded
 * optional fields, or a failure's exact message and InvalidArgument kind. Every record is checked
 * for refusing a non-string in its text field and for treating absent, null and unknown keys as
 * nothing.
 */
#include "args/tool_args.h"

#include <gtest/gtest.h>

#include <limits>

namespace lirk_mcp::args {
namespace {

// Returns the parsed value in the optional that decode_args takes; invalid JSON text would throw
// from nlohmann::json::parse.
std::optional<nlohmann::json> parse(const char* text) { return nlohmann::json::parse(text); }

TEST(DecodeArgsTest, ReportsAWrongTypeTheWayClientsSeeIt) {
  const std::string prefix = "failed to deserialize parameters: invalid type: ";
  struct Case {
    const char* arguments;
    std::string want;
  };
  // Each message gives the value's kind and spelling, then "expected a string": numbers show their
  // JSON spelling or display_float's plain decimals, arrays say "sequence" and objects say "map".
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
    const Result<GetSummaryArgs> got = decode_args<GetSummaryArgs>(parse(c.arguments));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().kind(), ErrorKind::InvalidArgument);
  }
}

TEST(DecodeArgsTest, ChecksTheTextFieldOfEveryRecord) {
  const std::string want =
      "failed to deserialize parameters: invalid type: integer `5`, expected a string";
  // Each record gets an integer 5 in its text field, so all six produce the same message whatever
  // the key is called.
  EXPECT_EQ(decode_args<ListConversationsArgs>(parse(R"({"status":5})")).error().message(), want);
  EXPECT_EQ(decode_args<SearchTranscriptsArgs>(parse(R"({"query":5})")).error().message(), want);
  EXPECT_EQ(decode_args<GetConversationArgs>(parse(R"({"id":5})")).error().message(), want);
  EXPECT_EQ(decode_args<GetSummaryArgs>(parse(R"({"id":5})")).error().message(), want);
  EXPECT_EQ(decode_args<SummarizeConversationArgs>(parse(R"({"id":5})")).error().message(), want);
  EXPECT_EQ(decode_args<ListPeopleArgs>(parse(R"({"search":5})")).error().message(), want);
}

TEST(DecodeArgsTest, TakesAbsentNullAndUnknownKeysQuietly) {
  // Absent and null arguments are an empty object.
  for (const std::optional<nlohmann::json>& arguments :
       {std::optional<nlohmann::json>(), parse("null"), parse("{}")}) {
    const Result<ListPeopleArgs> people = decode_args<ListPeopleArgs>(arguments);
    ASSERT_TRUE(people.ok());
    EXPECT_FALSE(people->search.has_value());
    EXPECT_FALSE(people->limit.has_value());
    const Result<GetConversationArgs> conversation = decode_args<GetConversationArgs>(arguments);
    ASSERT_TRUE(conversation.ok());
    EXPECT_FALSE(conversation->id.has_value());
  }

  // Unknown keys are ignored whatever their type; keys match case-sensitively.
  const Result<GetConversationArgs> ignored =
      decode_args<GetConversationArgs>(parse(R"({"ID":5,"extra":[1],"limit":{},"id":null})"));
  // limit is not a field of GetConversationArgs, so even an object under that key is ignored, and
  // null for id leaves it absent.
  ASSERT_TRUE(ignored.ok());
  EXPECT_FALSE(ignored->id.has_value());

  // Strings are taken unchanged, not trimmed.
  const Result<SearchTranscriptsArgs> search =
      decode_args<SearchTranscriptsArgs>(parse(R"({"query":"  hi  ","limit":"+7","id":3})"));
  // id is unknown to SearchTranscriptsArgs, so its integer value is never checked, while the
  // string "+7" becomes limit 7.
  ASSERT_TRUE(search.ok());
  EXPECT_EQ(search->query, "  hi  ");
  EXPECT_EQ(search->limit, 7);

  // A limit never fails decoding: what it cannot use is absent.
  const Result<ListConversationsArgs> listing =
      decode_args<ListConversationsArgs>(parse(R"({"limit":[1,2],"status":"complete"})"));
  ASSERT_TRUE(listing.ok());
  EXPECT_FALSE(listing->limit.has_value());
  EXPECT_EQ(listing->status, "complete");
}

TEST(DecodeArgsTest, RefusesArgumentsThatAreNotAnObject) {
  // The message ends with the decoded record's type name, here GetSummaryArgs.
  const Result<GetSummaryArgs> got = decode_args<GetSummaryArgs>(parse("[1]"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "failed to deserialize parameters: invalid type: sequence, expected struct "
            "GetSummaryArgs");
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
    // Whole values keep a trailing ".0", and tiny or huge magnitudes are written out in full, for
    // example 1e-7 as 0.0000001, never with an exponent.
    EXPECT_EQ(display_float(c.value), c.want);
  }
  // The smallest denormal: 323 zeros after the point, then its one significant digit.
  EXPECT_EQ(display_float(5e-324), "0." + std::string(323, '0') + "5");
  // The largest double: 309 digits and ".0", no exponent.
  const std::string largest = display_float(std::numeric_limits<double>::max());
  // These 17 leading digits are the shortest that round-trip the maximum; the remaining integer
  // digits are zeros, followed by ".0".
  EXPECT_EQ(largest.size(), 311u);
  EXPECT_TRUE(largest.starts_with("17976931348623157"));
  EXPECT_TRUE(largest.ends_with("0.0"));
}

}  // namespace
}  // namespace lirk_mcp::args
