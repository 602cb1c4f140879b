// Behaviour of the URL parser beyond the web-platform-tests data: the
// state-override paths the component setters use, the host parser's forms,
// the percent-encode sets, and inputs that are malformed, huge, not UTF-8 or
// full of NUL bytes.
#include "url/url.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kemro::url {
namespace {

using namespace std::string_literals;

// The setter steps of the standard's URL API, run over
// parse_with_state_override the way URL Pattern canonicalisation uses it.
enum class Component { kProtocol, kUsername, kHost, kHostname, kPort, kPathname, kSearch, kHash };

bool cannot_have_credentials_or_port(const Url& url) {
  return !url.host || url.host->empty() || url.scheme == "file";
}

// The search and hash setters: empty clears, one leading '?' or '#' is
// dropped, the rest is parsed into a fresh empty component.
void set_query_or_fragment(Url& url, std::optional<std::string>& component, char prefix,
                           State state, std::string_view value) {
  if (value.empty()) {
    component.reset();
    return;
  }
  if (value.front() == prefix) value.remove_prefix(1);
  component.emplace();
  parse_with_state_override(value, url, state);
}

void set_component(Url& url, Component component, std::string_view value) {
  switch (component) {
    case Component::kProtocol:
      parse_with_state_override(std::string(value) + ":", url, State::kSchemeStart);
      return;
    case Component::kUsername:
      if (!cannot_have_credentials_or_port(url)) set_username(url, value);
      return;
    case Component::kHost:
      if (!url.has_opaque_path) parse_with_state_override(value, url, State::kHost);
      return;
    case Component::kHostname:
      if (!url.has_opaque_path) parse_with_state_override(value, url, State::kHostname);
      return;
    case Component::kPort:
      if (cannot_have_credentials_or_port(url)) return;
      if (value.empty()) {
        url.port.reset();
      } else {
        parse_with_state_override(value, url, State::kPort);
      }
      return;
    case Component::kPathname:
      if (url.has_opaque_path) return;
      url.path.clear();
      parse_with_state_override(value, url, State::kPathStart);
      return;
    case Component::kSearch:
      set_query_or_fragment(url, url.query, '?', State::kQuery, value);
      return;
    case Component::kHash:
      set_query_or_fragment(url, url.fragment, '#', State::kFragment, value);
      return;
  }
}

struct SetterCase {
  const char* href;
  Component component;
  std::string value;
  const char* expected;
};

TEST(StateOverrideTest, SettersChangeOnlyWhatTheStandardAllows) {
  const SetterCase cases[] = {
      {"http://example.com/", Component::kProtocol, "https", "https://example.com/"},
      {"http://example.com:443/", Component::kProtocol, "https", "https://example.com/"},
      {"http://example.com/", Component::kProtocol, "foo", "http://example.com/"},
      {"foo://example.com/", Component::kProtocol, "http", "foo://example.com/"},
      {"http://u@example.com/", Component::kProtocol, "file", "http://u@example.com/"},
      {"http://example.com:8080/", Component::kProtocol, "file", "http://example.com:8080/"},
      {"file:///x", Component::kProtocol, "http", "file:///x"},
      {"http://example.com/", Component::kProtocol, "1http", "http://example.com/"},
      {"http://example.com/", Component::kProtocol, "HTTPS:junk", "https://example.com/"},
      {"http://example.com/", Component::kUsername, "a b:@", "http://a%20b%3A%40@example.com/"},
      {"file:///x", Component::kUsername, "me", "file:///x"},
      {"http://a/p", Component::kHost, "b:81", "http://b:81/p"},
      {"http://a:82/p", Component::kHost, "b", "http://b:82/p"},
      {"http://a/p", Component::kHost, "", "http://a/p"},
      {"http://a/p", Component::kHost, "b/c", "http://b/p"},
      {"http://a/p", Component::kHost, "[::1]:90", "http://[::1]:90/p"},
      {"http://a/p", Component::kHostname, "b:80", "http://a/p"},
      {"http://a/p", Component::kHostname, "B%41", "http://ba/p"},
      {"http://a/p", Component::kHostname, "exa mple", "http://a/p"},
      {"foo://u@a/p", Component::kHostname, "", "foo://u@a/p"},
      {"foo://a/p", Component::kHostname, "", "foo:///p"},
      {"file://a/x", Component::kHostname, "localhost", "file:///x"},
      {"file://a/x", Component::kHostname, "", "file:///x"},
      {"sc:opaque", Component::kHostname, "x", "sc:opaque"},
      {"http://a/", Component::kPort, "8080", "http://a:8080/"},
      {"http://a:8080/", Component::kPort, "80", "http://a/"},
      {"http://a:8080/", Component::kPort, "", "http://a/"},
      {"http://a/", Component::kPort, "99999", "http://a/"},
      {"http://a/", Component::kPort, "12ab", "http://a:12/"},
      {"http://a/", Component::kPort, "ab", "http://a/"},
      {"file:///x", Component::kPort, "1", "file:///x"},
      {"http://a/b", Component::kPathname, "/c/../d", "http://a/d"},
      {"http://a/b", Component::kPathname, "x?y#z", "http://a/x%3Fy%23z"},
      {"http://a/b", Component::kPathname, "%2e%2E/e", "http://a/e"},
      {"foo://a/b", Component::kPathname, "x", "foo://a/x"},
      {"foo:/b", Component::kPathname, "", "foo:/"},
      {"file:///C:/a", Component::kPathname, "/../x", "file:///x"},
      {"sc:opaque", Component::kPathname, "/x", "sc:opaque"},
      {"http://a/", Component::kSearch, "?a b#c'", "http://a/?a%20b%23c%27"},
      {"foo://a/", Component::kSearch, "a'b", "foo://a/?a'b"},
      {"http://a/?q", Component::kSearch, "", "http://a/"},
      {"http://a/", Component::kHash, "#a b`", "http://a/#a%20b%60"},
      {"http://a/#x", Component::kHash, "", "http://a/"},
      {"http://a/", Component::kHash, "#", "http://a/#"},
  };
  for (const SetterCase& test : cases) {
    auto url = parse(test.href);
    ASSERT_TRUE(url) << test.href;
    set_component(*url, test.component, test.value);
    EXPECT_EQ(url->href(), test.expected)
        << test.href << " component " << static_cast<int>(test.component) << " <- " << test.value;
  }
}

TEST(StateOverrideTest, ReportsFailureOfTheOverriddenState) {
  struct Case {
    const char* href;
    State state;
    const char* value;
    bool succeeds;
  };
  const Case cases[] = {
      {"http://a/", State::kSchemeStart, "1:", false},
      {"http://a/", State::kSchemeStart, "ftp:", true},
      {"http://a/", State::kHostname, "b:1", false},
      {"http://a/", State::kHostname, "", false},
      {"http://a/", State::kHost, "b:1", true},
      {"http://a/", State::kPort, "x", false},
      {"http://a/", State::kPort, "70000", false},
      {"http://a/", State::kPort, "7", true},
      {"http://a/", State::kQuery, "x", true},
      {"http://a/", State::kFragment, "\xff", true},
  };
  for (const Case& test : cases) {
    auto url = parse(test.href);
    ASSERT_TRUE(url) << test.href;
    EXPECT_EQ(parse_with_state_override(test.value, *url, test.state), test.succeeds)
        << test.href << " <- " << test.value;
  }
}

TEST(HostParserTest, ParsesEveryHostForm) {
  struct Case {
    std::string input;
    bool is_opaque;
    std::optional<std::string> expected;  // nullopt: failure
  };
  const Case cases[] = {
      {"EXAMPLE.COM", false, "example.com"},
      {"EXAMPLE.COM", true, "EXAMPLE.COM"},
      {"example%2Ecom", false, "example.com"},
      {"example%2Ecom", true, "example%2Ecom"},
      {"faß.example", false, "xn--fa-hia.example"},
      {"faß.example", true, "fa%C3%9F.example"},
      {"0", false, "0.0.0.0"},
      {"%30", false, "0.0.0.0"},
      {"0x", false, "0.0.0.0"},
      {"0xffffffff", false, "255.255.255.255"},
      {"0x100000000", false, std::nullopt},
      {"4294967295", false, "255.255.255.255"},
      {"4294967296", false, std::nullopt},
      {"0300.0250.0.1", false, "192.168.0.1"},
      {"192.168.1", false, "192.168.0.1"},
      {"192.11010049", false, "192.168.0.1"},
      {"1.2.3.4.", false, "1.2.3.4"},
      {"1.2.3.4.5", false, std::nullopt},
      {"1.256.3.4", false, std::nullopt},
      {"1.2.3.256", false, std::nullopt},
      {"09", false, std::nullopt},
      {"09", true, "09"},
      {"example.255", false, std::nullopt},
      {"example.255", true, "example.255"},
      {"255.example", false, "255.example"},
      {"0x" + std::string(100, 'f'), false, std::nullopt},
      {std::string(100, '9'), false, std::nullopt},
      {"example^example", false, std::nullopt},
      {"exa mple", true, std::nullopt},
      {"a%b", false, std::nullopt},
      {"a%b", true, "a%b"},
      {"[0:0::1]", false, "[::1]"},
      {"[0:0::1]", true, "[::1]"},
      {"[0:0::1%5D", false, std::nullopt},
      {"[0:0::%31]", false, std::nullopt},
      {"[1:0:0:2:0:0:0:3]", false, "[1:0:0:2::3]"},
      {"[1:0:0:2:0:0:3:4]", false, "[1::2:0:0:3:4]"},
      {"[::ffff:192.168.0.1]", false, "[::ffff:c0a8:1]"},
      {"[::1.2.3]", false, std::nullopt},
      {"[::1.2.3.04]", false, std::nullopt},
      {"[1:2:3:4:5:6:7:8:9]", false, std::nullopt},
      {"[1::2::3]", false, std::nullopt},
      {"[1:2:3:4:5:6:7]", false, std::nullopt},
      {"[12345::]", false, std::nullopt},
      {"[", false, std::nullopt},
      {"[]", false, std::nullopt},
      {"", false, std::nullopt},
      {"☕.example", false, "xn--53h.example"},
      {"xn--", false, "xn--"},
      {"xn--.ß", false, std::nullopt},
      {"%ff.example", false, std::nullopt},
  };
  for (const Case& test : cases) {
    auto host = parse_host(test.input, test.is_opaque);
    if (test.expected) {
      EXPECT_EQ(host.value_or("<failure>"), *test.expected)
          << test.input << " opaque " << test.is_opaque;
    } else {
      EXPECT_FALSE(host) << test.input << " opaque " << test.is_opaque << " gave " << *host;
    }
  }
}

TEST(DomainToAsciiTest, StrictModeAppliesHyphenStd3AndLengthRules) {
  struct Case {
    std::string input;
    std::optional<std::string> lenient, strict;
  };
  const Case cases[] = {
      {"Example.COM", "example.com", "example.com"},
      {"ab--c", "ab--c", std::nullopt},
      {"-x", "-x", std::nullopt},
      {"x-", "x-", std::nullopt},
      {"a_b", "a_b", std::nullopt},
      {"a..b", "a..b", std::nullopt},
      {"example.com.", "example.com.", "example.com."},
      {std::string(64, 'a'), std::string(64, 'a'), std::nullopt},
      {std::string(63, 'a'), std::string(63, 'a'), std::string(63, 'a')},
      {"xn--zca", "xn--zca", "xn--zca"},
      {"xn--a", "xn--a", std::nullopt},
      {"bücher", "xn--bcher-kva", "xn--bcher-kva"},
      {"\u200D", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& test : cases) {
    auto lenient = domain_to_ascii(test.input, false);
    auto strict = domain_to_ascii(test.input, true);
    EXPECT_EQ(lenient ? std::optional(*lenient) : std::nullopt, test.lenient) << test.input;
    EXPECT_EQ(strict ? std::optional(*strict) : std::nullopt, test.strict) << test.input;
  }
}

// Code points whose UTS #46 status changed after Unicode 15.0 (the system's
// ICU data): mapped or ignored now where ICU still says disallowed.
TEST(DomainToAsciiTest, FollowsTheCurrentMappingTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"\u10A0", "xn--rkj"},      // Georgian capital An maps to its small letter
      {"\u2132", "xn--73g"},      // turned capital F maps to U+214E
      {"\u1E9E", "xn--zca"},      // capital sharp s maps to U+00DF
      {"\U0002F9BF", "xn--gro"},  // CJK compatibility ideograph maps to U+45D7
      {"a\u206Ab", "ab"},         // deprecated format character is ignored
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(domain_to_ascii(input, false).value_or("<failure>"), expected) << input;
  }
}

