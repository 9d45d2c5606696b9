/*
 * Turns arbitrary bytes into quoted, readable text and cuts the last part from a path. Quote walks
 * its input one sequence at a time: DecodeRune says whether the bytes form a code point and how
 * long it is, and IsPrintable whether it may stand as itself. What fails either test is escaped.
 */
#include "tarn/base/format.h"

#include <cstdint>

namespace tarn {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the
// bytes there are not valid UTF-8. Stores the code point in *cp.
size_t DecodeRune(std::string_view s, size_t i, uint32_t* cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  uint32_t c;
  // The smallest code point that needs this length; it exposes overlong forms, such as C0 80,
  // which decodes to 0, below 0x80.
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte, or a byte from 0xF8 up, cannot start a sequence.
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; k++) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

// Printable as the human-readable form understands it: graphic characters
// and the space. Control characters, DEL, the C1 controls, surrogates and a
// few format characters are not.
bool IsPrintable(uint32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c < 0xA0) return false;
  if (c == 0xAD) return false;  // soft hyphen
  if (c >= 0x2028 && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c == 0xFEFF) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  if (c >= 0xF0000) return false;                // private use planes
  // The mask ignores the lowest bit and the plane, so 0x1FFFE and 0x1FFFF both match.
  if ((c & 0xFFFE) == 0xFFFE) return false;      // non-characters
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    size_t n = DecodeRune(s, i, &c);
    // Only one byte is consumed, since the next may start a valid sequence: FF 41 gives \xffA.
    if (n == 0) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      i++;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintable(c)) {
          out.append(s.substr(i, n));
        } else if (c < 0x20) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else if (c < 0x10000) {
          out += "\\u";
          for (int sh = 12; sh >= 0; sh -= 4) out.push_back(kHex[(c >> sh) & 15]);
        } else {
          // Eight digits, from the top four bits down: 0xF0000 becomes \U000f0000.
          out += "\\U";
          for (int sh = 28; sh >= 0; sh -= 4) out.push_back(kHex[(c >> sh) & 15]);
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

std::string_view BaseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  // The result points into path, so it must not outlive those bytes. A path ending in a slash
  // gives an empty view.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tarn
