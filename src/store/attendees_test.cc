// The attendee decoder over every form the app has stored.

#include "store/attendees.h"

#include <gtest/gtest.h>

namespace lirk_mcp::store {
namespace {

// Each case pairs stored attendee text with the names decode_attendees must return. An expected
// empty list covers both records that yield no name and text the decoder rejects, because the
// decoder has no failure result to tell them apart.
TEST(DecodeAttendeesTest, DecodesEveryStoredForm) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> want;
  };
  // The rejection cases trace the fallbacks in order. A record list with a bad element is not read
  // as records at all. The text then becomes a list of strings only when every element is a
  // string, so "duplicate member, then strings fail too" and "strings with a null" both end empty.
  const Case cases[] = {
      {"empty displayName hides name",
       R"([{"email":"a@x","displayName":"","name":"Ann"}])",
       {"a@x"}},
      {"displayName first", R"([{"email":"a@x","displayName":"Dee","name":"Ann"}])", {"Dee"}},
      {"only a name", R"([{"name":"Ann"}])", {"Ann"}},
      {"null displayName falls to name", R"([{"displayName":null,"name":"Ann"}])", {"Ann"}},
      {"only an empty email: left out", R"([{"email":""}])", {}},
      {"empty object: left out", R"([{}])", {}},
      {"one space is a name", R"([{"name":" ","email":"a@x"}])", {" "}},
      {"other members ignored, whatever they hold",
       R"([{"id":7,"extra":{"name":5,"list":[1,{"a":null}]},"flag":true,"name":"Ann"}])",
       {"Ann"}},
      {"array of three",
       R"([["a@x",null,"Ann"],["b@x","",null],[null,null,null]])",
       {"Ann", "b@x"}},
      {"mixed forms keep order",
       R"([{"name":"One"},["two@x",null,null],{"email":"three@x"}])",
       {"One", "two@x", "three@x"}},
      {"surrounding white space", " \n[{\"name\":\"Ann\"}]\t", {"Ann"}},
      {"empty array", "[]", {}},
      {"strings as they are", R"(["Ann","","a@x"])", {"Ann", "", "a@x"}},
      {"duplicate member rejects the records", R"([{"name":"Ann","name":"Bo"}])", {}},
      {"duplicate member, then strings fail too", R"([{"email":"a","email":"b"}])", {}},
      {"number member rejects the records", R"([{"name":5}])", {}},
      {"nested value in a known member", R"([{"name":["Ann"]}])", {}},
      {"array of two", R"([["a@x","Ann"]])", {}},
      {"array of four", R"([["a@x",null,"Ann",null]])", {}},
      {"array with a number", R"([["a@x",1,"Ann"]])", {}},
      {"strings mixed with objects", R"(["Ann",{"name":"Bo"}])", {}},
      {"strings with a null", R"(["Ann",null])", {}},
      {"not JSON", "Ann, Bo", {}},
      {"trailing text", R"([{"name":"Ann"}] x)", {}},
      {"object at the top", R"({"name":"Ann"})", {}},
      {"empty text", "", {}},
      {"unterminated", R"([{"name":"Ann"})", {}},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failed expectation with the case name, so one loop can run every case
    // and still show which one broke.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_attendees(c.text), c.want);
  }
}

}  // namespace
}  // namespace lirk_mcp::store