TEST(DomainToAsciiTest, PunycodeRoundTripsThroughTheHostParser) {
  // Labels whose Punycode form the host parser writes and then accepts back.
  const std::string labels[] = {"bücher", "ليهمابتكلموشعربي؟", "他们为什么不说中文", "Pročprostěnemluvíčesky",
                                "𐌀𐌁𐌂", "ü" + std::string(50, 'a') + "ü"};
  for (const std::string& label : labels) {
    auto ascii = parse_host(label, false);
    if (!ascii) continue;  // a label the bidi rule refuses is fine here
    ASSERT_TRUE(ascii->starts_with("xn--")) << label;
    auto again = parse_host("a." + *ascii, false);
    EXPECT_EQ(again.value_or("<failure>"), "a." + *ascii) << label;
  }
}

TEST(PercentEncodeTest, EachSetEncodesItsOwnCodePoints) {
  struct Case {
    EncodeSet set;
    const char* expected;
  };
  const std::string input = " \"#'<>`?^{}/:;=@[\\]|$%&+,!()~*-._\x01\x7f\u00e9";
  const Case cases[] = {
      {EncodeSet::kC0Control, " \"#'<>`?^{}/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
      {EncodeSet::kFragment, "%20%22#'%3C%3E%60?^{}/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
      {EncodeSet::kQuery, "%20%22%23'%3C%3E`?^{}/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
      {EncodeSet::kSpecialQuery, "%20%22%23%27%3C%3E`?^{}/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
      {EncodeSet::kPath, "%20%22%23'%3C%3E%60%3F%5E%7B%7D/:;=@[\\]|$%&+,!()~*-._%01%7F%C3%A9"},
      {EncodeSet::kUserinfo,
       "%20%22%23'%3C%3E%60%3F%5E%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C$%&+,!()~*-._%01%7F%C3%A9"},
      {EncodeSet::kComponent,
       "%20%22%23'%3C%3E%60%3F%5E%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C!()~*-._%01%7F"
       "%C3%A9"},
      {EncodeSet::kFormUrlencoded,
       "%20%22%23%27%3C%3E%60%3F%5E%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%25%26%2B%2C%21%28%29%7E*-."
       "_%01%7F%C3%A9"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(percent_encode(input, test.set), test.expected) << static_cast<int>(test.set);
  }
  EXPECT_EQ(percent_encode("a b+c", EncodeSet::kFormUrlencoded, true), "a+b%2Bc");
  EXPECT_EQ(percent_encode("\xff", EncodeSet::kC0Control), "%EF%BF%BD");
}

TEST(PercentDecodeTest, DecodesOnlyCompleteEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"%25%s%1G", "%%s%1G"}, {"%e2%80%bd%25%2E", "\xe2\x80\xbd%."}, {"%", "%"}, {"%4", "%4"},
      {"a%41", "aA"},         {"%00", "\0"s},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

TEST(RobustnessTest, InvalidUtf8BecomesReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://a/\x80", "http://a/%EF%BF%BD"},
      {"http://a/\xc3", "http://a/%EF%BF%BD"},
      {"http://a/\xe2\x82", "http://a/%EF%BF%BD"},
      {"http://a/\xed\xa0\x80", "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://a/\xc0\xaf", "http://a/%EF%BF%BD%EF%BF%BD"},
      {"http://a/\xf4\x90\x80\x80", "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://a/?\xff", "http://a/?%EF%BF%BD"},
      {"http://a/#\xfe", "http://a/#%EF%BF%BD"},
      {"sc:\xff", "sc:%EF%BF%BD"},
      {"sc://\xff/", "sc://%EF%BF%BD/"},
      {"http://u\xff@a/", "http://u%EF%BF%BD@a/"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse(input);
    EXPECT_EQ(url ? url->href() : "<failure>", expected) << input;
  }
  EXPECT_FALSE(parse("http://\xff/")) << "U+FFFD is not allowed in a domain";
}

TEST(RobustnessTest, NulBytesAreEncodedOrRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"\0http://a/\0"s, "http://a/"},
      {"http://a/\0b"s, "http://a/%00b"},
      {"http://a/?\0x"s, "http://a/?%00x"},
      {"http://a/#\0x"s, "http://a/#%00x"},
      {"http://a/?x\0"s, "http://a/?x"},
      {"sc:\0x"s, "sc:%00x"},
      {"http://a\0b/"s, "<failure>"},
      {"sc://a\0b/"s, "<failure>"},
      {"http://a%00b/"s, "<failure>"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse(input);
    EXPECT_EQ(url ? url->href() : "<failure>", expected) << input;
  }
}

TEST(RobustnessTest, MegabyteInputsParseInEveryComponent) {
  const std::string mega(1 << 20, 'a');
  const std::string wide = [] {
    std::string s;
    for (int i = 0; i < (1 << 20) / 3; ++i) s += "\u00e9";
    return s;
  }();
  std::string distinct;  // many different code points, the worst case for Punycode
  for (char32_t c = 0x4E00; c < 0x4E00 + 20000; ++c) {
    distinct.push_back(static_cast<char>(0xE0 | (c >> 12)));
    distinct.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    distinct.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  const std::string inputs[] = {
      "http://" + mega + "/",
      "http://a/" + mega,
      "http://a/?" + mega,
      "http://a/#" + mega,
      "http://" + mega + "@a/",
      "http://a:" + std::string(1 << 20, '1') + "/",
      "http://" + wide + "/",
      "http://" + distinct + "/",
      "http://xn--" + mega + "/",
      "http://[" + std::string(1 << 20, ':') + "]/",
      "http://" + std::string(1 << 20, '.') + "/",
      "http://0x" + std::string(1 << 20, 'f') + "/",
      "sc:" + mega,
      "http://a/" + [] {
        std::string s;
        for (int i = 0; i < (1 << 18); ++i) s += "../";
        return s;
      }(),
      std::string(1 << 20, '\0'),
      std::string(1 << 20, '\xff'),
  };
  for (const std::string& input : inputs) {
    auto url = parse(input);
    if (url) {
      auto again = parse(url->href());
      ASSERT_TRUE(again) << input.substr(0, 40);
      EXPECT_EQ(again->href(), url->href()) << input.substr(0, 40);
    }
  }
  auto punycode_host = parse_host(distinct, false);
  ASSERT_TRUE(punycode_host);
  EXPECT_EQ(parse_host(*punycode_host, false).value_or("<failure>"), *punycode_host);
}

// Random inputs from URL-ish pieces and raw bytes: parsing never crashes,
// and whatever parses re-parses to the same serialisation.
TEST(RobustnessTest, RandomInputsParseAndReparseToTheSameHref) {
  const std::string pieces[] = {
      "http:", "https:", "file:", "sc:", "blob:", "ws:", "//", "/", "\\", "?", "#", "@", ":", ".",
      "..", "%2e", "%", "%41", "[", "]", "::", "1", "0x", "255", "a", "B", "ß", "\u200d", "xn--",
      "c|", "C:", " ", "\t", "\0"s, "\xff", "\xe2\x82", "localhost", "١", "-", "|", "^",
  };
  const Url base = *parse("http://user:pass@example.com:8080/dir/file?q#f");
  const Url opaque_base = *parse("sc:opaque");
  const Url file_base = *parse("file:///C:/dir/file");
  std::mt19937 random(20260113);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 12), byte(0, 255), coin(0, 3);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    int count = length(random);
    for (int i = 0; i < count; ++i) {
      if (coin(random) == 0) {
        input.push_back(static_cast<char>(byte(random)));
      } else {
        input += pieces[piece(random)];
      }
    }
    for (const Url* against : {static_cast<const Url*>(nullptr), &base, &opaque_base, &file_base}) {
      auto url = parse(input, against);
      if (!url) continue;
      auto again = parse(url->href());
      ASSERT_TRUE(again) << "href " << url->href() << " of input " << input;
      EXPECT_EQ(again->href(), url->href()) << "input " << input;
      (void)url->origin();
    }
  }
}

}  // namespace
}  // namespace kemro::url
