/*
 * Writes the session's JSON payloads through JsonWriter: error bodies, tool results and tool
 * descriptors. Members go out in a fixed order, and optional members that are unset are left out.
 */
#include "mcp/server_handler.h"

#include "base/json_value.h"

namespace lirk_mcp::mcp {

void write_json(JsonWriter& writer, const ErrorObject& error) {
  writer.begin_object();
  writer.key("code");
  writer.integer(error.code);
  writer.key("message");
  writer.string(error.message);
  if (error.data) {
    writer.key("data");
    // data already holds encoded JSON, so it is written raw, not as an escaped string.
    writer.raw(*error.data);
  }
  writer.end_object();
}

void write_json(JsonWriter& writer, const CallToolResult& result) {
  writer.begin_object();
  // The members come from write_members so that callers adding members of their own produce the
  // same content.
  write_members(writer, result);
  writer.end_object();
}

void write_members(JsonWriter& writer, const CallToolResult& result) {
  writer.key("content");
  writer.begin_array();
  writer.begin_object();
  writer.key("type");
  writer.string("text");
  writer.key("text");
  if (const auto* text = std::get_if<std::string>(&result.text)) {
    writer.string(*text);
  } else {
    // The variant's other case: the TextWriter appends escaped text straight into the output, so
    // no separate copy of the text is built.
    writer.string_written_by(std::get<CallToolResult::TextWriter>(result.text));
  }
  writer.end_object();
  writer.end_array();
  // Unset means no isError member; the three factory functions always set it.
  if (result.is_error) {
    writer.key("isError");
    writer.boolean(*result.is_error);
  }
}

void write_json(JsonWriter& writer, const ToolDescriptor& descriptor) {
  writer.begin_object();
  writer.key("name");
  writer.string(descriptor.name);
  writer.key("description");
  writer.string(descriptor.description);
  writer.key("inputSchema");
  write_json_value(writer, descriptor.input_schema);
  // "annotations" is always written, as {} when nothing in it is set.
  writer.key("annotations");
  const ToolAnnotations& annotations = descriptor.annotations;
  writer.begin_object();
  if (annotations.title) {
    writer.key("title");
    writer.string(*annotations.title);
  }
  // The pairs hold references to the hints, so no optional is copied, and they fix the order the
  // members are written in.
  const std::pair<const char*, const std::optional<bool>&> hints[] = {
      {"readOnlyHint", annotations.read_only_hint},
      {"destructiveHint", annotations.destructive_hint},
      {"idempotentHint", annotations.idempotent_hint},
      {"openWorldHint", annotations.open_world_hint},
  };
  for (const auto& [name, hint] : hints) {
    // Unset hints are skipped: with only read_only_hint set to true, the object becomes
    // {"readOnlyHint":true}.
    if (!hint) continue;
    writer.key(name);
    writer.boolean(*hint);
  }
  writer.end_object();
  writer.end_object();
}

}  // namespace lirk_mcp::mcp
