// search_transcripts: full-text search over transcripts and summaries, most relevant first.

#include "args/rules.h"
#include "server/catalogue.h"
#include "server/tools/tool.h"

namespace lirk_mcp::server::tools {
namespace {

struct SearchTranscripts {
  static constexpr const char* kName = "search_transcripts";
  static constexpr const char* kTitle = "Search transcripts";
  static constexpr const char* kDescription =
      "Full-text search across the user's transcripts and summaries. Returns matching "
      "conversations with a highlighted snippet, most relevant first.";

  static constexpr const char* kRecord = "SearchTranscriptsArgs";
  struct Args {
    std::optional<std::string> query;
    std::optional<std::int64_t> limit;
  };
  // query is the one required field here; the limit's description gives 1–100 and default 20,
  // matching kLimit.
  static constexpr args::Field<Args> kFields[] = {
      args::required_text("query", &Args::query, "The text to search for."),
      args::limit("limit", &Args::limit,
                  "Maximum number of results to return (1\u2013100, default 20)."),
  };
  // A maximum of 100 and a default of 20, as the description states.
  static constexpr args::LimitRange kLimit{100, 20};

  struct Query {
    std::string text;
    std::int64_t limit = 0;
  };
  // search_query's error ends prepare before the limit is resolved, so a bad query fails the call
  // without a read.
  static Result<Query> prepare(const Args& input) {
    LIRK_ASSIGN_OR_RETURN(std::string text, args::search_query(input.query));
    return Query{std::move(text), args::resolve_limit(input.limit, kLimit)};
  }

  using Value = std::vector<dto::SearchHit>;
  static Result<Value> read(store::ReadStore& store, const Query& query) {
    // Hits come back most relevant first, as the tool's description states.
    return store.search_transcripts(query.text, query.limit);
  }

  // Every list of hits, even an empty one, is answered as JSON.
  static mcp::CallToolResult answer(Value hits) { return json_result(std::move(hits)); }
};

}  // namespace

ToolEntry search_transcripts() { return entry<SearchTranscripts>(); }

}  // namespace lirk_mcp::server::tools
