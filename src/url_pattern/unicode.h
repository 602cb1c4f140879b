// Code point helpers of the URL Pattern facility: UTF-8 decoding and
// encoding, and the identifier classes that group names are made of.
//
// Decoding never fails: each ill-formed byte sequence becomes one U+FFFD, as
// the WHATWG UTF-8 decoder does, so any byte string has a code point form.
// Thread-safe: no shared mutable state.
#pragma once

#include <string>
#include <string_view>

namespace kemro::url_pattern::unicode {

// The code points of `bytes`; ill-formed sequences become U+FFFD.
std::u32string decode(std::string_view bytes);
// The UTF-8 form of `code_points` (surrogates, which decode() never yields,
// are written as U+FFFD).
std::string encode(std::u32string_view code_points);
void append(std::string& out, char32_t code_point);
// `bytes` made well-formed (the scalar value string it stands for).
std::string to_scalar_values(std::string_view bytes);
// The first code point of the UTF-8 text `bytes`, or U+FFFD when it is empty.
char32_t first_code_point(std::string_view bytes);

// The ECMAScript IdentifierStart / IdentifierPart classes: ID_Start plus
// "$" and "_"; ID_Continue plus "$", U+200C and U+200D.
bool is_identifier_start(char32_t code_point);
bool is_identifier_part(char32_t code_point);

}  // namespace kemro::url_pattern::unicode
