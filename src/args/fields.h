#pragma once
// The fields of a tool's argument record, and what follows from them: the decoding of the
// `arguments` object of a "tools/call" request into the record, and the record's input schema
// as "tools/list" shows it. A tool lists its fields once; the two cannot drift apart.
//
// Decoding only checks JSON types. The rules of args/rules.h (ids, limits, the query) are the
// tool's to apply afterwards, so that their messages name the argument's meaning.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lirk_mcp::args {

// The start of every decoding failure's message. The tool answers such a failure with a
// result marked as an error and the message as its text, never with a protocol error.
inline constexpr std::string_view kDecodeFailurePrefix = "failed to deserialize parameters: ";

enum class FieldKind {
  // A string the schema lists under "required". It decodes like OptionalText: its absence is
  // the tool's rule to refuse, with the tool's own sentence.
  RequiredText,
  // A string or null, null by default.
  OptionalText,
  // An integer or null, null by default, decoded by lenient_limit: never a failure.
  Limit,
};

// What the input schema says of one field.
struct FieldInfo {
  const char* key = "";
  FieldKind kind = FieldKind::OptionalText;
  const char* description = "";
};

// One field of the record `Args`: its key, its kind and the member it decodes into.
template <typename Args>
struct Field : FieldInfo {
  std::optional<std::string> Args::*text = nullptr;     // RequiredText, OptionalText
  std::optional<std::int64_t> Args::*number = nullptr;  // Limit
};

template <typename Args>
constexpr Field<Args> required_text(const char* key, std::optional<std::string> Args::*member,
                                    const char* description) {
  return {{key, FieldKind::RequiredText, description}, member, nullptr};
}

template <typename Args>
constexpr Field<Args> optional_text(const char* key, std::optional<std::string> Args::*member,
                                    const char* description) {
  return {{key, FieldKind::OptionalText, description}, member, nullptr};
}

template <typename Args>
constexpr Field<Args> limit(const char* key, std::optional<std::int64_t> Args::*member,
                            const char* description) {
  return {{key, FieldKind::Limit, description}, nullptr, member};
}

// The members of `arguments`. Absent or null arguments count as an empty object; anything
// else that is not an object fails with "... invalid type: <found>, expected struct <record>".
Result<const nlohmann::json*> members_of(const std::optional<nlohmann::json>& arguments,
                                         std::string_view record);

// A text field of `members`: absent or null stays absent and a string is taken unchanged. Any
// other JSON type fails, as an InvalidArgument error, with the message "failed to deserialize
// parameters: invalid type: <found>, expected a string", where <found> is "boolean `true`",
// "integer `5`", "floating point `1.5`", "sequence" or "map".
Result<std::optional<std::string>> decode_text(const nlohmann::json& members, const char* key);

// A limit field of `members` through lenient_limit; absent when the key is.
std::optional<std::int64_t> decode_limit(const nlohmann::json& members, const char* key);

// Decodes `arguments` into the record `Args`, field by field in the order given; the first
// failure is the answer. Keys are matched exactly and unknown keys are ignored. `record` is
// the record's name as a message about arguments that are not an object gives it.
template <typename Args>
Result<Args> decode(const std::optional<nlohmann::json>& arguments, std::string_view record,
                    std::span<const Field<Args>> fields) {
  LIRK_ASSIGN_OR_RETURN(const nlohmann::json* members, members_of(arguments, record));
  Args args;
  for (const Field<Args>& field : fields) {
    if (field.kind == FieldKind::Limit) {
      args.*field.number = decode_limit(*members, field.key);
    } else {
      LIRK_ASSIGN_OR_RETURN(args.*field.text, decode_text(*members, field.key));
    }
  }
  return args;
}

// The input schema: a JSON Schema (draft 2020-12) object with root type "object", a property
// per field and the RequiredText keys, in field order, under "required" (left out when there
// are none). nlohmann keeps object members sorted by key, the order clients receive them in.
nlohmann::json input_schema(std::span<const FieldInfo* const> fields);

template <typename Args>
nlohmann::json input_schema(std::span<const Field<Args>> fields) {
  std::vector<const FieldInfo*> infos;
  infos.reserve(fields.size());
  for (const Field<Args>& field : fields) infos.push_back(&field);
  return input_schema(std::span<const FieldInfo* const>(infos));
}

// A JSON number the way the decoding messages show it: shortest round-trip digits in plain
// decimal notation, never an exponent, with ".0" added when there is no fraction
// (1e30 -> "1000000000000000000000000000000.0", 1.5 -> "1.5", -0.0 -> "-0.0").
std::string display_float(double value);

}  // namespace lirk_mcp::args
