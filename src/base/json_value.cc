/*
 * Writes a parsed nlohmann value by walking it recursively and making the matching JsonWriter call
 * for each node. Containers open, recurse into each member or element in turn, and close.
 */
#include "base/json_value.h"

namespace lirk_mcp {

void write_json_value(JsonWriter& writer, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      // nlohmann's default object is a std::map, so members come in byte order of keys.
      writer.begin_object();
      for (const auto& [name, member] : value.items()) {
        writer.key(name);
        write_json_value(writer, member);
      }
      writer.end_object();
      break;
    case nlohmann::json::value_t::array:
      writer.begin_array();
      for (const auto& element : value) write_json_value(writer, element);
      writer.end_array();
      break;
    case nlohmann::json::value_t::string:
      writer.string(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      writer.boolean(value.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      writer.integer(value.get<std::int64_t>());
      break;
    // Unsigned numbers have their own branch, so values above the int64 range keep their exact
    // digits instead of being read as a signed integer.
    case nlohmann::json::value_t::number_unsigned:
      writer.unsigned_integer(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      writer.number(value.get<double>());
      break;
    // Binary and discarded values have no JSON text, so they are written as null, like an actual
    // null.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::null:
      writer.null();
      break;
  }
}

}  // namespace lirk_mcp
