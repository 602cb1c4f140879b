// The common shape of a page address, recognised without the general
// parser: "http://127.0.0.1:43123/app/page?x=1#top" and its kin. For such an
// input the URL record the basic parser builds is made of slices of the
// input, so it can be read (and tested against URL patterns) without
// building a record or allocating.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "url/url.h"

namespace kemro::url {

// A URL in plain form. Every view points into the parsed input (or at a
// static literal) and lives as long as it does.
struct PlainUrl {
  std::string_view scheme;                   // "http", "https", "ws", "wss" or "ftp"
  std::string_view host;                     // a lowercase domain or a dotted-decimal IPv4 address
  std::optional<std::uint16_t> port;         // nullopt: none, or the scheme's default
  std::string_view port_text;                // the port's serialisation, "" when nullopt
  std::string_view pathname;                 // the serialised path, "/" at least
  std::optional<std::string_view> query;     // without the "?"
  std::optional<std::string_view> fragment;  // without the "#"
};

// The plain form of `input`, or nullopt when `input` is not plain: then the
// general parser decides (it may still parse it, or fail). `input` is plain
// when it is printable ASCII without backslash; its scheme is one of the
// above, lowercase, followed by "//"; its host is a lowercase ASCII domain
// (letters, digits, "-", ".") without "xn--" labels whose last label starts
// with a letter, or four
// decimal numbers 0-255 without leading zeros; it has no credentials; its
// port, if any, is decimal without leading zeros and at most 65535; and nothing in the path, query
// or fragment needs percent-encoding or is a dot segment. A plain input parses
// (without base) to exactly the record these views describe. Pure function,
// any thread.
std::optional<PlainUrl> parse_plain(std::string_view input);

// The basic URL parser without the plain-form shortcut that parse() takes;
// it answers as parse() does. For checking the shortcut against it.
Result<Url> parse_general(std::string_view input, const Url* base = nullptr);

}  // namespace kemro::url
