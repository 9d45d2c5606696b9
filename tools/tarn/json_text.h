// The pieces of JSON text that the verbs write: quoted strings. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarn::cli {

// s as a JSON string literal: quotes, with '"', '\\' and the control
// characters escaped (\n, \t, ... or \u00XX). The bytes of s are taken as
// UTF-8 and copied as they are.
std::string JsonQuote(std::string_view s);
// Appends JsonQuote(s) to *out.
void AppendJsonQuoted(std::string_view s, std::string* out);

}  // namespace tarn::cli
