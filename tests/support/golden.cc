/*
 * Reads reference files from the directory compiled in as LIRK_GOLDEN_DIR. golden_lines splits
 * golden_text's bytes on line feeds, and golden_tool_count counts the lines of tools.jsonl.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lirk_mcp::testing {

std::string golden_text(std::string_view name) {
  const std::string path = std::string(LIRK_GOLDEN_DIR) + "/" + std::string(name);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> golden_lines(std::string_view name) {
  std::istringstream text(golden_text(name));
  std::vector<std::string> lines;
  // A last line without a line feed is still kept, and a missing or empty file gives no lines, so
  // its tool count is "0".
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string golden_tool_count() { return std::to_string(golden_lines("tools.jsonl").size()); }

}  // namespace lirk_mcp::testing
