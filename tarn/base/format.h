// printf-style text formatting used by checks and error messages.
//
// Sprintf takes a printf format and arguments; std::string arguments are
// passed as C strings. Quote renders text in double quotes with escapes, the
// form messages print with "%q". All functions are thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarn {

namespace detail {
template <class T>
decltype(auto) FmtArg(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.c_str();
  } else {
    return v;
  }
}
std::string Vformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}  // namespace detail

// Returns fmt formatted with args, as snprintf would.
template <class... Args>
std::string Sprintf(const char* fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(fmt);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return detail::Vformat(fmt, detail::FmtArg(args)...);
#pragma GCC diagnostic pop
  }
}

// Returns s in double quotes, with backslash escapes for quotes, backslashes
// and control characters, and \x escapes for bytes that are not valid UTF-8.
std::string Quote(std::string_view s);

// Returns the base name of a path ("a/b/c.cc" gives "c.cc").
std::string_view BaseName(std::string_view path);

}  // namespace tarn
