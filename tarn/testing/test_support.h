// Test helpers: byte strings written as hexadecimal text and back, and the
// text of a raised failure.
#pragma once

#include <cctype>
#include <functional>
#include <string>
#include <string_view>

#include "tarn/base/error.h"

namespace tarn::testutil {

// "0A 01" (spaces and commas ignored) as bytes.
inline std::string Unhex(std::string_view text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// Bytes as upper-case hexadecimal pairs separated by spaces.
inline std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Hex of the text of a name in the type encoding: u32 length then bytes.
inline std::string StrHex(std::string_view s) {
  std::string b;
  auto n = static_cast<uint32_t>(s.size());
  for (int i = 0; i < 4; i++) b.push_back(static_cast<char>(n >> (8 * i)));
  b += s;
  return Hex(b);
}

// The what() text of the failure (an Error of any kind) f raises, or ""
// when it raises none.
inline std::string FailureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// True when f raises a failure whose text contains message.
inline bool Raises(const std::function<void()>& f, std::string_view message) {
  std::string text = FailureText(f);
  return !text.empty() && text.find(message) != std::string::npos;
}

}  // namespace tarn::testutil
