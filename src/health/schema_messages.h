#pragma once
// What people are told when a database's schema cannot be read: one stable code and one
// sentence per refused schema status. The health check prints them and the tool service
// answers with the same sentences, so both read from this one mapping.

#include <optional>
#include <string_view>

#include "store/read_store.h"

namespace lirk_mcp::health {

// A refused schema status as callers see it: `code` is the health check's stable "error"
// value, `message` the sentence for the end user.
struct SchemaRefusal {
  std::string_view code;
  std::string_view message;
};

inline constexpr SchemaRefusal kDatabaseOlder{
    "database_older", "Lirk is finishing an update. Open the Lirk app once, then try again."};
inline constexpr SchemaRefusal kNotInitialized{
    "not_initialized", "Lirk's data isn't set up yet. Open the Lirk app once, then try again."};
inline constexpr SchemaRefusal kReaderTooOld{
    "reader_too_old",
    "This Lirk connector is out of date. Open the Lirk app once to refresh it, then try again."};

// A schema that could not be read for a reason that may pass (a busy database): the health
// check's read failure. The tool service answers its generic failure sentence instead.
inline constexpr SchemaRefusal kUnreadable{"read_failed", "Lirk's data could not be read."};

// The refusal for a status that must not be served, or nothing for Ready and Unversioned,
// which are read alike. Header-only, in the lirk_schema_messages target that both the health
// check and the server link.
constexpr std::optional<SchemaRefusal> schema_refusal(store::SchemaStatus status) {
  switch (status) {
    case store::SchemaStatus::DatabaseOlder:
      return kDatabaseOlder;
    case store::SchemaStatus::NotInitialized:
      return kNotInitialized;
    case store::SchemaStatus::ReaderTooOld:
      return kReaderTooOld;
    case store::SchemaStatus::Unreadable:
      return kUnreadable;
    case store::SchemaStatus::Ready:
    case store::SchemaStatus::Unversioned:
      return std::nullopt;
  }
  return kNotInitialized;  // not reached: every status is named above
}

}  // namespace lirk_mcp::health
