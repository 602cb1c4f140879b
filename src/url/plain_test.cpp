// The plain-form shortcut against the general parser: where the shortcut
// takes an input, its slices and parse()'s record must be exactly what the
// general parser builds; where the general parser would change the text, the
// shortcut must decline.
#include "url/plain.h"

#include <string>

#include <gtest/gtest.h>

#include "support/plain_check.h"

namespace kemro::url {
namespace {

struct PlainCase {
  const char* input;
  bool plain;
};

const PlainCase kPlainCases[] = {
    // The page addresses of the backend and their kin.
    {"http://127.0.0.1:43123/app/page?x=1#top", true},
    {"http://127.0.0.1:43123/", true},
    {"http://127.0.0.1:43123", true},
    {"http://localhost:8080/a//b/?#", true},
    {"https://example.com/%7Euser/a%2fb?q=%20&r=1?#frag#more", true},
    {"ws://a.b-c.d/", true},
    {"wss://0.0.0.0:443/x", true},  // default port
    {"ftp://255.255.255.255:21/", true},
    {"http://a:/", true},  // empty port
    {"http://a:0/", true},
    {"http://a:080/", false},  // the port's text changes
    {"http://example.com./", true},
    {"http://a/.b/..c/%2e%2e%2e/...", true},  // look like dot segments, are not
    {"http://a?", true},
    // The general parser changes these, or fails on them.
    {"HTTP://a/", false},
    {"http://A/", false},
    {"http:/a/", false},
    {"http:///a/", false},
    {"http:\\\\a\\b", false},
    {"http://a\\b", false},
    {" http://a/", false},
    {"http://a/\t", false},
    {"http://a/b\nc", false},
    {"http://a/\xc3\xa9", false},
    {"http://\xc3\xa9.com/", false},
    {"http://u:p@a/", false},
    {"http://@a/", false},
    {"http://a../", true},
    {"http://a.1../", false},
    {"http://a%41/", false},
    {"http://[::1]/", false},
    {"http://xn--nxasmq6b/", false},  // a Punycode label: the domain mapping checks it
    {"http://127.1/", false},
    {"http://1.2.3.04/", false},
    {"http://0x7f.0.0.1/", false},
    {"http://1.2.3.4./", false},
    {"http://1.2.3.256/", false},
    {"http://1.2.3.4.5/", false},
    {"http://a../", true},
    {"http://a.1../", false},  // ends in a number: not a valid IPv4 address
    {"http://a.0x1/", false},
    {"http://a.-b/", false},
    {"http://./", false},
    {"http://a..b/", true},
    {"http://a../", true},
    {"http://a.1../", false},
    {"http://.a/", true},
    {"http://a.xn--b/", false},
    {"http://axn--b/", true},
    {"http://a:65536/", false},
    {"http://a:8x/", false},
    {"http://a:99999999999999999999/", false},
    {"http://a/./b", false},
    {"http://a/b/..", false},
    {"http://a/%2E/b", false},
    {"http://a/.%2e/b", false},
    {"http://a/%2e%2E?x", false},
    {"http://a/b c", false},
    {"http://a/b\"c", false},
    {"http://a/{x}", false},
    {"http://a/^", false},
    {"http://a/?x'y", false},
    {"http://a/?x<y", false},
    {"http://a/#x`y", false},
    {"file:///etc/hosts", false},
    {"about:blank", false},
    {"http", false},
    {"", false},
};

TEST(PlainFormTest, PlainInputsGiveTheGeneralParsersRecord) {
  for (const PlainCase& entry : kPlainCases) {
    const std::string_view input = entry.input;
    EXPECT_EQ(parse_plain(input).has_value(), entry.plain) << input;
    expect_plain_agrees(input, nullptr);
  }
}

TEST(PlainFormTest, BaseDoesNotChangeAPlainInput) {
  auto base = parse("http://other.test:81/dir/page?q#f");
  ASSERT_TRUE(base.has_value());
  for (const PlainCase& entry : kPlainCases) expect_plain_agrees(entry.input, &*base);
}

}  // namespace
}  // namespace kemro::url
