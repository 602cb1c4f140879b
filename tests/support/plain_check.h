// Test support: checks the plain-form shortcut against the general parser for
// one input, with GoogleTest assertions.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "url/plain.h"
#include "url/url.h"

namespace kemro::url {

// Every field of a record, for comparing two records in one message.
inline std::string describe(const Url& url) {
  std::string out = url.scheme + "|" + url.username + "|" + url.password + "|" +
                    (url.host ? "host=" + *url.host : "nohost") + "|" +
                    (url.port ? std::to_string(*url.port) : "noport") + "|" +
                    (url.has_opaque_path ? "opaque" : "segments");
  for (const std::string& segment : url.path) out += "|/" + segment;
  out += url.query ? "|?" + *url.query : "|noquery";
  out += url.fragment ? "|#" + *url.fragment : "|nofragment";
  return out;
}

// When `input` is plain: the general parser accepts it, its record equals
// parse()'s, and the plain slices are that record's components.
inline void expect_plain_agrees(std::string_view input, const Url* base) {
  const auto plain = parse_plain(input);
  if (!plain) return;
  const auto general = parse_general(input, base);
  ASSERT_TRUE(general.has_value()) << "plain input <" << input << "> fails the general parser";
  const auto shortcut = parse(input, base);
  ASSERT_TRUE(shortcut.has_value()) << input;
  EXPECT_EQ(describe(*shortcut), describe(*general)) << input;
  EXPECT_EQ(plain->scheme, general->scheme) << input;
  EXPECT_EQ(plain->host, general->host.value_or("(null)")) << input;
  EXPECT_EQ(plain->port, general->port) << input;
  EXPECT_EQ(plain->port_text, general->port_string()) << input;
  EXPECT_EQ(plain->pathname, general->pathname()) << input;
  EXPECT_EQ(plain->query, general->query) << input;
  EXPECT_EQ(plain->fragment, general->fragment) << input;
  EXPECT_TRUE(general->username.empty() && general->password.empty()) << input;
}

}  // namespace kemro::url
