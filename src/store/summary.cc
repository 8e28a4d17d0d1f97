// A conversation's summary.

#include <string>

#include "sqlite/conversions.h"
#include "store/queries.h"
#include "store/read_store.h"

namespace lirk_mcp::store {
namespace {

// The column order fixes the indexes read below, from 0 for text to 4 for createdAt; ?1 takes the
// id's bytes.
constexpr const char* kSummarySql =
    "SELECT text, language, isStale, partial, createdAt FROM summary WHERE lirkId = ?1";

}  // namespace

Result<std::optional<dto::Summary>> ReadStore::get_summary(const Uuid& id) {
  LIRK_ASSIGN_OR_RETURN(Statement statement,
                        prepare_for_id(connection_.get(), kSummarySql, id_bytes(id)));
  LIRK_ASSIGN_OR_RETURN(const bool found, statement.step());
  // No row means the conversation has no summary, reported as an absent value, not as an error.
  if (!found) return std::nullopt;
  dto::Summary summary;
  LIRK_ASSIGN_OR_RETURN(summary.text, statement.required_text(0));
  LIRK_ASSIGN_OR_RETURN(summary.language, statement.required_text(1));
  // isStale and partial must be stored as INTEGER, since flag rejects any other class.
  LIRK_ASSIGN_OR_RETURN(summary.is_stale, statement.flag(2));
  LIRK_ASSIGN_OR_RETURN(summary.partial, statement.flag(3));
  // createdAt is read as TEXT and then parsed by iso8601.
  LIRK_ASSIGN_OR_RETURN(const std::string created_at, statement.required_text(4));
  summary.created_at = iso8601(created_at);
  return summary;
}

}  // namespace lirk_mcp::store
