// A URL parser following the WHATWG URL Standard (basic URL parser,
// host parser, serialisers), with the component getters and the
// state-override entry point that URL Pattern canonicalisation needs.
//
// Every entry point accepts any byte string (invalid UTF-8 and NUL bytes
// included) and answers with an error value instead of crashing. Thread-safe:
// no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kemro::url {

// The parser's states, used as a state override by the component setters and
// by URL Pattern canonicalisation.
enum class State {
  kNone,  // no state override
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
  kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost,
  kHostname, kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

// A parsed URL record. Components are stored as the standard stores them
// (already percent-encoded); the getters give the API forms ("http:", "?q").
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host; nullopt = null host
  std::optional<std::uint16_t> port;
  // Path: segments, or an opaque path (has_opaque_path true, path holds one
  // element: the opaque path string).
  std::vector<std::string> path;
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;

  // Serialisation (the href), with or without the fragment.
  std::string serialize(bool exclude_fragment = false) const;
  // The ASCII serialisation of the URL's origin ("null" for opaque origins).
  std::string origin() const;

  // API getters, as the URL interface of the standard defines them.
  std::string href() const { return serialize(); }
  std::string protocol() const;  // scheme + ":"
  std::string hostname() const;  // host or ""
  std::string host_and_port() const;  // the `host` getter
  std::string port_string() const;  // "" when null
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query
  std::string hash() const;    // "" or "#" + fragment
};

// The basic URL parser: parses `input` against an optional `base`.
// Fails with a validation-failure message when the standard returns failure.
Result<Url> parse(std::string_view input, const Url* base = nullptr);
// Convenience: parses `base` first, fails when it does not parse.
Result<Url> parse(std::string_view input, std::string_view base);

// The basic URL parser with a state override, modifying `url` in place, as
// the standard's setters use it. Returns false on failure (url unchanged
// where the standard says so).
bool parse_with_state_override(std::string_view input, Url& url, State state_override);

// The standard's "set the username" / "set the password": replaces the
// component with `value`, UTF-8 percent-encoded with the userinfo set. The
// caller checks first whether the URL can have credentials.
void set_username(Url& url, std::string_view value);
void set_password(Url& url, std::string_view value);

// The host parser; `is_opaque` selects the opaque-host parser. Returns the
// serialised host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

// The "domain to ASCII" algorithm (UTS #46 with the standard's flags).
// `be_strict` false as the URL parser uses it.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// The default port of a special scheme, or nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Percent-encode sets of the standard.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo, kComponent,
                       kFormUrlencoded };
// UTF-8 percent-encodes every code point of `input` in `set`.
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);
std::string percent_decode(std::string_view input);

}  // namespace kemro::url
