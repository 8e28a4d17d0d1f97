/*
 * Tests for UUIDs. Each accepted form of one value must format to the same upper- and lower-case
 * text. Each kind of malformed text must fail. Comparison must follow the bytes read as unsigned.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <compare>

namespace lirk_mcp {
namespace {

TEST(UuidTest, ParsesTheFourForms) {
  const char* kWant = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // Mixed cases show that digits of either case parse to the same bytes.
  const char* forms[] = {
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
      "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
      "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
      "{0f1e2d3c-4B5A-6978-8796-a5b4c3d2e1f0}",
      "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const Result<Uuid> uuid = parse_uuid(form);
    ASSERT_TRUE(uuid.ok()) << uuid.error().chain();
    EXPECT_EQ(format_uuid_upper(*uuid), kWant);
    EXPECT_EQ(format_uuid_lower(*uuid), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  }
}

TEST(UuidTest, RefusesMalformedText) {
  // In order: empty, one digit short, a non-hexadecimal digit, a wrong separator, an unclosed
  // brace, an upper-case prefix, a leading space, a hyphen in the wrong place in 36 characters,
  // and a bad digit in the 32-digit form.
  const char* bad[] = {
      "",
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",
      "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",
      "0f1e2d3c+4b5a-6978-8796-a5b4c3d2e1f0",
      "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
      "URN:UUID:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
      " 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
      "0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0a",
      "0f1e2d3c4b5a69788796a5b4c3d2e1fZ",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_uuid(text).ok());
  }
}

TEST(UuidTest, OrdersByBytesAsUnsigned) {
  // The order of the text form: the first differing byte decides, 0x80 sorts after 0x7f.
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    std::strong_ordering want;
  };
  const Case cases[] = {
      {"equal", "00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000001",
       std::strong_ordering::equal},
      {"last byte", "00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000002",
       std::strong_ordering::less},
      {"first byte wins over later ones", "02000000-0000-0000-0000-000000000000",
       "01ffffff-ffff-ffff-ffff-ffffffffffff", std::strong_ordering::greater},
      {"high bit is unsigned", "80000000-0000-0000-0000-000000000000",
       "7f000000-0000-0000-0000-000000000000", std::strong_ordering::greater},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dereferenced without a check, since every text in the table is well formed.
    const Uuid a = *parse_uuid(c.a);
    const Uuid b = *parse_uuid(c.b);
    EXPECT_EQ(a <=> b, c.want);
    // Equality must agree with the three-way comparison in every case.
    EXPECT_EQ(a == b, c.want == std::strong_ordering::equal);
  }
}

}  // namespace
}  // namespace lirk_mcp
