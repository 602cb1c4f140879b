/*
 * Puts one URL-pattern component text through the URL parser and returns it as a URL would hold
 * it. Most callbacks copy a dummy https URL that is parsed once, start the parser in the state for
 * their component (hostname, port, path start, opaque path, query or fragment) and read that field
 * back. The protocol callback instead parses a whole URL with the text as its scheme; username and
 * password are only percent-encoded, and IPv6 hostnames are checked by hand. Each callback returns
 * empty text for empty input without calling the parser. Path, query and fragment parses cannot
 * fail; the other callbacks return an error that quotes the rejected text.
 */
#include "url_pattern/canonicalize.h"

#include "base/fatal.h"
#include "url/url.h"

namespace kemro::url_pattern::canonicalize {
namespace {

// The standard's "create a dummy URL": "https://dummy.invalid/", parsed once.
url::Url dummy_url() {
  // The lambda runs once, on the first call, as a function-local static does. A failed parse of
  // this fixed text stops the program, because every callback that copies the dummy depends on it.
  static const url::Url dummy = [] {
    auto parsed = url::parse("https://dummy.invalid/");
    if (!parsed) fatal_stop("the dummy URL does not parse");
    return *std::move(parsed);
  }();
  // Returned by value, so each caller changes only its own copy and the shared dummy stays as
  // parsed.
  return dummy;
}

}  // namespace

Result<std::string> protocol(std::string_view value) {
  if (value.empty()) return std::string();
  std::string input(value);
  input += "://dummy.invalid/";
  auto parsed = url::parse(input);
  if (!parsed) return fail("invalid protocol \"" + std::string(value) + "\"");
  return std::move(parsed->scheme);
}

Result<std::string> username(std::string_view value) {
  if (value.empty()) return std::string();
  return url::percent_encode(value, url::EncodeSet::kUserinfo);
}

Result<std::string> password(std::string_view value) {
  if (value.empty()) return std::string();
  return url::percent_encode(value, url::EncodeSet::kUserinfo);
}

Result<std::string> hostname(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  // The hostname state writes the parsed host into dummy.host. value_or turns a parse that leaves
  // no host into empty text.
  if (!url::parse_with_state_override(value, dummy, url::State::kHostname)) {
    return fail("invalid hostname \"" + std::string(value) + "\"");
  }
  return dummy.host.value_or("");
}

Result<std::string> ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  // No URL parser here. Each character must be a hex digit, a bracket or a colon, and A-F are
  // lowercased, so "[::ABCD]" becomes "[::abcd]". Any other character fails the whole text.
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
    }
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

Result<std::string> port_for_protocol(std::string_view value,
                                      std::optional<std::string_view> protocol_value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  // A given protocol replaces the dummy's https scheme, so the parser drops that scheme's default
  // port. With "http", "80" comes back empty; with "", no port counts as a default.
  if (protocol_value) dummy.scheme = std::string(*protocol_value);
  if (!url::parse_with_state_override(value, dummy, url::State::kPort)) {
    return fail("invalid port \"" + std::string(value) + "\"");
  }
  // The port is held as a number, so "080" comes back as "80". A dropped or absent port gives
  // empty text.
  return dummy.port ? std::to_string(*dummy.port) : std::string();
}

// The standard leaves the dummy URL's "https" scheme in place here, so that a
// fixed "443" inside a port pattern ("443*", "*443") would be dropped as
// https's default port and the pattern would match any port. Without a
// protocol no port is a default one: the text stays as written.
Result<std::string> port(std::string_view value) { return port_for_protocol(value, ""); }

Result<std::string> pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // Parsing from path start resolves the text as a path that begins with "/". Text without one
  // therefore gets the prefix "/-", and those two characters are cut off again afterwards. For
  // example, "a b" parses as "/-a%20b" and is returned as "a%20b".
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  url::Url dummy = dummy_url();
  // The dummy's own path is cleared so that the result holds only the parsed text.
  dummy.path.clear();
  // A path never fails to parse: what it cannot hold is percent-encoded.
  (void)url::parse_with_state_override(modified, dummy, url::State::kPathStart);
  std::string result = dummy.pathname();
  // The size check keeps the cut from running past a result shorter than the two prefix
  // characters.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Result<std::string> opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  // An opaque path is held as one segment. The dummy therefore gets a single empty segment and the
  // opaque flag before the parser appends to it in the opaque-path state.
  dummy.path.assign(1, std::string());
  dummy.has_opaque_path = true;
  if (!url::parse_with_state_override(value, dummy, url::State::kOpaquePath)) {
    return fail("invalid pathname \"" + std::string(value) + "\"");
  }
  return dummy.pathname();
}

Result<std::string> search(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  // An engaged empty query lets the query state append the encoded text to it; value_or reads it
  // back.
  dummy.query = std::string();
  (void)url::parse_with_state_override(value, dummy, url::State::kQuery);
  return dummy.query.value_or("");
}

Result<std::string> hash(std::string_view value) {
  if (value.empty()) return std::string();
  url::Url dummy = dummy_url();
  // As for search: an engaged empty fragment receives the encoded text from the fragment state.
  dummy.fragment = std::string();
  (void)url::parse_with_state_override(value, dummy, url::State::kFragment);
  return dummy.fragment.value_or("");
}

}  // namespace kemro::url_pattern::canonicalize
