#pragma once
// A search query as FTS5 is asked it: the query's terms, and the match expression that asks
// for the rows that hold every term as the prefix of a word.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lirk_mcp::search {

// The terms of a search query: every run of bytes between ASCII characters that are not
// letters or digits, in order, repeats included. The views point into `query`. Bytes of
// non-ASCII characters never separate, so such characters stay inside their term.
std::vector<std::string_view> query_terms(std::string_view query);

// The FTS5 match expression of search terms: each a quoted prefix term ("term"*), joined by
// spaces (FTS5's implicit AND). A term holds no quotation mark, so nothing needs escaping.
// Empty when there is no term.
std::string match_expression(std::span<const std::string_view> terms);

}  // namespace lirk_mcp::search
