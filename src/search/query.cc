/*
 * Splits a query into terms at ASCII characters that are not letters or digits, then writes those
 * terms as quoted prefix terms that FTS5 joins with an implicit AND.
 */
#include "search/query.h"

namespace lirk_mcp::search {
namespace {

bool separates(char c) {
  const bool ascii_alphanumeric =
      (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  // Bytes of 0x80 and above never separate, so "café-bar" gives the terms café and bar.
  return static_cast<unsigned char>(c) < 0x80 && !ascii_alphanumeric;
}

}  // namespace

std::vector<std::string_view> query_terms(std::string_view query) {
  std::vector<std::string_view> terms;
  std::size_t pos = 0;
  while (pos < query.size()) {
    while (pos < query.size() && separates(query[pos])) ++pos;
    const std::size_t begin = pos;
    while (pos < query.size() && !separates(query[pos])) ++pos;
    if (pos > begin) terms.push_back(query.substr(begin, pos - begin));
  }
  return terms;
}

std::string match_expression(std::span<const std::string_view> terms) {
  std::string expression;
  for (const std::string_view term : terms) {
    if (!expression.empty()) expression.push_back(' ');
    expression.push_back('"');
    expression.append(term);
    // Example: the terms a and b1 give "a"* "b1"*.
    expression.append("\"*");
  }
  return expression;
}

}  // namespace lirk_mcp::search
