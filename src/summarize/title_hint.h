#pragma once
// Prepares a conversation's title and notes for the summarization brief. Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace lirk_mcp::summarize {

// The title to show the summarizer: absent when the stored title, byte for byte, is the
// app's automatic title for the stored date ("Lirk Mar 5, 2025 at 3:07 PM"), or is blank;
// otherwise the title trimmed of White_Space.
std::optional<std::string> title_hint(std::string_view title, std::string_view date);

// The text trimmed of White_Space; absent when absent or when nothing is left.
std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> text);

}  // namespace lirk_mcp::summarize
