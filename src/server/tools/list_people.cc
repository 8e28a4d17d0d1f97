// list_people: the people across the conversations, merged people once.

#include "args/rules.h"
#include "server/catalogue.h"
#include "server/tools/tool.h"

namespace lirk_mcp::server::tools {
namespace {

struct ListPeople {
  static constexpr const char* kName = "list_people";
  static constexpr const char* kTitle = "List people";
  static constexpr const char* kDescription =
      "List the people across the user's conversations, with their emails and how many "
      "conversations they took part in.";

  static constexpr const char* kRecord = "ListPeopleArgs";
  struct Args {
    std::optional<std::string> search;
    std::optional<std::int64_t> limit;
  };
  // The limit's description gives 1–500 and default 100; it must match kLimit below.
  static constexpr args::Field<Args> kFields[] = {
      args::optional_text("search", &Args::search, "Optional case-insensitive name filter."),
      args::limit("limit", &Args::limit,
                  "Maximum number of people to return (1\u2013500, default 100)."),
  };
  // A maximum of 500 and a default of 100, as the description states.
  static constexpr args::LimitRange kLimit{500, 100};

  struct Query {
    std::optional<std::string> name;
    std::int64_t limit = 0;
  };
  // prepare never fails: an absent or empty search yields no filter, and the limit is always
  // resolved.
  static Result<Query> prepare(const Args& input) {
    return Query{args::name_filter(input.search), args::resolve_limit(input.limit, kLimit)};
  }

  using Value = std::vector<dto::Person>;
  static Result<Value> read(store::ReadStore& store, const Query& query) {
    // The view points into `query.name`, which lives through the whole read.
    return store.list_people(
        query.name ? std::optional<std::string_view>(*query.name) : std::nullopt, query.limit);
  }

  // Every list, even an empty one, is answered as JSON.
  static mcp::CallToolResult answer(Value people) { return json_result(std::move(people)); }
};

}  // namespace

ToolEntry list_people() { return entry<ListPeople>(); }

}  // namespace lirk_mcp::server::tools
