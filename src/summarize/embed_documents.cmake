# Writes a C++ source that holds the stored documents as byte arrays, so that every byte of
# a document survives exactly, whatever it contains.
#   cmake -DOUTPUT=<file.cc> -DGUIDELINES=<file> -DDEFAULT_TEMPLATE=<file> -P embed_documents.cmake

function(lirk_byte_array variable path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  set(${variable} "${bytes}" PARENT_SCOPE)
endfunction()

lirk_byte_array(guidelines_bytes "${GUIDELINES}")
lirk_byte_array(template_bytes "${DEFAULT_TEMPLATE}")

file(WRITE "${OUTPUT}" "// Generated from src/summarize/documents at build time; edit the documents instead.
#include \"summarize/documents.h\"

namespace lirk_mcp::summarize {
namespace {

// A trailing zero keeps the arrays non-empty; it is not part of the document.
constexpr unsigned char kGuidelines[] = {
    ${guidelines_bytes}0x00};
constexpr unsigned char kDefaultTemplate[] = {
    ${template_bytes}0x00};

std::string_view view_of(const unsigned char* bytes, std::size_t size_with_zero) {
  return std::string_view(reinterpret_cast<const char*>(bytes), size_with_zero - 1);
}

}  // namespace

std::string_view guidelines_document() { return view_of(kGuidelines, sizeof kGuidelines); }

std::string_view default_template_document() {
  return view_of(kDefaultTemplate, sizeof kDefaultTemplate);
}

}  // namespace lirk_mcp::summarize
")
