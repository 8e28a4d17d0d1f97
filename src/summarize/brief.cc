#include "summarize/brief.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json_writer.h"
#include "base/text.h"
#include "base/unicode.h"
#include "summarize/documents.h"

namespace lirk_mcp::summarize {
namespace {

constexpr std::string_view kBlockSeparator = "\n\n";
constexpr std::string_view kSeparatorBlock = "----";
constexpr std::string_view kTruncatedNote =
    "[Note: this conversation is long; the transcript below is truncated to its earlier part. "
    "Summarize what is present and don't infer the rest.]";
constexpr std::string_view kLanguagePrefix = "Write the summary in this language: ";
constexpr std::string_view kSameLanguageLine =
    "Write the summary in the same language as the transcript.";
constexpr std::string_view kTitlePrefix = "Conversation title: ";
constexpr std::string_view kParticipantsPrefix = "Participants: ";
constexpr std::string_view kParticipantsSeparator = ", ";
constexpr std::string_view kNotesHeading = "User's notes (their own context and priorities):";
constexpr std::string_view kTranscriptHeading = "Transcript:";
constexpr std::string_view kClosingInstruction =
    "Now write the summary as Markdown, following the rules above. Output only the summary.";

constexpr std::string_view kUserLabel = "Me";
constexpr std::string_view kNumberedSpeakerPrefix = "Speaker ";

std::string_view trim_trailing_white_space(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

// The guidelines body, a blank line and the template body; the documents never change, so
// this is built once.
std::string_view header_block() {
  static const std::string header = [] {
    std::string text(trim_trailing_white_space(strip_frontmatter(guidelines_document())));
    text += kBlockSeparator;
    text += trim_trailing_white_space(strip_frontmatter(default_template_document()));
    return text;
  }();
  return header;
}

// The app's generic labels ("Speaker 1", "Speaker ٣") name nobody, so they stay out of the
// roster. Looks at the label as stored.
bool is_numbered_speaker_label(std::string_view label) {
  if (!label.starts_with(kNumberedSpeakerPrefix)) return false;
  const std::string_view number = label.substr(kNumberedSpeakerPrefix.size());
  if (number.empty() || !is_valid_utf8(number)) return false;
  for (std::size_t pos = 0; pos < number.size();) {
    if (!is_numeric(decode_utf8_at(number, pos))) return false;
  }
  return true;
}

// The participants named in the brief: the linked people first, then the speakers' own
// labels, without the user and the generic labels, once per name in any letter case.
std::vector<std::string_view> roster(const SummaryContext& context) {
  std::vector<std::string_view> kept;
  std::unordered_set<std::string> seen;
  const auto consider = [&](std::string_view candidate) {
    const std::string_view name = trim_white_space(candidate);
    if (name.empty()) return;
    if (seen.insert(lower_case_full(name)).second) kept.push_back(name);
  };
  for (const std::string& participant : context.participants) consider(participant);
  for (const SummarySpeaker& speaker : context.speakers) {
    if (speaker.label == kUserLabel || is_numbered_speaker_label(speaker.label)) continue;
    consider(speaker.label);
  }
  return kept;
}

// Everything the layout needs, worked out once so that the brief can be written twice: once
// to measure it and once into a buffer of exactly that size.
struct Layout {
  std::string_view header;
  bool truncated = false;
  std::string_view language;  // trimmed; empty for none
  std::string_view title;     // trimmed; empty for none
  std::vector<std::string_view> roster;
  std::string_view notes;  // trimmed; empty for none
  const SummarySegments* transcript = nullptr;
  std::vector<const SummarySegments::Entry*> segments;  // in transcript order
  bool has_speaker_ids = false;
  // The trimmed label of each speaker number; none for an id without a usable label.
  std::vector<std::optional<std::string_view>> labels;
};

std::string_view trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? trim_white_space(*text) : std::string_view();
}

// Each speaker number's label, looked up once: the first speaker with the id and a usable
// label gives it.
std::vector<std::optional<std::string_view>> speaker_labels(const SummaryContext& context) {
  std::unordered_map<std::string_view, std::string_view> by_id;
  for (const SummarySpeaker& speaker : context.speakers) {
    const std::string_view label = trim_white_space(speaker.label);
    if (!label.empty()) by_id.emplace(speaker.id, label);
  }
  std::vector<std::optional<std::string_view>> labels;
  labels.reserve(context.segments.speaker_ids().size());
  for (const std::string& id : context.segments.speaker_ids()) {
    const auto found = by_id.find(id);
    labels.push_back(found != by_id.end() ? std::optional(found->second) : std::nullopt);
  }
  return labels;
}

Layout lay_out(const SummaryContext& context) {
  Layout layout;
  layout.header = header_block();
  layout.truncated = context.truncated;
  layout.language = trimmed_or_empty(context.language);
  layout.title = trimmed_or_empty(context.title);
  layout.roster = roster(context);
  layout.notes = trimmed_or_empty(context.notes);

  layout.transcript = &context.segments;
  layout.segments.reserve(context.segments.size());
  for (const SummarySegments::Entry& segment : context.segments.entries()) {
    layout.segments.push_back(&segment);
    if (segment.speaker != SummarySegments::kNoSpeaker) layout.has_speaker_ids = true;
  }
  std::stable_sort(layout.segments.begin(), layout.segments.end(),
                   [](const SummarySegments::Entry* a, const SummarySegments::Entry* b) {
                     return a->sort_order < b->sort_order;
                   });
  if (layout.has_speaker_ids) layout.labels = speaker_labels(context);
  return layout;
}

// Writes the transcript: one line of all texts when no segment names a speaker, otherwise
// one line per turn (a run of segments with the same speaker id), labelled when the speaker
// has a label. Blank texts and turns without text are left out.
template <typename Out>
void write_transcript(const Layout& layout, Out& out) {
  const std::vector<const SummarySegments::Entry*>& segments = layout.segments;
  const SummarySegments& transcript = *layout.transcript;
  if (!layout.has_speaker_ids) {
    bool first = true;
    for (const SummarySegments::Entry* segment : segments) {
      const std::string_view text = trim_white_space(transcript.text(*segment));
      if (text.empty()) continue;
      if (!first) out(" ");
      out(text);
      first = false;
    }
    return;
  }
  bool first_line = true;
  for (std::size_t begin = 0; begin < segments.size();) {
    const std::int32_t speaker = segments[begin]->speaker;
    std::size_t end = begin + 1;
    while (end < segments.size() && segments[end]->speaker == speaker) ++end;
    bool first_text = true;
    for (std::size_t i = begin; i < end; ++i) {
      const std::string_view text = trim_white_space(transcript.text(*segments[i]));
      if (text.empty()) continue;
      if (first_text) {
        if (!first_line) out("\n");
        first_line = false;
        if (speaker != SummarySegments::kNoSpeaker) {
          if (const std::optional<std::string_view>& label =
                  layout.labels[static_cast<std::size_t>(speaker)]) {
            out(*label);
            out(": ");
          }
        }
      } else {
        out(" ");
      }
      out(text);
      first_text = false;
    }
    begin = end;
  }
}

template <typename Out>
void write_context_block(const Layout& layout, Out& out) {
  if (layout.language.empty()) {
    out(kSameLanguageLine);
  } else {
    out(kLanguagePrefix);
    out(layout.language);
    out(".");
  }
  if (!layout.title.empty()) {
    out("\n");
    out(kTitlePrefix);
    out(layout.title);
  }
  if (!layout.roster.empty()) {
    out("\n");
    out(kParticipantsPrefix);
    for (std::size_t i = 0; i < layout.roster.size(); ++i) {
      if (i > 0) out(kParticipantsSeparator);
      out(layout.roster[i]);
    }
  }
  if (!layout.notes.empty()) {
    out("\n\n");
    out(kNotesHeading);
    out("\n");
    out(layout.notes);
  }
  out("\n\n");
  out(kTranscriptHeading);
  out("\n");
  write_transcript(layout, out);
}

template <typename Out>
void write_brief(const Layout& layout, Out& out) {
  out(layout.header);
  out(kBlockSeparator);
  out(kSeparatorBlock);
  if (layout.truncated) {
    out(kBlockSeparator);
    out(kTruncatedNote);
  }
  out(kBlockSeparator);
  write_context_block(layout, out);
  out(kBlockSeparator);
  out(kClosingInstruction);
}

}  // namespace

std::string_view strip_frontmatter(std::string_view text) {
  constexpr std::string_view kOpening = "---\n";
  constexpr std::string_view kClosing = "\n---\n";
  if (!text.starts_with(kOpening)) return text;
  const std::size_t closing = text.find(kClosing, kOpening.size());
  if (closing == std::string_view::npos) return text;
  return text.substr(closing + kClosing.size());
}

std::string compose(const SummaryContext& context) {
  const Layout layout = lay_out(context);
  std::size_t size = 0;
  auto measure = [&size](std::string_view piece) { size += piece.size(); };
  write_brief(layout, measure);
  std::string brief;
  brief.reserve(size);
  auto append = [&brief](std::string_view piece) { brief.append(piece); };
  write_brief(layout, append);
  return brief;
}

void append_brief_as_json_content(std::string& out, const SummaryContext& context) {
  const Layout layout = lay_out(context);
  std::size_t size = 0;
  auto measure = [&size](std::string_view piece) { size += piece.size(); };
  write_brief(layout, measure);
  // Escapes add little to prose: room for one in sixteen bytes saves regrowing a long brief.
  out.reserve(out.size() + size + size / 16 + 64);
  auto append = [&out](std::string_view piece) { append_json_string_content(out, piece); };
  write_brief(layout, append);
}

}  // namespace lirk_mcp::summarize
