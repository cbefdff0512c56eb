/*
 * Converts between UTF-8, UTF-16 and wide strings and replaces what is invalid. Reading UTF-8 goes
 * through DecodeNext, and encoding goes through AppendUtf8, so the rules for valid text sit in
 * those two. A failed decode and a real U+FFFD return the same value; callers tell them apart by
 * how far the position moved, one byte or three. StreamSanitizer holds back a sequence cut off at
 * the end of a piece and joins it with the next one, which is why Finish has to be called after
 * the last piece.
 */
#include "base/utf.hpp"

#include <algorithm>

namespace kelvarin::utf {

namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// How many bytes DecodeNext looks at for a sequence led by `lead` (1 for a byte it rejects).
std::size_t SequenceLength(unsigned char lead) {
  // C0 and C1 could lead nothing but overlong forms, and F5 and above would pass U+10FFFF, so they
  // count as single invalid bytes. These ranges must match those in DecodeNext, or the stream
  // would wait for the wrong number of bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// One code point of `text` at `pos` as Sanitize writes it: valid sequences unchanged.
void AppendSanitized(std::string_view text, std::size_t& pos, std::string& out) {
  const std::size_t start = pos;
  const char32_t c = DecodeNext(text, pos);
  // A replacement after a step other than 3 is a decoding failure. After a step of 3 it is a
  // U+FFFD from the text itself (EF BF BD) and is copied like other valid sequences.
  if (c == kReplacement && pos - start != 3) {
    AppendUtf8(out, c);
  } else {
    out.append(text.substr(start, pos - start));
  }
}

std::size_t AsciiRunEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

// Needs pos < text.size(), as the lead byte is read without a check. Each way out moves pos
// forward, which is what ends the loops built on this.
char32_t DecodeNext(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  // The smallest code point that needs this length; anything below it is an overlong form.
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(byte)) {
      // Steps over the lead alone, so the byte that broke the sequence is tried as a lead next: C3
      // C3 A9 gives U+FFFD and then U+00E9.
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E6 97 A5 goes 0x6, 0x197, 0x65E5.
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  // E0 80 80 decodes to 0, below its minimum of 0x800; F4 90 80 80 gives 0x110000, past the last
  // code point; ED A0 80 gives the surrogate 0xD800.
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return code_point;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Keeps the output valid UTF-8 for whatever number comes in; FromUtf16 relies on it for lone
  // surrogates.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 is 3 in the upper bits and 0x29 in the lower six, giving C3 A9. The longer forms work
    // the same way.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsValid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (DecodeNext(text, pos) == kReplacement && pos - start != 3) return false;
  }
  return true;
}

std::string Sanitize(std::string_view text) {
  if (IsValid(text)) return std::string(text);
  std::string out;
  // Only a starting size: an invalid byte grows from one byte to three.
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) AppendUtf8(out, DecodeNext(text, pos));
  return out;
}

// Between calls pending_ is empty or holds a lead byte and at most two bytes after it, fewer than
// that lead asks for. While it is not empty, its sequence has to be finished before the rest of
// the piece is handled, or the output would change order.
void StreamSanitizer::Feed(std::string_view piece, std::string& out) {
  std::size_t pos = 0;
  if (!pending_.empty()) {
    // Four more bytes cover every sequence that starts in the waiting part.
    const std::size_t taken = std::min<std::size_t>(piece.size(), 4);
    const std::string joined = pending_ + std::string(piece.substr(0, taken));
    std::size_t joined_pos = 0;
    while (joined_pos < pending_.size()) {
      const auto lead = static_cast<unsigned char>(joined[joined_pos]);
      // The lead alone decides how long to wait, so E2 followed by 'x' waits too although it is
      // already broken; that delays the output without changing it. With four bytes taken from the
      // piece this test cannot hold, so a return here leaves no part of the piece behind.
      if (joined_pos + SequenceLength(lead) > joined.size()) {
        pending_ = joined.substr(joined_pos);  // the whole piece is in it, and still too short
        return;
      }
      AppendSanitized(joined, joined_pos, out);
    }
    // The last sequence may have used bytes of the piece: with E2 82 waiting and AC first in the
    // piece, joined_pos is 3 and the rest starts at 3 - 2 = 1.
    pos = joined_pos - pending_.size();
    pending_.clear();
  }
  while (pos < piece.size()) {
    // Plain ASCII is copied in runs, and just the bytes between the runs are decoded.
    const std::size_t run_end = AsciiRunEnd(piece, pos);
    out.append(piece.substr(pos, run_end - pos));
    pos = run_end;
    if (pos == piece.size()) break;
    if (pos + SequenceLength(static_cast<unsigned char>(piece[pos])) > piece.size()) {
      pending_ = std::string(piece.substr(pos));
      return;
    }
    AppendSanitized(piece, pos, out);
  }
}

void StreamSanitizer::Finish(std::string& out) {
  // A waiting E2 82 comes out as two U+FFFD, one for each byte, as Sanitize would give for the
  // same ending.
  for (std::size_t pos = 0; pos < pending_.size();) AppendSanitized(pending_, pos, out);
  pending_.clear();
}

std::size_t CompletePrefixLength(std::string_view text) {
  // A cut-off sequence has at most three bytes, three of a four-byte one, so looking further back
  // cannot find its lead.
  const std::size_t tail = std::min<std::size_t>(text.size(), 3);
  for (std::size_t back = 1; back <= tail; ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    // For "a" and a space followed by E2 80, the lead is found at back = 2 and asks for 3 bytes,
    // so 4 - 2 = 2 is returned. An invalid lead has length 1 and thus is never held back.
    return SequenceLength(byte) > back ? text.size() - back : text.size();
  }
  return text.size();
}

bool IsSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence gives more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = DecodeNext(text, pos);
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1F600 leaves 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, giving D83D
      // DE00.
      const char32_t v = c - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    // A high surrogate counts as half of a pair only if a low one follows. Otherwise that next
    // unit is left for the following round.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(out, unit);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

std::wstring Widen(std::string_view text) {
  // A two-byte wchar_t holds UTF-16 units, so large code points need a pair; a wider one holds the
  // code point itself. Narrow makes the same choice, which lets the two undo each other.
  if constexpr (sizeof(wchar_t) == 2) {
    const std::u16string wide = ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
  } else {
    std::wstring out;
    for (std::size_t pos = 0; pos < text.size();)
      out += static_cast<wchar_t>(DecodeNext(text, pos));
    return out;
  }
}

std::string Narrow(std::wstring_view text) {
  if constexpr (sizeof(wchar_t) == 2) {
    return FromUtf16(std::u16string(text.begin(), text.end()));
  } else {
    std::string out;
    for (const wchar_t c : text) AppendUtf8(out, static_cast<char32_t>(c));
    return out;
  }
}

}  // namespace kelvarin::utf
