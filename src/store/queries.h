#pragma once
// Building blocks that several store operations share: the schema probe, lookups by one id,
// transcript and speaker reading and person-name resolution.
// Internal to the store; every function runs on a connection its caller serialises.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/uuid.h"
#include "dto/records.h"
#include "sqlite/conversation_row.h"
#include "sqlite/conversions.h"
#include "sqlite/sqlite.h"

namespace lirk_mcp::store {

// The store's queries read through the SQLite layer, by these names.
using sqlite::decode_uuid;
using sqlite::decode_uuid_blob;
using sqlite::end_open_transaction;
using sqlite::error_kind_of;
using sqlite::iso8601;
using sqlite::kCapturing;
using sqlite::lenient_integer;
using sqlite::lenient_seconds;
using sqlite::ReadTransaction;
using sqlite::sqlite_error;
using sqlite::Statement;
using sqlite::SummaryReader;

// Whether `sqlite_master` lists a table of exactly this name (case-sensitive).
Result<bool> table_exists(sqlite3* db, const std::string& table);

// `sql` prepared on `db` with `id` bound to ?1 as a BLOB: the start of every lookup by one
// conversation, transcript or person id. Fails with SQLite's message.
Result<Statement> prepare_for_id(sqlite3* db, std::string_view sql,
                                 std::span<const std::uint8_t> id);

// One transcript segment as read_transcript hands it over: valid during that call only.
struct SegmentRow {
  static constexpr std::int32_t kNoSpeaker = -1;
  std::string_view text;  // as stored, with invalid UTF-8 replaced by U+FFFD
  // A number per distinct speaker id of the read, the same for ids that decode alike, in the
  // order they first come; kNoSpeaker for NULL.
  std::int32_t speaker = kNoSpeaker;
  const std::string* speaker_id = nullptr;  // the id through decode_uuid; null for NULL
  double start = 0.0;
  double end = 0.0;
  std::int64_t sort_order = 0;
};

// Receives a transcript's segments as they are read: expect() once with how many will come,
// then take() with each, in sort order.
struct SegmentSink {
  std::function<void(std::size_t count)> expect;
  std::function<void(const SegmentRow& segment)> take;
};

// Reads the first `limit` segments of the conversation's transcript in sort order into
// `sink`, and returns how many segments the transcript has in all; none and 0 when the
// conversation has no transcript. Each text goes from the row to the caller's own record
// without a copy in between, and each distinct speaker id is decoded once.
Result<std::int64_t> read_transcript(sqlite3* db, std::span<const std::uint8_t> id,
                                     std::int64_t limit, const SegmentSink& sink);

// One row of lirkSpeaker as stored.
struct SpeakerRow {
  std::string id;  // through decode_uuid
  std::string label;
  std::optional<std::vector<std::uint8_t>> person_id;  // absent for NULL
};

// The conversation's speakers in sort order. Fails with SQLite's message, or when a label is
// not text or a person id is neither NULL nor a BLOB.
Result<std::vector<SpeakerRow>> read_speakers(sqlite3* db, std::span<const std::uint8_t> id);

// The name of the person, following active merges to the canonical end of the chain (the
// end reached in the most steps); absent when that end has no person row. Active merges
// can form a cycle, so the walk is bounded by the number of active merges, which no chain
// without a cycle can exceed; a walk that runs into a cycle and finds no canonical end
// gives the person's own name.
Result<std::optional<std::string>> person_name(sqlite3* db,
                                               std::span<const std::uint8_t> person_id);

// The 16 bytes of a UUID, for binding as a BLOB.
inline std::span<const std::uint8_t> id_bytes(const Uuid& id) { return id.bytes; }

}  // namespace lirk_mcp::store
