/*
 * Checks compose, append_brief_as_json_content and strip_frontmatter against exact expected text.
 * The helpers peel the brief apart in stages: after_header checks and removes the
 * guidelines-and-template header, context_block removes the separator and the closing instruction,
 * and transcript keeps only what follows the Transcript heading. said and facts build segments and
 * contexts compactly. The table-driven tests then pin the language, title, participants and notes
 * lines, the roster filtering, how segments group into speaker turns, and the JSON escape, which
 * must equal escaping the composed brief as a whole.
 */
#include "summarize/brief.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "summarize/documents.h"

namespace lirk_mcp::summarize {
namespace {

// Must match compose's closing instruction byte for byte: context_block cuts it off by its length
// plus the two line feeds before it.
constexpr std::string_view kClosing =
    "Now write the summary as Markdown, following the rules above. Output only the summary.";
constexpr std::string_view kSameLanguage =
    "Write the summary in the same language as the transcript.";

// Both stored documents end with a line feed, which documents_test checks, so their bodies are
// trimmed before being joined by one blank line as compose joins its blocks.
std::string_view without_trailing_line_feeds(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// The brief after its header block, which must be the guidelines body, a blank line and the
// template body.
std::string after_header(const std::string& brief) {
  // Built from the stored documents, so the tests follow any edit to the guidelines or the
  // template without restating their text.
  const std::string header =
      std::string(without_trailing_line_feeds(strip_frontmatter(guidelines_document()))) + "\n\n" +
      std::string(without_trailing_line_feeds(strip_frontmatter(default_template_document())));
  EXPECT_TRUE(brief.starts_with(header)) << brief.substr(0, 200);
  // On a mismatch the whole brief is returned, so the caller's equality check fails and shows the
  // full text instead of a wrong cut.
  return brief.starts_with(header) ? brief.substr(header.size()) : brief;
}

// The context block alone: between the "----" block (and the note, if any) and the closing
// instruction.
std::string context_block(const SummaryContext& context) {
  const std::string rest = after_header(compose(context));
  // For a truncated context nothing is stripped from the front, so the separator and the note stay
  // in the returned block; transcript() still finds its heading further on.
  const std::string start = context.truncated ? "" : "\n\n----\n\n";
  EXPECT_TRUE(rest.starts_with(start));
  EXPECT_TRUE(rest.ends_with("\n\n" + std::string(kClosing)));
  // The size check keeps the subtraction below from underflowing when the brief is shorter than
  // the separator, the closing and its two line feeds.
  if (!rest.starts_with(start) || rest.size() < start.size() + kClosing.size() + 2) return rest;
  // Example: rest = "\n\n----\n\nX\n\n" + kClosing gives start.size() = 8, and the result is "X".
  return rest.substr(start.size(), rest.size() - start.size() - kClosing.size() - 2);
}

// The transcript lines, after "Transcript:\n".
std::string transcript(const SummaryContext& context) {
  const std::string block = context_block(context);
  const std::string heading = "\n\nTranscript:\n";
  // The first occurrence is taken, so notes that contained this heading would cut the transcript
  // early; the tests' notes do not.
  const std::size_t at = block.find(heading);
  EXPECT_NE(at, std::string::npos) << block;
  return at == std::string::npos ? block : block.substr(at + heading.size());
}

SummarySegment said(std::string text, std::optional<std::string> speaker, std::int64_t order) {
  return SummarySegment{std::move(text), std::move(speaker), order};
}

SummaryContext facts(std::optional<std::string> title, std::optional<std::string> language,
                     std::optional<std::string> notes, std::vector<std::string> participants = {},
                     std::optional<std::string> said_without_speaker = std::nullopt) {
  SummaryContext context;
  context.title = std::move(title);
  context.language = std::move(language);
  context.notes = std::move(notes);
  context.participants = std::move(participants);
  // One segment with no speaker id at order 0 yields a single bare transcript line with no label.
  if (said_without_speaker) context.segments = {said(*said_without_speaker, std::nullopt, 0)};
  return context;
}

TEST(ComposeTest, EmptyContextLaysOutEveryBlock) {
  // With every field absent, the language line falls back to the same-language sentence and the
  // Transcript heading is followed directly by the blank line before the closing.
  EXPECT_EQ(after_header(compose(SummaryContext{})),
            "\n\n----\n\n"
            "Write the summary in the same language as the transcript.\n"
            "\n"
            "Transcript:\n"
            "\n\n"
            "Now write the summary as Markdown, following the rules above. Output only the "
            "summary.");
}

TEST(ComposeTest, TruncationNoteIsABlockOfItsOwn) {
  SummaryContext context;
  context.truncated = true;
  context.segments = {said("Hello there.", std::nullopt, 0)};
  // The note sits between the separator and the language line, set apart by blank lines on both
  // sides.
  EXPECT_EQ(after_header(compose(context)),
            "\n\n----\n\n"
            "[Note: this conversation is long; the transcript below is truncated to its earlier "
            "part. Summarize what is present and don't infer the rest.]\n\n"
            "Write the summary in the same language as the transcript.\n\nTranscript:\nHello "
            "there.\n\n" +
                std::string(kClosing));
}

TEST(ComposeTest, ContextBlockLines) {
  struct Case {
    const char* name;
    SummaryContext context;
    std::string want;
  };
  const std::string empty_transcript = "\n\nTranscript:\n";
  const std::nullopt_t none = std::nullopt;
  // Title and participants follow the language line after a single line feed. Notes form their own
  // block, after a blank line and under their heading, and keep their inner blank lines. Languages
  // and titles are trimmed, and U+00A0 alone counts as blank.
  const Case cases[] = {
      {"language trimmed", facts(none, " he\n", none),
       "Write the summary in this language: he." + empty_transcript},
      {"whitespace-only language", facts(none, " \t\u00A0", none),
       std::string(kSameLanguage) + empty_transcript},
      {"empty language", facts(none, "", none), std::string(kSameLanguage) + empty_transcript},
      {"title", facts("Budget review", "en", none),
       "Write the summary in this language: en.\nConversation title: Budget review" +
           empty_transcript},
      {"blank title", facts("  ", none, none), std::string(kSameLanguage) + empty_transcript},
      {"participants", facts(none, none, none, {"Noa", "Avi"}),
       std::string(kSameLanguage) + "\nParticipants: Noa, Avi" + empty_transcript},
      {"notes keep their blank lines", facts(none, none, "Ask about Q3.\n\n- hiring\n- budget"),
       std::string(kSameLanguage) +
           "\n\nUser's notes (their own context and priorities):\nAsk about Q3.\n\n- hiring\n- "
           "budget" +
           empty_transcript},
      {"blank notes", facts(none, none, "\n \n"), std::string(kSameLanguage) + empty_transcript},
      {"every line", facts("Kickoff", "Hebrew", "Remember the deadline.", {"Dana"}, "שלום"),
       "Write the summary in this language: Hebrew.\nConversation title: Kickoff\n"
       "Participants: Dana\n\nUser's notes (their own context and priorities):\n"
       "Remember the deadline.\n\nTranscript:\nשלום"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(context_block(c.context), c.want);
  }
}

// Labels that name nobody stay out of the roster; the tests look at the label as stored.
TEST(ComposeTest, RosterSkipsTheUserAndGenericSpeakerLabels) {
  struct Case {
    const char* name;
    std::string label;
    std::optional<std::string> listed;  // the roster entry, absent when the label is skipped
  };
  // A label is skipped only when, untrimmed, it is exactly "Me" or "Speaker " followed by digits,
  // including non-ASCII decimal digits and letter numbers. Anything else is listed trimmed, so "
  // Me" is listed as "Me" and "Speaker 1 " as "Speaker 1". Blank labels are dropped, and invalid
  // bytes are kept as they are.
  const Case cases[] = {
      {"the user", "Me", std::nullopt},
      {"numbered speaker", "Speaker 1", std::nullopt},
      {"several digits", "Speaker 12", std::nullopt},
      {"Arabic-Indic digits", "Speaker \u0663\u0664", std::nullopt},
      {"Roman numeral (letter number)", "Speaker \u2163", std::nullopt},
      {"older label for the user", "You", "You"},
      {"bare Speaker", "Speaker", "Speaker"},
      {"Speaker and a space", "Speaker ", "Speaker"},
      {"Speaker and a letter", "Speaker A", "Speaker A"},
      {"lower-case s", "speaker 1", "speaker 1"},
      {"digits then a space", "Speaker 1 ", "Speaker 1"},
      {"space before Me", " Me", "Me"},
      {"lower-case me", "me", "me"},
      {"digits then a letter", "Speaker 2b", "Speaker 2b"},
      {"invalid bytes after Speaker", "Speaker \xff", "Speaker \xff"},
      {"blank", " \n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SummaryContext context;
    // The speaker has no segments, yet its label still reaches the roster, which is built from the
    // speakers list and not from who spoke.
    context.speakers = {{"S1", c.label}};
    const std::string want = std::string(kSameLanguage) +
                             (c.listed ? "\nParticipants: " + *c.listed : "") + "\n\nTranscript:\n";
    EXPECT_EQ(context_block(context), want);
  }
}

TEST(ComposeTest, RosterListsEachNameOnceWithItsFirstSpelling) {
  SummaryContext context;
  // Participants come before speaker labels. Entries are trimmed, empty ones are dropped, and
  // duplicates are found case-insensitively, including non-ASCII letters such as É, with the first
  // spelling kept. So "NOA", "noa" and "dana " add nothing, and the result has four names.
  context.participants = {"Noa", " Avi ", "NOA", "", "Émile"};
  context.speakers = {{"S1", "noa"},  {"S2", "Me"},    {"S3", "Speaker 2"},
                      {"S4", "Dana"}, {"S5", "ÉMILE"}, {"S6", "dana "}};
  EXPECT_EQ(context_block(context),
            std::string(kSameLanguage) + "\nParticipants: Noa, Avi, Émile, Dana\n\nTranscript:\n");
}

TEST(ComposeTest, TranscriptTurns) {
  // Used by every case below. B's generic label is trimmed but still shown in the transcript,
  // unlike the roster. C is blank. D appears twice with an empty label first, so the later, usable
  // label applies.
  const std::vector<SummarySpeaker> speakers = {
      {"A", "Dana"}, {"B", " Speaker 2 "}, {"C", "  "}, {"D", ""}, {"D", "Late label"}};
  struct Case {
    const char* name;
    std::vector<SummarySegment> segments;
    std::string want;
  };
  // Consecutive segments with the same id join into one line, trimmed and separated by spaces. The
  // sort by sort_order is stable. An unknown id or a blank label gives a line with no prefix. In
  // the blank-text case, A's blank segments still break B's run into two turns, and A's now-empty
  // turn is left out.
  const Case cases[] = {
      {"A A B A",
       {said("Hi.", "A", 0), said(" How are you? ", "A", 1), said("Fine.", "B", 2),
        said("Good.", "A", 3)},
       "Dana: Hi. How are you?\nSpeaker 2: Fine.\nDana: Good."},
      {"sorted by sort order, ties keep their order",
       {said("third", "B", 5), said("first", "A", 1), said("second", "A", 1),
        said("zeroth", "A", -3)},
       "Dana: zeroth first second\nSpeaker 2: third"},
      {"unknown id and blank label give bare lines",
       {said("Who?", "Z", 0), said("Blank.", "C", 1), said("Dana here.", "A", 2)},
       "Who?\nBlank.\nDana: Dana here."},
      {"a repeated id takes the first usable label", {said("Late.", "D", 0)}, "Late label: Late."},
      {"absent ids form their own turns",
       {said("one", std::nullopt, 0), said("two", std::nullopt, 1), said("three", "A", 2),
        said("four", std::nullopt, 3)},
       "one two\nDana: three\nfour"},
      {"ids compare exactly", {said("upper", "A", 0), said("lower", "a", 1)}, "Dana: upper\nlower"},
      {"blank texts dropped, empty turns left out",
       {said("  ", "A", 0), said("Yes.", "B", 1), said("\n", "A", 2), said("", "A", 3),
        said("No.", "B", 4), said(" Sure ", "B", 5)},
       "Speaker 2: Yes.\nSpeaker 2: No. Sure"},
      {"only blank texts", {said(" ", "A", 0), said("", "B", 1)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SummaryContext context;
    context.speakers = speakers;
    context.segments = c.segments;
    EXPECT_EQ(transcript(context), c.want);
  }
}

TEST(ComposeTest, TranscriptWithoutSpeakerIdsIsOneLine) {
  SummaryContext context;
  context.speakers = {{"A", "Dana"}};
  // With no ids at all, the segments form one unlabeled line in sort order: texts trimmed, blank
  // ones dropped.
  context.segments = {said(" second\n", std::nullopt, 2), said("first", std::nullopt, 1),
                      said("  ", std::nullopt, 3), said("third", std::nullopt, 4)};
  EXPECT_EQ(transcript(context), "first second third");
}

TEST(ComposeTest, BriefCarriesNoFrontMatter) {
  SummaryContext context;
  context.segments = {said("Hello.", "A", 0)};
  const std::string brief = compose(context);
  // The same front-matter lines that documents_test expects in the two stored documents; none of
  // them may survive into the brief.
  for (const char* line :
       {"\n---\n", "version: v9", "model: gemini-2.5-flash", "temperature: 0", "default: true",
        "id: default", "name: Standard", "order: 0", "description: "}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(brief.find(line), std::string::npos);
  }
  // The brief opens with the guidelines body's first sentence, so nothing comes before the header.
  EXPECT_TRUE(brief.starts_with("You are the summarizer for Lirk."));
}

TEST(ComposeTest, LongConversation) {
  SummaryContext context;
  context.truncated = true;
  context.speakers = {{"A", "Speaker 1"}, {"B", "Speaker 2"}};
  const std::string text(100, 'x');
  // i % 3 == 0 goes to B and the rest to A, giving the pattern B, A A, B, ... with 3334 B turns
  // and 3333 A turns.
  for (int i = 0; i < 10000; ++i) {
    context.segments.push_back(said(text, i % 3 == 0 ? "B" : "A", i));
  }
  const std::string lines = transcript(context);
  // Turns: B, then A A, then B, ... : one line for each segment i with i % 3 != 2.
  std::size_t line_count = 1;
  for (char c : lines) line_count += c == '\n';
  EXPECT_EQ(line_count, 6667u);
  EXPECT_TRUE(lines.starts_with("Speaker 2: " + text + "\nSpeaker 1: " + text + " " + text +
                                "\nSpeaker 2: "));
}

// A tool result carries the brief as JSON string content, written straight into its reply:
// that must be the brief escaped as a whole.
TEST(ComposeTest, WritesTheBriefAsJsonContentLikeEscapingItWhole) {
  // Quotes, a backslash, a tab, a control byte, CRLF, non-ASCII text and the truncation note
  // together touch every kind of escape the JSON writer produces.
  SummaryContext context = facts(" \"Plan\" Q3 ", "עברית", "Line one\n\tline \\two\x01", {"Dana"});
  context.truncated = true;
  context.speakers = {{"A", "Dana \"D\""}, {"B", "Speaker 2"}};
  context.segments = {said("Hi \"there\".", "A", 0), said("שלום\r\n", "B", 1),
                      said("tab\there", std::nullopt, 2)};
  // The shared "prefix" checks that both functions append to out rather than replace it.
  std::string whole = "prefix";
  append_json_string_content(whole, compose(context));
  std::string written = "prefix";
  append_brief_as_json_content(written, context);
  EXPECT_EQ(written, whole);
}

TEST(StripFrontmatterTest, RemovesOnlyAClosedBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The closing "\n---\n" is searched after the opening "---\n", so the two cannot share a line
  // feed: "---\n---\nBody" stays unchanged, while an empty line between them counts as a block. A
  // CRLF opening or text after a closing "---" is not recognized.
  const Case cases[] = {
      {"block removed", "---\na: 1\nb: 2\n---\nBody\n", "Body\n"},
      {"first closing line ends it", "---\na\n---\nBody\n---\nmore\n", "Body\n---\nmore\n"},
      {"empty block needs a line between", "---\n---\nBody", "---\n---\nBody"},
      {"empty line as the block", "---\n\n---\nBody", "Body"},
      {"nothing after the block", "---\na\n---\n", ""},
      {"no front matter", "Body\n---\nx\n", "Body\n---\nx\n"},
      {"empty", "", ""},
      {"opening without a line feed", "---a\n---\nBody", "---a\n---\nBody"},
      {"CRLF opening", "---\r\na\n---\nBody", "---\r\na\n---\nBody"},
      {"unclosed", "---\na: 1\nBody\n", "---\na: 1\nBody\n"},
      {"closing at the end without a line feed", "---\na: 1\n---", "---\na: 1\n---"},
      {"closing with trailing text on its line", "---\na\n---x\nBody", "---\na\n---x\nBody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view body = strip_frontmatter(c.text);
    EXPECT_EQ(body, c.want);
    // A sub-range of the input, not a copy.
    EXPECT_GE(body.data(), c.text.data());
    EXPECT_LE(body.data() + body.size(), c.text.data() + c.text.size());
  }
}

}  // namespace
}  // namespace lirk_mcp::summarize
