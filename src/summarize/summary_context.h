#pragma once
// What the summarization brief needs to know about one conversation: the brief's input,
// which the store fills in one snapshot read. It lives here, beside the brief, so that the
// store depends on the summarizer's input and never the other way round.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lirk_mcp::summarize {

struct SummarySpeaker {
  std::string id;  // the speaker id as decode_uuid gives it
  std::string label;
};

struct SummarySegment {
  std::string text;
  std::optional<std::string> speaker;  // a SummarySpeaker id, absent when the segment has none
  std::int64_t sort_order = 0;
};

struct SummaryContext {
  std::optional<std::string> title;     // already through title_hint
  std::optional<std::string> language;  // as stored
  std::optional<std::string> notes;     // already through trimmed_non_empty
  std::vector<std::string> participants;
  std::vector<SummarySpeaker> speakers;
  std::vector<SummarySegment> segments;
  bool truncated = false;
};

}  // namespace lirk_mcp::summarize
