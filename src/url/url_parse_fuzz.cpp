// libFuzzer target: parses the input alone and against a base, serialises,
// and checks that re-parsing each serialisation gives the same href. Also
// runs the host parser and the state-override paths on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void check_idempotent(const kemro::url::Url& url) {
  std::string href = url.href();
  auto again = kemro::url::parse(href);
  if (!again || again->href() != href) std::abort();
  (void)url.origin();
  (void)url.host_and_port();
  (void)url.pathname();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemro::url;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url bases[] = {*parse("http://user:pass@example.com:8080/dir/file?q#f"),
                              *parse("file:///C:/dir/file"), *parse("sc:opaque"),
                              *parse("sc://host/a/b")};

  if (auto url = parse(input)) check_idempotent(*url);
  for (const Url& base : bases) {
    if (auto url = parse(input, &base)) check_idempotent(*url);
  }
  (void)parse_host(input, false);
  (void)parse_host(input, true);

  static const State states[] = {State::kSchemeStart, State::kHost, State::kHostname,
                                 State::kPort,        State::kPathStart, State::kQuery,
                                 State::kFragment};
  for (State state : states) {
    Url url = bases[0];
    (void)parse_with_state_override(input, url, state);
    (void)url.href();
  }
  return 0;
}
