// Conformance of the URL Pattern facility against the web-platform-tests
// data (tests/data/wpt/urlpatterntestdata.json), read the way the wpt
// harness reads it: the constructor arguments, the expected component
// pattern strings (filled in from the arguments where the data leaves them
// out), then test() and exec() over the inputs.
#include "url_pattern/url_pattern.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "url/url.h"

namespace kemro::url_pattern {
namespace {

using nlohmann::json;

// The four tables share one order, so index i names the same component in the data keys, the Init
// members, the getters and the match results.
constexpr std::array<const char*, 8> kComponentNames{
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
constexpr std::array<std::optional<std::string> Init::*, 8> kInitMembers{
    &Init::protocol, &Init::username, &Init::password, &Init::hostname,
    &Init::port,     &Init::pathname, &Init::search,   &Init::hash};
constexpr std::array<const std::string& (UrlPattern::*)() const, 8> kGetters{
    &UrlPattern::protocol, &UrlPattern::username, &UrlPattern::password, &UrlPattern::hostname,
    &UrlPattern::port,     &UrlPattern::pathname, &UrlPattern::search,   &UrlPattern::hash};
constexpr std::array<ComponentResult MatchResult::*, 8> kResults{
    &MatchResult::protocol, &MatchResult::username, &MatchResult::password,
    &MatchResult::hostname, &MatchResult::port,     &MatchResult::pathname,
    &MatchResult::search,   &MatchResult::hash};

// Cases this implementation does not pass, each with the reason. Keyed by
// the case's position in the data file.
const std::map<std::size_t, std::string>& skip_list() {
  // Empty, so every case runs; entries are keyed by the index that also names the test "CaseN".
  static const std::map<std::size_t, std::string> skips{};
  return skips;
}

// The data holds JavaScript strings with lone surrogates ("\uD83D"); the
// conversion to scalar value strings turns each into U+FFFD, and so does this.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  auto unit_at = [&](std::size_t at) -> std::optional<unsigned> {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    return std::stoul(text.substr(at + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    auto unit = unit_at(i);
    // Anything that is not an escape, or is an escape outside D800 to DFFF, is copied one
    // character at a time.
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out += text[i];
      continue;
    }
    auto next = unit_at(i + 6);
    if (*unit <= 0xDBFF && next && *next >= 0xDC00 && *next <= 0xDFFF) {
      out += text.substr(i, 12);
      i += 11;
      continue;
    }
    out += "\\uFFFD";
    i += 5;
  }
  return out;
}

const json& data() {
  // Read and parsed once, on the first call, then shared by every case.
  static const json loaded = [] {
    std::ifstream file(KEMRO_SOURCE_DIR "/tests/data/wpt/urlpatterntestdata.json");
    // A missing file yields an empty array: the parameterised suite then has no cases and
    // IsPresent fails.
    if (!file) return json::array();
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return json::parse(replace_lone_surrogate_escapes(text));
  }();
  return loaded;
}

Init init_from(const json& object) {
  Init init;
  for (std::size_t i = 0; i < kComponentNames.size(); ++i) {
    // Only keys that are present are set; the others stay nullopt, as an absent member of a
    // JavaScript init does.
    if (object.contains(kComponentNames[i])) init.*kInitMembers[i] = object[kComponentNames[i]];
  }
  if (object.contains("baseURL")) init.base_url = object["baseURL"];
  return init;
}

// The constructor call the case's "pattern" arguments stand for.
Result<UrlPattern> construct(const json& arguments) {
  Options options;
  // Options count only when given as an object with "ignoreCase"; any other value leaves the
  // defaults.
  auto take_options = [&](const json& value) {
    if (value.is_object() && value.contains("ignoreCase")) options.ignore_case = value["ignoreCase"];
  };
  // No arguments at all stands for a constructor call with an empty init.
  if (arguments.empty()) return UrlPattern::create(Init{}, options);
  const json& input = arguments[0];
  if (input.is_string()) {
    std::optional<std::string> base;
    // After a string input, a second string argument is the base URL and a second object argument
    // holds the options; a third argument always holds the options.
    if (arguments.size() > 1 && arguments[1].is_string()) base = arguments[1];
    if (arguments.size() > 1 && arguments[1].is_object()) take_options(arguments[1]);
    if (arguments.size() > 2) take_options(arguments[2]);
    return UrlPattern::create(input.get<std::string>(), base, options);
  }
  // An init with a base URL argument beside it is a TypeError.
  if (arguments.size() > 1 && arguments[1].is_string()) {
    return std::unexpected(Error("an init takes no separate base URL"));
  }
  // After an init, the second argument can only be options.
  if (arguments.size() > 1) take_options(arguments[1]);
  return UrlPattern::create(init_from(input), options);
}

