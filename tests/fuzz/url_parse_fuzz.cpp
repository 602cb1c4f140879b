// libFuzzer target for the URL parser. The input's first byte picks one of
// five bases of different kinds, one of the setters and the base it is set on
// (175 combinations); the rest is the text. The text is parsed alone and
// against the picked base, run through the host parser and given to the
// picked setter's state-override path. One byte of the input, not every base
// and setter on every input, keeps each input quick, and lets the fuzzer try
// a text against another base by changing that byte alone. Checked, beside
// ASan and UBSan:
//  - a parsed URL's serialisation parses again to the same serialisation,
//    and its host parses again to the same host;
//  - the host parser's result is a fixed point of the host parser, and a
//    host that parses as an opaque host parses to the same text again;
//  - after a setter that runs the parser with a state override, whether
//    it succeeds or not, the URL still serialises to text that parses to
//    the same serialisation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using kemro::url::State;
using kemro::url::Url;

[[noreturn]] void fail(const char* what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "%s\n  %.*s\n  %.*s\n", what, static_cast<int>(first.size()), first.data(),
               static_cast<int>(second.size()), second.data());
  std::abort();
}

void check_host_stable(std::string_view input, bool is_opaque) {
  auto host = kemro::url::parse_host(input, is_opaque);
  if (!host) return;
  auto again = kemro::url::parse_host(*host, is_opaque);
  if (!again) fail("a serialised host does not parse again", input, *host);
  if (*again != *host) fail("a serialised host parses to another host", *host, *again);
}

void check_stable(const Url& url) {
  const std::string href = url.href();
  auto again = kemro::url::parse(href);
  if (!again) fail("a serialised URL does not parse again", href, again.error().message());
  if (again->href() != href) fail("a serialised URL parses to another URL", href, again->href());
  if (url.host && !url.host->empty()) {
    check_host_stable(*url.host, /*is_opaque=*/!url.is_special());
  }
  (void)url.origin();
  (void)url.host_and_port();
  (void)url.pathname();
  (void)url.search();
  (void)url.hash();
}


// The setters of the standard's URL interface that run the parser with a
// state override, with the checks they make before it.
enum class Setter { kProtocol, kHost, kHostname, kPort, kPathname, kSearch, kHash };
constexpr Setter kSetters[] = {Setter::kProtocol, Setter::kHost,   Setter::kHostname,
                               Setter::kPort,     Setter::kPathname, Setter::kSearch,
                               Setter::kHash};

void strip_trailing_spaces_from_opaque_path(Url& url) {
  if (!url.has_opaque_path || url.fragment || url.query || url.path.empty()) return;
  std::string& path = url.path.front();
  while (!path.empty() && path.back() == ' ') path.pop_back();
}

void set(Url& url, Setter setter, std::string_view value) {
  using kemro::url::parse_with_state_override;
  switch (setter) {
    case Setter::kProtocol:
      (void)parse_with_state_override(std::string(value) + ":", url, State::kSchemeStart);
      return;
    case Setter::kHost:
    case Setter::kHostname:
      if (url.has_opaque_path) return;
      (void)parse_with_state_override(value, url,
                                      setter == Setter::kHost ? State::kHost : State::kHostname);
      return;
    case Setter::kPort:
      if (!url.host || url.host->empty() || url.scheme == "file") return;
      if (value.empty()) {
        url.port.reset();
        return;
      }
      (void)parse_with_state_override(value, url, State::kPort);
      return;
    case Setter::kPathname:
      if (url.has_opaque_path) return;
      url.path.clear();
      (void)parse_with_state_override(value, url, State::kPathStart);
      return;
    case Setter::kSearch:
    case Setter::kHash: {
      const bool search = setter == Setter::kSearch;
      std::optional<std::string>& component = search ? url.query : url.fragment;
      if (value.empty()) {
        component.reset();
        strip_trailing_spaces_from_opaque_path(url);
        return;
      }
      if (value.front() == (search ? '?' : '#')) value.remove_prefix(1);
      component = "";
      (void)parse_with_state_override(value, url, search ? State::kQuery : State::kFragment);
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t choice = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  static const Url bases[] = {*kemro::url::parse("http://user:pass@example.com:8080/dir/file?q#f"),
                              *kemro::url::parse("file:///C:/dir/file"),
                              *kemro::url::parse("sc:opaque"),
                              *kemro::url::parse("sc://host/a/b"),
                              *kemro::url::parse("https://[::1]/")};
  auto pick = [&choice](std::size_t count) {
    const std::size_t picked = choice % count;
    choice /= static_cast<std::uint32_t>(count);
    return picked;
  };

  if (auto url = kemro::url::parse(input)) check_stable(*url);
  if (auto url = kemro::url::parse(input, &bases[pick(std::size(bases))])) check_stable(*url);
  check_host_stable(input, false);
  check_host_stable(input, true);

  const Setter setter = kSetters[pick(std::size(kSetters))];
  Url url = bases[pick(std::size(bases))];
  set(url, setter, input);
  check_stable(url);
  return 0;
}
