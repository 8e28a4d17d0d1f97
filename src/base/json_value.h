#pragma once
// Writes a parsed, generic JSON value (raw params, schemas, free-form data) in the
// contract's byte form: object members in ascending byte order of their keys.

#include <nlohmann/json.hpp>

#include "base/json_writer.h"

namespace lirk_mcp {

void write_json_value(JsonWriter& writer, const nlohmann::json& value);

}  // namespace lirk_mcp
