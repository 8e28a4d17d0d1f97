/*
 * Writes a snippet's text: WindowWriter takes a column's tokens in order, from the tokenizer's
 * callback or from spans read earlier, and copies the text around them, wrapping each run of
 * overlapping phrase instances in the open and close markers. CoalescedInstances yields those runs
 * one by one, and finish adds the tail or an ellipsis.
 */
#include "search/snippet_text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace lirk_mcp::search {

// Merges the next overlapping instances of column_ into one run; the first that does not overlap
// stays at index_ for the next call, and -1 means no run is left. E.g. a two-token phrase at 3
// (ends at 4) and a one-token phrase at 4 make 3..4.
void CoalescedInstances::next() {
  start_ = -1;
  end_ = -1;
  for (; index_ < instances_.size(); ++index_) {
    const PhraseInstance& instance = instances_[index_];
    if (instance.column != column_) continue;
    const int last = instance.offset - 1 + phrase_sizes_[static_cast<std::size_t>(instance.phrase)];
    if (start_ < 0) {
      start_ = instance.offset;
      end_ = last;
    } else if (instance.offset <= end_) {
      end_ = std::max(end_, last);
    } else {
      break;
    }
  }
}

WindowWriter::WindowWriter(const std::vector<PhraseInstance>& instances,
                           const std::vector<int>& phrase_sizes, int column, int start, int tokens,
                           const SnippetShape& shape, const char* text)
    : runs_(instances, phrase_sizes, column),
      range_start_(start),
      range_end_(start + tokens - 1),
      open_(shape.open.c_str()),
      close_(shape.close.c_str()),
      ellipsis_(shape.ellipsis.c_str()),
      text_(text) {
  if (start > 0) append(ellipsis_, -1);
  while (runs_.start() >= 0 && runs_.start() < start) runs_.next();
}

void WindowWriter::append(const char* bytes, int size) {
  if (bytes == nullptr) return;
  if (size < 0) size = static_cast<int>(std::strlen(bytes));
  // strnlen stops the copy at a NUL byte inside the text.
  out_.append(bytes, ::strnlen(bytes, static_cast<std::size_t>(size)));
}

int WindowWriter::take_token(void* writer, int flags, const char* /*token*/, int /*size*/,
                             int start, int end) {
  try {
    return static_cast<WindowWriter*>(writer)->take(flags, start, end);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

int WindowWriter::take_tokens(const std::vector<TokenSpan>& spans) {
  try {
    for (const TokenSpan& span : spans) {
      if (const int rc = take(0, span.start, span.end); rc != SQLITE_OK) return rc;
    }
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  return SQLITE_OK;
}

int WindowWriter::take(int flags, int start, int end) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  // Colocated tokens were skipped above, so positions count as the instances' offsets do.
  const int at = position_++;
  if (range_end_ > 0) {
    // Nothing past the window can change the output.
    if (at > range_end_) return SQLITE_DONE;
    if (at < range_start_) return SQLITE_OK;
    // Drops the text before a window that does not start at token 0; the constructor already wrote
    // the ellipsis.
    if (range_start_ != 0 && at == range_start_) offset_ = start;
  }
  if (at == runs_.start()) {
    append(text_ + offset_, start - offset_);
    append(open_, -1);
    offset_ = start;
  }
  if (at == runs_.end()) {
    if (range_end_ != 0 && runs_.start() < range_start_) append(open_, -1);
    append(text_ + offset_, end - offset_);
    append(close_, -1);
    offset_ = end;
    runs_.next();
  }
  if (range_end_ > 0 && at == range_end_) {
    append(text_ + offset_, end - offset_);
    offset_ = end;
    // Closes the marker of a run still open at the window's last token.
    if (at >= runs_.start() && at < runs_.end()) append(close_, -1);
  }
  return SQLITE_OK;
}

std::string WindowWriter::finish(int text_size, int column_size) && {
  // When the window reaches the column's last token, the text after it is copied; e.g. 10 tokens
  // and a window ending at 31.
  if (range_end_ >= column_size - 1) {
    append(text_ + offset_, text_size - offset_);
  } else {
    append(ellipsis_, -1);
  }
  return std::move(out_);
}

}  // namespace lirk_mcp::search
