#pragma once
// The two stored documents of the summarization brief, built into the program from
// src/summarize/documents: the app's summarization guidelines and its default structure
// template. Each is a front-matter block followed by its body, with LF line endings.

#include <string_view>

namespace lirk_mcp::summarize {

// The guidelines document, front matter included, byte for byte as stored. Static storage.
std::string_view guidelines_document();

// The default ("Standard") structure template, front matter included, byte for byte as
// stored. Static storage.
std::string_view default_template_document();

}  // namespace lirk_mcp::summarize
