#pragma once
// The health check's verdict on one database: whether this program can read it, and if not,
// a stable code and a sentence for people, printed as one line of JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "health/schema_messages.h"
#include "store/read_store.h"

namespace lirk_mcp::health {

inline constexpr std::string_view kOpenFailedCode = "open_failed";
inline constexpr std::string_view kOpenFailedMessage =
    "Lirk's data could not be opened. Make sure the Lirk app has run at least once.";
inline constexpr std::string_view kReadFailedCode = kUnreadable.code;
inline constexpr std::string_view kReadFailedMessage = kUnreadable.message;

// What json_line answers if the report itself cannot be encoded.
inline constexpr std::string_view kEncodeFailedLine = R"({"ok":false,"error":"encode_failed"})";

// The outcome of one check; the members are in the order of the JSON line.
struct HealthReport {
  std::optional<std::string> error;    // stable failure code; absent when ok
  std::optional<std::string> message;  // sentence for the end user; absent when ok
  bool ok = false;
  std::string schema;  // the schema version this reader is built for, in decimal
  std::uint64_t tools = 0;
  std::string version;

  // The report as compact JSON: "error" and "message" when present, then "ok", "schema",
  // "tools" and "version". No trailing newline. kEncodeFailedLine if encoding fails.
  std::string json_line() const;
};

// Judges an opened store by the schema status found when it was opened. A status that is
// refused gives its code and sentence without touching the database; a readable one is probed
// with the smallest listing within the store's time budget, and a failing probe (one that ran
// out of time included) gives "read_failed" (the database error is dropped). Uses the store on
// the calling thread only.
HealthReport report(store::ReadStore& store, std::string_view version, std::uint64_t tools);

// The report for a database that could not be opened at all: "open_failed".
HealthReport open_failure(std::string_view version, std::uint64_t tools);

}  // namespace lirk_mcp::health
