#pragma once
// What every tool is made of, and the one way a tool runs. A tool is a type of its own, in a
// file of its own beside this one (see the table in server/catalogue.cc), that states:
//
//   kName, kTitle, kDescription  what "tools/list" shows;
//   Args, kRecord, kFields       the argument record, its name in decoding messages, and its
//                                fields, from which both the decoding and the input schema
//                                follow (args/fields.h);
//   prepare(args) -> Query       the argument rules, which never depend on the database;
//   read(store, query) -> Value  the store read, run once under the store lock;
//   answer(value)                the result, built after the lock is released.
//
// Every failure is a tool result marked as an error; none of them is a protocol error.

#include <concepts>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "args/fields.h"
#include "args/rules.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "dto/records.h"
#include "mcp/server_handler.h"
#include "server/lirk_server.h"
#include "store/read_store.h"

namespace lirk_mcp::server::tools {

inline constexpr std::string_view kNoConversation = "No conversation found with that id.";
inline constexpr char kIdFromListings[] =
    "The conversation id (UUID) from list_conversations or search_transcripts.";
inline constexpr char kIdAlone[] = "The conversation id (UUID).";

template <typename T>
concept Tool = requires(const typename T::Args& input, const typename T::Query& query,
                        store::ReadStore& store, typename T::Value value) {
  { T::kName } -> std::convertible_to<std::string_view>;
  { T::kTitle } -> std::convertible_to<std::string_view>;
  { T::kDescription } -> std::convertible_to<std::string_view>;
  { T::kRecord } -> std::convertible_to<std::string_view>;
  std::span<const args::Field<typename T::Args>>(T::kFields);
  { T::prepare(input) } -> std::same_as<Result<typename T::Query>>;
  { T::read(store, query) } -> std::same_as<Result<typename T::Value>>;
  { T::answer(std::move(value)) } -> std::same_as<mcp::CallToolResult>;
};

// The arguments and the rule of the tools that take only a conversation id, `IdDescription`
// being the tool's own words for it in the input schema.
struct ConversationIdArgs {
  std::optional<std::string> id;
};
template <const char* IdDescription>
struct TakesConversationId {
  using Args = ConversationIdArgs;
  static constexpr args::Field<Args> kFields[] = {
      args::required_text("id", &Args::id, IdDescription),
  };

  using Query = Uuid;
  static Result<Uuid> prepare(const Args& input) { return args::require_uuid(input.id); }
};

// The record's JSON as the result's text, written when the reply is, straight into it. The
// JSON writer cannot fail, so encoding has no failure path of its own.
template <typename Record>
mcp::CallToolResult json_result(Record record) {
  return mcp::CallToolResult::written(
      [record = std::make_shared<const Record>(std::move(record))](std::string& out) {
        JsonWriter writer(out, JsonWriter::Nesting::InsideString);
        dto::write_json(writer, *record);
      });
}

// Decodes the arguments, applies the tool's rules, reads once through the server's read path
// and answers. Arguments that do not decode are the caller's mistake in the tool's own terms:
// the model sees a failed result it can correct.
template <Tool T>
mcp::CallToolResult run(LirkServer& server, const mcp::ToolCallContext& call) {
  using Args = typename T::Args;
  Result<Args> input = args::decode<Args>(call.arguments, T::kRecord, T::kFields);
  if (!input) return mcp::CallToolResult::failure(input.error().message());
  Result<typename T::Query> query = T::prepare(*input);
  if (!query) return mcp::CallToolResult::failure(query.error().message());

  auto value = server.read_path<typename T::Value>(
      call, [&](store::ReadStore& store) { return T::read(store, *query); });
  if (auto* refusal = std::get_if<mcp::CallToolResult>(&value)) return std::move(*refusal);
  return T::answer(std::move(std::get<typename T::Value>(value)));
}

// The catalogue entry of a tool: its descriptor, read-only and idempotent like every tool of
// this server, and its runner.
template <Tool T>
ToolEntry entry() {
  ToolEntry tool;
  tool.descriptor.name = T::kName;
  tool.descriptor.description = T::kDescription;
  tool.descriptor.input_schema = args::input_schema<typename T::Args>(T::kFields);
  tool.descriptor.annotations.title = T::kTitle;
  tool.descriptor.annotations.read_only_hint = true;
  tool.descriptor.annotations.idempotent_hint = true;
  tool.handler = &run<T>;
  return tool;
}

}  // namespace lirk_mcp::server::tools
