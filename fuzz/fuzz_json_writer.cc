// The JSON writer against the parser: any parsed value written in the contract's form parses
// back to the same value and writes again to the same bytes; any bytes written as a string
// read back as their repaired text; any finite double reads back exactly.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "fuzz/fuzz_support.h"

namespace {

using nlohmann::json;

std::string write(const json& value) {
  std::string out;
  lirk_mcp::JsonWriter writer(out);
  lirk_mcp::write_json_value(writer, value);
  return out;
}

// True when a number in the value has no finite double form (the writer makes it null).
bool has_non_finite(const json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const json& element : value) {
      if (has_non_finite(element)) return true;
    }
  }
  return false;
}

void check_value(std::string_view text) {
  if (lirk_mcp::fuzz::nesting_depth(text) > lirk_mcp::fuzz::kMaxNesting) return;
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  const std::string written = write(value);
  LIRK_FUZZ_CHECK(written.find('\n') == std::string::npos);
  const json again = json::parse(written, nullptr, false);
  LIRK_FUZZ_CHECK(!again.is_discarded());
  if (!has_non_finite(value)) LIRK_FUZZ_CHECK(again == value);
  LIRK_FUZZ_CHECK(write(again) == written);
}

void check_string(std::string_view bytes) {
  std::string out;
  lirk_mcp::append_json_string(out, bytes);
  const json again = json::parse(out, nullptr, false);
  LIRK_FUZZ_CHECK(again.is_string());
  LIRK_FUZZ_CHECK(again.get<std::string>() == lirk_mcp::to_valid_utf8(bytes));
  // "/" is written as it is, never escaped.
  const std::string repaired = lirk_mcp::to_valid_utf8(bytes);
  LIRK_FUZZ_CHECK(std::count(out.begin(), out.end(), '/') ==
                  std::count(repaired.begin(), repaired.end(), '/'));
}

void check_number(std::string_view bytes) {
  if (bytes.size() < sizeof(double)) return;
  double value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  std::string out;
  lirk_mcp::append_json_number(out, value);
  if (!std::isfinite(value)) {
    LIRK_FUZZ_CHECK(out == "null");
    return;
  }
  const json again = json::parse(out, nullptr, false);
  LIRK_FUZZ_CHECK(again.is_number_float());
  const double read = again.get<double>();
  LIRK_FUZZ_CHECK(read == value && std::signbit(read) == std::signbit(value));
  // Plain form keeps a fraction; the exponent form is only for large and tiny magnitudes.
  const bool exponent = out.find('e') != std::string::npos;
  LIRK_FUZZ_CHECK(exponent || out.find('.') != std::string::npos);
  if (value != 0 && !exponent) {
    LIRK_FUZZ_CHECK(std::fabs(value) >= 9.9e-6 && std::fabs(value) < 1.01e16);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_value(input);
  check_string(input);
  check_number(input);
  return 0;
}
