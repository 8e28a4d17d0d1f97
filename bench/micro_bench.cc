// Micro-benchmarks of our own cost, with no database and no process in the way: the JSON
// writer on the records the tools return, and the summarization brief.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/json_writer.h"
#include "dto/records.h"
#include "summarize/brief.h"
#include "summarize/summary_context.h"

namespace {

using namespace lirk_mcp;

// Joins by appending: GCC 12 at -O3 warns falsely on "literal" + std::string.
std::string cat(std::string text, std::string_view more) {
  text.append(more);
  return text;
}

// About 100 bytes, like a spoken segment; `hebrew` gives a text of another script.
std::string segment_text(int i, bool hebrew) {
  // Both texts end in the index, so no two segments are equal.
  if (hebrew)
    return cat("אנחנו צריכים לבדוק את התקציב של הרבעון הבא לפני הפגישה ", std::to_string(i));
  return cat(cat("We agreed to pause the partner integration until legal has reviewed it, item ",
                 std::to_string(i)),
             ".");
}

// A fixed conversation with `segments` segments. Every third segment, starting from 0, has no
// speaker name, so the writer sees both present and absent optional values.
dto::ConversationDetail detail(int segments) {
  dto::ConversationDetail d;
  d.id = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  d.title = "Quarterly planning";
  d.date = "2025-03-14T09:26:53Z";
  d.duration_seconds = 7650.5;
  d.status = "complete";
  d.language = "en";
  d.summary = dto::Summary{std::string(1500, 'x'), "en", false, false, "2025-03-14T10:00:00Z"};
  d.speakers = {{"Me", std::nullopt}, {"Speaker 1", "Noa Cohen"}, {"Speaker 2", "Dana Levi"}};
  for (int i = 0; i < segments; ++i) {
    d.segments.push_back(dto::Segment{i * 8.5, i * 8.5 + 8.0,
                                      i % 3 == 0 ? std::optional<std::string>() : "Noa Cohen",
                                      segment_text(i, false)});
  }
  d.segment_count = segments;
  return d;
}

void BM_ConversationDetailJson(benchmark::State& state) {
  // Built once, outside the timed loop, so only to_json is measured.
  const dto::ConversationDetail d = detail(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = dto::to_json(d);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  // The output size is the same in every iteration because the record does not change, so
  // iterations times the last size gives the bytes written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ConversationDetailJson)->Arg(40)->Arg(2000);

// Search result lists of 20 and 100 hits, each with a fixed snippet that contains non-ASCII
// ellipses. No byte count is reported.
void BM_SearchHitsJson(benchmark::State& state) {
  std::vector<dto::SearchHit> hits;
  for (int i = 0; i < state.range(0); ++i) {
    hits.push_back(dto::SearchHit{
        dto::ConversationSummary{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                                 cat("Meeting ", std::to_string(i)), "2025-03-14T09:26:53Z", 765.0,
                                 "complete", "en"},
        "…the budget review for the next quarter, and the team agreed to move the release to…"});
  }
  for (auto _ : state) {
    std::string json = dto::to_json(hits);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_SearchHitsJson)->Arg(20)->Arg(100);

void BM_JsonString(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    // Argument 1 gives Hebrew text. A newline follows segments 0, 10, 20 and so on, so the escaper
    // meets a control character as well as plain text.
    text += segment_text(i, state.range(0) == 1);
    text += i % 10 == 0 ? "\n" : " ";
  }
  std::string out;
  for (auto _ : state) {
    // clear keeps the capacity, so after the first pass the loop measures appending rather than
    // buffer growth.
    out.clear();
    append_json_string(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonString)->Arg(0)->Arg(1);

void BM_JsonNumber(benchmark::State& state) {
  std::string out;
  double value = 0.0;
  for (auto _ : state) {
    out.clear();
    append_json_number(out, value);
    // Stepping by 8.5 alternates whole and half values: 0, 8.5, 17, 25.5.
    value += 8.5;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_JsonNumber);

summarize::SummaryContext context(int segments) {
  summarize::SummaryContext c;
  c.title = "Quarterly planning";
  c.language = "en";
  c.notes = "Follow up on the budget.";
  c.participants = {"Noa Cohen", "Dana Levi"};
  c.speakers = {{"S0", "Me"}, {"S1", "Speaker 1"}, {"S2", "Dana"}};
  for (int i = 0; i < segments; ++i) {
    // Every tenth segment (3, 13, and so on) is Hebrew. Speaker labels change every three
    // segments: 0 to 2 are S0, 3 to 5 are S1, 6 to 8 are S2, and 9 starts S0 again.
    c.segments.push_back(summarize::SummarySegment{segment_text(i, i % 10 == 3),
                                                   cat("S", std::to_string((i / 3) % 3)), i});
  }
  return c;
}

void BM_Brief(benchmark::State& state) {
  const summarize::SummaryContext c = context(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The copy is excluded from the timing, so only compose is measured.
    state.PauseTiming();
    summarize::SummaryContext copy = c;  // compose takes its context by value
    state.ResumeTiming();
    std::string brief = summarize::compose(std::move(copy));
    benchmark::DoNotOptimize(brief);
  }
}
BENCHMARK(BM_Brief)->Arg(900)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
