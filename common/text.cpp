/*
 * Measures, cuts and cleans UTF-8 text with ICU. Two walkers carry most of the work: one visits
 * the byte offset where each user-perceived character ends, the other decodes code points and
 * marks ill-formed bytes with a negative value. The public functions pass them a small callback
 * that counts, copies or stops the walk; trimming decodes by itself because it also has to go
 * backwards.
 */
#include "common/text.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace tessavue {
namespace {

// Byte offsets of every grapheme boundary after the start, in order.
template <typename Visit>
void forEachCharacterEnd(std::string_view text, Visit visit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Nothing is visited on failure, so characterCount then returns 0.
  if (U_FAILURE(status) || !iterator) return;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return;
  iterator->setText(utext, status);
  if (U_SUCCESS(status)) {
    // Moves to offset 0, which is not reported; the first next() gives the end of the first
    // character. Offsets are in bytes because the UText wraps UTF-8.
    iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
      if (!visit(static_cast<std::size_t>(end))) break;
    }
  }
  utext_close(utext);
}

// Calls visit(sequence, codePoint) for each code point in order; an ill-formed sequence comes with a
// negative code point. Returning false stops the walk.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 c;
    // Moves offset past the sequence even when it is ill-formed, so the loop always advances and
    // the sequences joined together give back the whole text.
    U8_NEXT(bytes, offset, length, c);
    const auto sequence = text.substr(static_cast<std::size_t>(start),
                                      static_cast<std::size_t>(offset - start));
    if (!visit(sequence, c)) return;
  }
}

// Keeps the code points `keep` accepts, and every ill-formed sequence as it was.
template <typename Keep>
std::string filterCodePoints(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](std::string_view sequence, UChar32 c) {
    // The sign is tested first, so `keep` never sees a negative code point.
    if (c < 0 || keep(c)) out.append(sequence);
    return true;
  });
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  bool valid = true;
  forEachCodePoint(text, [&](std::string_view, UChar32 c) {
    valid = c >= 0;
    return valid;
  });
  return valid;
}

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](std::string_view sequence, UChar32 c) {
    // The replacement takes three bytes, so the result can outgrow the reserved size: "a", a stray
    // 0xFF and "b" go from 3 bytes to 5.
    out.append(c < 0 ? std::string_view("\xEF\xBF\xBD") : sequence);
    return true;
  });
  return out;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  forEachCharacterEnd(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  // The walk counts from 1 and would never match 0, which would return the whole text.
  if (count == 0) return {};
  std::size_t seen = 0;
  std::size_t cut = text.size();
  forEachCharacterEnd(text, [&](std::size_t end) {
    if (++seen == count) {
      cut = end;
      return false;
    }
    return true;
  });
  return std::string(text.substr(0, cut));
}

std::string prefixFittingBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t cut = 0;
  forEachCharacterEnd(text, [&](std::size_t end) {
    // For "aé" (3 bytes) and a limit of 2, the ends are 1 and 3, so the cut stays at 1 and gives
    // "a". A first character that is too long gives an empty string.
    if (end > maxBytes) return false;
    cut = end;
    return true;
  });
  return std::string(text.substr(0, cut));
}

std::string removeControlAndFormatCharacters(std::string_view text) {
  return filterCodePoints(text, [](UChar32 c) {
    const auto category = u_charType(c);
    return category != U_CONTROL_CHAR && category != U_FORMAT_CHAR;
  });
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  // Stopping at `start` covers text that is all white space: the first loop has then reached the
  // end and the result is empty.
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(end - start)));
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  forEachCodePoint(text, [&](std::string_view, UChar32 c) {
    // Code points from U+10000 up take a surrogate pair. An ill-formed sequence counts as 1, the
    // same as the U+FFFD that sanitizeUtf8 would put there.
    units += (c >= 0x10000) ? 2 : 1;
    return true;
  });
  return units;
}

}  // namespace tessavue
