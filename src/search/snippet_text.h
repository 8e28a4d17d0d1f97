#pragma once
// A snippet's text, written as FTS5's built-in snippet() writes it: the chosen window of a
// column's text, from its first token to its last, with the markers around each run of
// matched tokens and the ellipsis where text was cut.

#include <cstddef>
#include <string>
#include <vector>

#include "search/pass.h"
#include "search/ranked_rows.h"

namespace lirk_mcp::search {

// Where a token lies in its column's text, in bytes.
struct TokenSpan {
  int start = 0;
  int end = 0;
};

// The "coalesced" phrase instances of one column: overlapping instances count as one run
// from the first token of the first to the last token of the last.
class CoalescedInstances {
 public:
  CoalescedInstances(const std::vector<PhraseInstance>& instances,
                     const std::vector<int>& phrase_sizes, int column)
      : instances_(instances), phrase_sizes_(phrase_sizes), column_(column) {
    next();
  }
  // The current run's first and last token; -1 when there is none left.
  int start() const { return start_; }
  int end() const { return end_; }
  // Moves to the next run.
  void next();

 private:
  const std::vector<PhraseInstance>& instances_;
  const std::vector<int>& phrase_sizes_;
  int column_;
  std::size_t index_ = 0;
  int start_ = -1;
  int end_ = -1;
};

// Writes the window of `tokens` tokens from token `start` of column `column`, whose text is
// `text`, from the column's tokens in order as the tokenizer finds them. The instances and
// sizes and the text must outlive the writer.
class WindowWriter {
 public:
  WindowWriter(const std::vector<PhraseInstance>& instances, const std::vector<int>& phrase_sizes,
               int column, int start, int tokens, const SnippetShape& shape, const char* text);

  // The last token of the window, or a number not above 0 when it holds none.
  int last_token() const { return range_end_; }

  // Takes the column's next token where it lies in the text, with a tokenizer callback's
  // arguments (`writer` is the WindowWriter); SQLITE_DONE once past the window, SQLITE_NOMEM
  // when memory runs out.
  static int take_token(void* writer, int flags, const char* token, int size, int start, int end);

  // Takes the column's tokens from `spans`, where a tokenizer found them before, in order:
  // SQLITE_OK, or the first other answer take_token gave (SQLITE_DONE once past the window).
  // One loop here, where a row with many matches has hundreds of thousands of tokens.
  int take_tokens(const std::vector<TokenSpan>& spans);

  // The snippet, once the tokens were taken: the text to its end when the window reaches the
  // last of the column's `column_size` tokens, else up to the window's end and an ellipsis.
  std::string finish(int text_size, int column_size) &&;

 private:
  int take(int flags, int start, int end);
  // Appends up to `size` bytes (all, when negative) of `bytes`, stopping at a NUL byte as the
  // built-in's formatting does.
  void append(const char* bytes, int size);

  CoalescedInstances runs_;
  int position_ = 0;
  int range_start_;
  int range_end_;
  const char* open_;
  const char* close_;
  const char* ellipsis_;
  const char* text_;
  int offset_ = 0;
  std::string out_;
};

}  // namespace lirk_mcp::search
