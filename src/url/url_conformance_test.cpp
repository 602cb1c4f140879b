// Conformance with the web-platform-tests URL data: every case of
// urltestdata.json (the URL constructor's expectations) and toascii.json
// (hosts through "https://" + input + "/x", as the wpt harness feeds them),
// and the plain-form shortcut against the general parser on every input.
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/plain_check.h"
#include "url/url.h"

namespace kemro::url {
namespace {

using nlohmann::json;

json load(const std::string& name) {
  std::ifstream file(std::string(KEMRO_SOURCE_DIR) + "/tests/data/wpt/" + name);
  EXPECT_TRUE(file) << "cannot open " << name;
  if (!file) return json::array();
  return json::parse(file);
}

// Cases that cannot pass, each with its reason. Keyed by (input, base).
// Empty: every case passes.
const std::set<std::pair<std::string, std::string>> kSkippedUrlCases = {};
const std::set<std::string> kSkippedToAsciiCases = {};

struct Tally {
  int passed = 0, skipped = 0, total = 0;
};

void report(const char* file, const Tally& tally) {
  std::cout << "[ wpt      ] " << file << ": " << tally.passed << " passed, " << tally.skipped
            << " skipped, " << tally.total << " total\n";
  testing::Test::RecordProperty(std::string(file) + ".passed", tally.passed);
  testing::Test::RecordProperty(std::string(file) + ".skipped", tally.skipped);
  testing::Test::RecordProperty(std::string(file) + ".total", tally.total);
}

TEST(WptUrlTestData, EveryCaseMatchesTheExpectedComponents) {
  json cases = load("urltestdata.json");
  Tally tally;
  for (const json& entry : cases) {
    if (!entry.is_object()) continue;  // comments
    ++tally.total;
    const std::string input = entry.at("input").get<std::string>();
    const bool has_base = !entry.at("base").is_null();
    const std::string base = has_base ? entry.at("base").get<std::string>() : std::string();
    if (kSkippedUrlCases.contains({input, base})) {
      ++tally.skipped;
      continue;
    }
    auto url = has_base ? parse(input, base) : parse(input);
    const std::string label = "input <" + input + "> base <" + (has_base ? base : "null") + ">";
    if (entry.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << label << " parsed as " << url->href();
      if (!url) ++tally.passed;
      continue;
    }
    if (!url) {
      ADD_FAILURE() << label << " failed: " << url.error().message();
      continue;
    }
    bool ok = true;
    auto check = [&](const char* key, const std::string& actual) {
      if (!entry.contains(key)) return;
      std::string expected = entry.at(key).get<std::string>();
      if (actual != expected) {
        ok = false;
        ADD_FAILURE() << label << " " << key << ": expected <" << expected << "> got <" << actual
                      << ">";
      }
    };
    check("href", url->href());
    check("protocol", url->protocol());
    check("username", url->username);
    check("password", url->password);
    check("host", url->host_and_port());
    check("hostname", url->hostname());
    check("port", url->port_string());
    check("pathname", url->pathname());
    check("search", url->search());
    check("hash", url->hash());
    check("origin", url->origin());
    if (ok) ++tally.passed;
  }
  report("urltestdata.json", tally);
  EXPECT_EQ(tally.passed + tally.skipped, tally.total);
}

TEST(WptUrlTestData, PlainInputsParseAsTheGeneralParserDoes) {
  for (const json& entry : load("urltestdata.json")) {
    if (!entry.is_object()) continue;
    const std::string input = entry.at("input").get<std::string>();
    expect_plain_agrees(input, nullptr);
    if (entry.at("base").is_null()) continue;
    auto base = parse(entry.at("base").get<std::string>());
    if (base) expect_plain_agrees(input, &*base);
  }
}

TEST(WptToAscii, EveryHostConvertsOrFails) {
  json cases = load("toascii.json");
  Tally tally;
  for (const json& entry : cases) {
    if (!entry.is_object()) continue;
    ++tally.total;
    const std::string input = entry.at("input").get<std::string>();
    if (kSkippedToAsciiCases.contains(input)) {
      ++tally.skipped;
      continue;
    }
    auto url = parse("https://" + input + "/x");
    if (entry.at("output").is_null()) {
      EXPECT_FALSE(url.has_value()) << "input <" << input << "> gave host " << url->hostname();
      if (!url) ++tally.passed;
      continue;
    }
    const std::string expected = entry.at("output").get<std::string>();
    if (!url) {
      ADD_FAILURE() << "input <" << input << "> failed, expected " << expected;
      continue;
    }
    EXPECT_EQ(url->host_and_port(), expected) << "input <" << input << ">";
    EXPECT_EQ(url->hostname(), expected) << "input <" << input << ">";
    if (url->hostname() == expected && url->host_and_port() == expected) ++tally.passed;
  }
  report("toascii.json", tally);
  EXPECT_EQ(tally.passed + tally.skipped, tally.total);
}

}  // namespace
}  // namespace kemro::url
