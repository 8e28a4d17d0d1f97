#pragma once
// The people listing as the literal statements give it: recursive statements over the whole
// library. The page walk (people.cc) answers the same for less, is held to these by the
// differential tests, and hands over to them for data it cannot compare as SQL does.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dto/records.h"

namespace lirk_mcp::store {

// The LIKE pattern that finds `filter` anywhere in a name: "%", "_" and "\" match themselves
// once escaped with "\".
std::string like_pattern(std::string_view filter);

// The number of distinct completed conversations with a speaker linked to the person `id` or
// to a person merged into it, by one recursive statement.
Result<std::int64_t> completed_conversations_of(sqlite3* db, std::span<const std::uint8_t> id);

// The listing, then two recursive statements per listed person, in the caller's snapshot.
Result<std::vector<dto::Person>> literal_people(sqlite3* db,
                                                std::optional<std::string_view> name_filter,
                                                std::int64_t limit);

}  // namespace lirk_mcp::store
