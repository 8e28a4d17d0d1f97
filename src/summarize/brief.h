#pragma once
// The summarization brief: the text that summarize_conversation returns so that the client's
// model writes the summary itself. It carries the app's guidelines and default template, the
// facts about the conversation (language, title, participants, notes), the transcript as
// speaker turns, and a closing instruction. Pure text processing.

#include <string>
#include <string_view>

#include "summarize/summary_context.h"

namespace lirk_mcp::summarize {

// The brief for one conversation. Blocks are separated by one blank line and the text does
// not end with a line feed. Cannot fail: missing fields leave out their lines and blank texts
// are dropped. Builds the text in one buffer sized up front, in time linear in its length
// (plus sorting the segments).
std::string compose(const SummaryContext& context);

// Appends the brief to `out` escaped as the content of a JSON string (quotes excluded): the
// text a tool result carries, written into its reply without a copy of its own. The pieces
// the brief is made of are valid UTF-8 each, as the store reads text, and every stored text
// stands between ASCII pieces, so escaping them one by one gives the brief's own escape.
void append_brief_as_json_content(std::string& out, const SummaryContext& context);

// The part of `text` after its front matter: when `text` starts with "---\n", everything
// after the first "\n---\n" that follows; otherwise, or when no such line closes it, `text`
// unchanged. A closing "---" at the very end without a line feed therefore leaves the front
// matter in place. The result is a sub-range of `text`.
std::string_view strip_frontmatter(std::string_view text);

}  // namespace lirk_mcp::summarize