Input input_from(const json& inputs) {
  Input input;
  // No inputs stands for a match call with an empty init.
  if (inputs.empty()) {
    input.init = Init{};
    return input;
  }
  if (inputs[0].is_string()) {
    input.url = inputs[0];
  } else {
    input.init = init_from(inputs[0]);
  }
  // A second input is taken as the base URL whether the first is a string or an init, so an init
  // with a base URL reaches the pattern as the error case.
  if (inputs.size() > 1) input.base_url = inputs[1];
  return input;
}

// The component pattern string the harness expects when the data gives none.
std::string default_expectation(const json& entry, std::size_t component) {
  const std::string name = kComponentNames[component];
  const json& pattern = entry["pattern"];
  // Components the data lists as exactly empty expect "", before any other rule is checked.
  if (entry.contains("exactly_empty_components")) {
    for (const auto& empty : entry["exactly_empty_components"]) {
      if (empty == name) return "";
    }
  }
  // Only the init form of the arguments can give a component directly.
  const bool object = !pattern.empty() && pattern[0].is_object();
  // An empty string in the init does not count as given and falls through to the rules below.
  if (object && pattern[0].contains(name) && !pattern[0][name].get<std::string>().empty()) {
    return pattern[0][name];
  }
  // The components that come before each one; if the init sets any of these, the component
  // defaults to "*" rather than taking a value from the base URL.
  static const std::map<std::string, std::vector<std::string>> kEarlier{
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (object) {
    for (const auto& earlier : kEarlier.at(name)) {
      if (pattern[0].contains(earlier)) return "*";
    }
  }
  std::optional<std::string> base;
  if (object && pattern[0].contains("baseURL")) base = pattern[0]["baseURL"];
  // A string second argument overrides a baseURL given in the init.
  if (pattern.size() > 1 && pattern[1].is_string()) base = pattern[1];
  // Username and password never take a value from the base URL.
  if (base && name != "username" && name != "password") {
    auto url = url::parse(*base);
    if (url) {
      if (name == "protocol") return url->scheme;
      if (name == "hostname") return url->hostname();
      if (name == "port") return url->port_string();
      if (name == "pathname") return url->pathname();
      if (name == "search") return url->query.value_or("");
      if (name == "hash") return url->fragment.value_or("");
    }
  }
  // Without a usable base URL, the component is a wildcard.
  return "*";
}

std::string describe(const json& entry) {
  return "pattern " + entry["pattern"].dump() + " inputs " + entry.value("inputs", json()).dump();
}

class UrlPatternConformance : public testing::TestWithParam<std::size_t> {};

TEST_P(UrlPatternConformance, MatchesWebPlatformTestsExpectation) {
  const std::size_t index = GetParam();
  const json& entry = data()[index];
  const std::string what = describe(entry);
  // Skipped cases are reported with their reason before the pattern is built.
  if (auto skip = skip_list().find(index); skip != skip_list().end()) {
    GTEST_SKIP() << skip->second << ": " << what;
  }
  auto pattern = construct(entry["pattern"]);
  // A case that expects the constructor to fail checks nothing more.
  if (entry.value("expected_obj", json()) == "error") {
    EXPECT_FALSE(pattern.has_value()) << what;
    return;
  }
  ASSERT_TRUE(pattern.has_value()) << what << ": " << pattern.error().message();
  // With no expected_obj, every component is worked out by default_expectation.
  const json expected_obj = entry.value("expected_obj", json::object());
  for (std::size_t component = 0; component < kComponentNames.size(); ++component) {
    const std::string expected = expected_obj.contains(kComponentNames[component])
                                     ? expected_obj[kComponentNames[component]].get<std::string>()
                                     : default_expectation(entry, component);
    // Each getter is called through its member pointer on the built pattern.
    EXPECT_EQ((*pattern.*kGetters[component])(), expected)
        << kComponentNames[component] << " of " << what;
  }
  // Cases without inputs check only the constructed component strings.
  if (!entry.contains("inputs")) return;
  const Input input = input_from(entry["inputs"]);
  const json& expected_match = entry["expected_match"];
  auto tested = pattern->test(input);
  auto executed = pattern->exec(input);
  // "error" means both calls must return an error, not merely a failed match.
  if (expected_match == "error") {
    EXPECT_FALSE(tested.has_value()) << what;
    EXPECT_FALSE(executed.has_value()) << what;
    return;
  }
  ASSERT_TRUE(tested.has_value()) << what << ": " << tested.error().message();
  ASSERT_TRUE(executed.has_value()) << what << ": " << executed.error().message();
  // test() must be true exactly when the data expects a match.
  EXPECT_EQ(*tested, !expected_match.is_null()) << "test() of " << what;
  if (expected_match.is_null()) {
    EXPECT_FALSE(executed->has_value()) << "exec() of " << what;
    return;
  }
  ASSERT_TRUE(executed->has_value()) << "exec() of " << what;
  const MatchResult& result = **executed;
  // The match echoes its inputs; the expected echo is the case's own inputs unless expected_match
  // gives others.
  const json expected_inputs = expected_match.value("inputs", entry["inputs"]);
  ASSERT_EQ(result.inputs.size(), expected_inputs.size()) << "inputs of " << what;
  for (std::size_t i = 0; i < result.inputs.size(); ++i) {
    // A string input is compared as a JSON string; an init is compared component by component.
    if (const auto* text = std::get_if<std::string>(&result.inputs[i])) {
      EXPECT_EQ(json(*text), expected_inputs[i]) << "inputs[" << i << "] of " << what;
      continue;
    }
    const Init& init = std::get<Init>(result.inputs[i]);
    for (std::size_t component = 0; component < kComponentNames.size(); ++component) {
      const auto& value = init.*kInitMembers[component];
      const char* name = kComponentNames[component];
      // An unset member becomes JSON null, which is also what value() returns for a key the
      // expected input lacks, so both sides agree.
      EXPECT_EQ(value ? json(*value) : json(), expected_inputs[i].value(name, json()))
          << "inputs[" << i << "]." << name << " of " << what;
    }
  }
  for (std::size_t component = 0; component < kComponentNames.size(); ++component) {
    const char* name = kComponentNames[component];
    json expected;
    if (expected_match.contains(name)) {
      expected = expected_match[name];
    } else {
      // A component the data leaves out expects empty input, with the unnamed group "0" equal to
      // "" unless the component is exactly empty and so has no groups.
      expected = {{"input", ""}, {"groups", json::object()}};
      bool exactly_empty = false;
      for (const auto& empty : entry.value("exactly_empty_components", json::array())) {
        exactly_empty = exactly_empty || empty == name;
      }
      if (!exactly_empty) expected["groups"]["0"] = "";
    }
    const ComponentResult& actual = result.*kResults[component];
    json groups = json::object();
    // A group that did not take part in the match is null in the JSON compared.
    for (const auto& [group, value] : actual.groups) groups[group] = value ? json(*value) : json();
    EXPECT_EQ(json(actual.input), expected["input"]) << name << ".input of " << what;
    EXPECT_EQ(groups, expected["groups"]) << name << ".groups of " << what;
  }
}

std::vector<std::size_t> case_indexes() {
  // One test parameter for each entry, numbered 0 to size - 1.
  std::vector<std::size_t> indexes(data().size());
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  return indexes;
}

INSTANTIATE_TEST_SUITE_P(WebPlatformTests, UrlPatternConformance, testing::ValuesIn(case_indexes()),
                         [](const testing::TestParamInfo<std::size_t>& param_info) {
                           return "Case" + std::to_string(param_info.param);
                         });

// Guards against a missing or truncated data file, which would otherwise leave the suite with no
// cases.
TEST(UrlPatternConformanceData, IsPresent) { EXPECT_GT(data().size(), 300u); }

// Any text at every entry point: a value or an error, never a crash or hang.
TEST(UrlPatternInput, HostileTextGivesAValueOrAnError) {
  // Ill-formed UTF-8, embedded NULs (the explicit length 12 keeps them), long runs of pattern
  // syntax, and about 3000 nested groups; the test only needs every call to return.
  const std::string texts[] = {
      "\xff\xfe\x80",
      std::string("http://a\0b/\0", 12),
      "https://example.com/" + std::string(1 << 16, 'a'),
      std::string(100000, '{'),
      std::string(100000, '('),
      std::string(100000, ':'),
      std::string(100000, '['),
      "https://" + std::string(10000, '[') + "/",
      "https://example.com/" + std::string(20000, '*'),
      "https://example.com/:a(" + std::string(50000, '[') + ")",
      "https://example.com/\\",
      "https://example.com/(" + std::string(3000, '(') + "?:a" + std::string(3001, ')'),
  };
  for (const auto& text : texts) {
    const std::string what = text.substr(0, 40);
    auto init = UrlPattern::parse_constructor_string(text);
    auto pattern = UrlPattern::create(text);
    auto relative = UrlPattern::create(text, std::string_view("https://example.com/"));
    // Both the plain and the relative form are exercised, but only when they were built.
    for (auto* built : {&pattern, &relative}) {
      if (!built->has_value()) continue;
      (void)(*built)->test(text);
      Input input;
      input.url = text;
      (void)(*built)->exec(input);
    }
    // A fixed pattern for another host must reject every text, hostile or not.
    auto example = UrlPattern::create("https://other.test/*");
    ASSERT_TRUE(example.has_value());
    EXPECT_FALSE(example->test(text)) << what;
    Input as_init;
    // Here the text also fills the ninth member, where the fuzz target and the data-driven inits
    // leave it unset.
    as_init.init = Init{text, text, text, text, text, text, text, text, text};
    (void)example->exec(as_init);
  }
}

// test() of an address takes shortcuts (the scheme alone, the slices of a
// plain address, wildcard and fixed-text components); exec() runs every
// component's regular expression over the parsed URL. They agree.
TEST(UrlPatternInput, TestOfAnAddressAgreesWithExec) {
  // Port wildcards, a subdomain wildcard, an optional "s" group with a named segment, all
  // wildcards, and a fully fixed address.
  const char* patterns[] = {
      "http://127.0.0.1:*", "http://127.0.0.1:*/*", "https://*.example.com/*",
      "http{s}?://localhost:8080/app/:page", "*://*/*", "http://127.0.0.1:43123/app/page?x=1#top",
  };
  // Scheme case, missing slashes, surrounding whitespace and embedded tabs or newlines, other
  // schemes, non-URLs, hex and trailing-dot hosts, IPv6, leading-zero and default ports, an
  // encoded dot, UTF-8 and an invalid byte.
  const std::string_view addresses[] = {
      "http://127.0.0.1:43123/app/page?x=1#top", "http://127.0.0.1:43123", "http://127.0.0.1/",
      "HTTP://127.0.0.1:1/", "Http://127.0.0.1:1/", "https://127.0.0.1:1/", "http:127.0.0.1:1/",
      "http:/127.0.0.1:1/", "https://a.example.com/x", "https://example.com/", "ht+tp://x/",
      "http-x://127.0.0.1:1/", "http://localhost:8080/app/home", "https://localhost:8080/app/home",
      " http://127.0.0.1:1/", "http://127.0.0.1:1/\n", "http\t://127.0.0.1:2/", "h\ttp://127.0.0.1:2/",
      "mailto:x@y", "not a url", ":", "", "http://0x7f.0.0.1:5/", "http://127.0.0.1:080/",
      "http://127.0.0.1:80/", "http://127.0.0.1.:1/", "http://[::1]:1/", "http://127.0.0.1:1/%2e/",
      "http://127.0.0.1:1/\xc3\xa9", "http://127.0.0.1:1/a\xff",
  };
  for (const char* text : patterns) {
    auto pattern = UrlPattern::create(text);
    ASSERT_TRUE(pattern.has_value()) << text;
    for (std::string_view address : addresses) {
      Input input;
      input.url = std::string(address);
      auto executed = pattern->exec(input);
      // Every address must give a value from exec(), even when it does not match.
      ASSERT_TRUE(executed.has_value()) << text << " on " << address;
      auto tested = pattern->test(input);
      ASSERT_TRUE(tested.has_value()) << text << " on " << address;
      // Both test() overloads, the Input one and the string one, must agree with whether exec()
      // found a match.
      EXPECT_EQ(*tested, executed->has_value()) << text << " on " << address;
      EXPECT_EQ(pattern->test(address), executed->has_value()) << text << " on " << address;
    }
  }
}

TEST(UrlPatternInput, IllFormedUtf8StandsForReplacementCharacters) {
  auto pattern = UrlPattern::create("https://example.com/\xff");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message();
  // The 0xFF byte becomes U+FFFD, which the pathname holds percent-encoded as its three UTF-8
  // bytes.
  EXPECT_EQ(pattern->pathname(), "/%EF%BF%BD");
  EXPECT_TRUE(pattern->test(std::string_view("https://example.com/\xef\xbf\xbd")));
  // A raw 0xFF in the input is read the same way, so it matches as the literal replacement
  // character does.
  EXPECT_TRUE(pattern->test(std::string_view("https://example.com/\xff")));
}

TEST(UrlPatternInput, InitWithSeparateBaseUrlIsAnError) {
  auto pattern = UrlPattern::create("https://example.com/*");
  ASSERT_TRUE(pattern.has_value());
  Input input;
  // An init together with a separate base URL must be refused by both test() and exec().
  input.init = Init{};
  input.base_url = "https://example.com/";
  EXPECT_FALSE(pattern->test(input).has_value());
  EXPECT_FALSE(pattern->exec(input).has_value());
}

TEST(UrlPatternInput, CatastrophicGroupAnswersNoMatch) {
  // The overlapping alternations backtrack exponentially over a long run of "a" with no digit
  // after it.
  auto pattern = UrlPattern::create("https://example.com/:x((?:a|aa)+(?:a|aa)+\\d)");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message();
  EXPECT_TRUE(pattern->has_regexp_groups());
  const std::string url = "https://example.com/" + std::string(5000, 'a');
  // test() answers no match, while exec() reports hitting the limit as an error.
  EXPECT_FALSE(pattern->test(url));
  Input input;
  input.url = url;
  EXPECT_FALSE(pattern->exec(input).has_value()) << "expected the match limit as an error";
  // The pattern still works afterwards: "aaa1" splits into "a", "aa" and the digit.
  EXPECT_TRUE(pattern->test(std::string_view("https://example.com/aaa1")));
}

// One compiled pattern serves the window shell's worker threads at once
// (run under the sanitizers, this also checks the shared state).
TEST(UrlPatternThreads, SharedPatternAnswersAlikeFromManyThreads) {
  auto pattern = UrlPattern::create("http://127.0.0.1:*/:page(\\w+)?(.*)?");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message();
  // https fails the scheme, the longer host fails the exact hostname, and "/" matches because the
  // page group is optional.
  const std::pair<std::string, bool> addresses[] = {
      {"http://127.0.0.1:1/app", true}, {"https://127.0.0.1:1/app", false},
      {"http://127.0.0.1.evil.test/", false}, {"http://127.0.0.1/", true}};
  std::vector<std::thread> threads;
  // Each thread counts only into its own slot, so the counters themselves are never shared between
  // threads.
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& [address, expected] : addresses) {
          if (pattern->test(address) != expected) ++wrong[t];
          Input input;
          input.url = address;
          auto result = pattern->exec(input);
          // An error from exec() counts as a wrong answer, as does the wrong match result.
          if (!result || result->has_value() != expected) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kemro::url_pattern
