/*
 * Decodes the JSON arguments of a tool call one field at a time and describes the same fields as
 * an input schema. members_of turns the whole arguments into an object to look keys up in,
 * decode_text and decode_limit read one key each, and the header's decode template calls them in
 * field order. Type failures in this file are built by invalid_type from unexpected's wording of
 * the value found, which shows floats through display_float. input_schema walks the same field
 * list to emit one property per field.
 */
#include "args/fields.h"

#include <charconv>
#include <cmath>

#include "args/rules.h"
#include "base/text.h"

namespace lirk_mcp::args {
namespace {

// What a decoding message says was found instead of the expected type.
std::string unexpected(const nlohmann::json& value) {
  // Each JSON type has its own wording: 5 gives "integer `5`", -2 gives "integer `-2`", and "a"
  // gives the string quoted and escaped by dump.
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + display_float(value.get<double>()) + "`";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::string:
      return "string " + nlohmann::json(value).dump();
    case nlohmann::json::value_t::null:
      return "null";
    // Binary and discarded values fall out of the switch and are described as "unit value".
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unit value";
}

Error invalid_type(const nlohmann::json& found, std::string_view expected) {
  // For 5 where a string was wanted the message reads "failed to deserialize parameters: invalid
  // type: integer `5`, expected a string".
  return Error(std::string(kDecodeFailurePrefix) + "invalid type: " + unexpected(found) +
                   ", expected " + std::string(expected),
               ErrorKind::InvalidArgument);
}

}  // namespace

std::string display_float(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // The shortest digits that read back as the same value come from the scientific form
  // ("d.ddde±x"); they are then laid out in plain decimal notation, padded with zeros. (The
  // fixed form would print every exact digit of large values: 1e30 as 1000...019884624838656.)
  char buffer[64];
  // Scientific format without a precision yields the shortest digits that read back exactly:
  // 1234.5 becomes "1.2345e+03".
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  // std::stoi accepts the exponent's sign: "+03" gives 3 and "-03" gives -3.
  const int exponent = std::stoi(std::string(scientific.substr(e + 1)));

  std::string text;
  // The sign is taken off first so digits holds only digits; -0.0 comes out as "-0e+00" and ends
  // as "-0.0".
  if (mantissa.front() == '-') {
    text.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  // The value is 0.digits × 10^(exponent + 1).
  const int point = exponent + 1;
  // A value below 1: 0.0015 has digits "15" and exponent -3, so point is -2 and the text is "0."
  // then "00" then "15".
  if (point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    text += digits;
    text.append(static_cast<std::size_t>(point) - digits.size(), '0');
    text += ".0";
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

Result<const nlohmann::json*> members_of(const std::optional<nlohmann::json>& arguments,
                                         std::string_view record) {
  // The empty object is static, so the pointer returned for absent or null arguments stays valid
  // after the call.
  static const nlohmann::json kEmpty = nlohmann::json::object();
  if (!arguments || arguments->is_null()) return &kEmpty;
  if (!arguments->is_object()) {
    return invalid_type(*arguments, "struct " + std::string(record));
  }
  // The pointer refers into the caller's optional and is valid only while that optional lives.
  return &*arguments;
}

Result<std::optional<std::string>> decode_text(const nlohmann::json& members, const char* key) {
  const auto found = members.find(key);
  // An explicit null is treated the same as an omitted key.
  if (found == members.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return invalid_type(*found, "a string");
  return found->get<std::string>();
}

std::optional<std::int64_t> decode_limit(const nlohmann::json& members, const char* key) {
  const auto found = members.find(key);
  // Unlike decode_text, a null value is passed on to lenient_limit rather than treated as absent.
  if (found == members.end()) return std::nullopt;
  return lenient_limit(*found);
}

nlohmann::json input_schema(std::span<const FieldInfo* const> fields) {
  using nlohmann::json;
  json schema = json::object();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["type"] = "object";
  json& properties = schema["properties"] = json::object();
  json required = json::array();
  for (const FieldInfo* field : fields) {
    // A repeated key replaces the earlier property, while required collects keys in field order.
    json& property = properties[field->key] = json::object();
    switch (field->kind) {
      case FieldKind::RequiredText:
        property["type"] = "string";
        required.push_back(field->key);
        break;
      case FieldKind::OptionalText:
        property["type"] = json::array({"string", "null"});
        property["default"] = nullptr;
        break;
      case FieldKind::Limit:
        // Any JSON value is accepted; the schema tells clients to send an integer.
        property["type"] = json::array({"integer", "null"});
        property["format"] = "int64";
        property["default"] = nullptr;
        break;
    }
    property["description"] = field->description;
  }
  // Without any RequiredText field the "required" member is left out entirely rather than written
  // as an empty array.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace lirk_mcp::args
