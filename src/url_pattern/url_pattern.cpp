/*
 * Builds and runs URL patterns. create() turns a constructor string or an init into an Init and
 * processes it as a pattern. It fills absent components with "*", clears a scheme's default port,
 * and compiles each component with its canonicalizer into Impl, in the order of kComponents.
 * exec() and test() reduce the input (URL string, optional base, or init) to eight subject texts
 * and match them component by component in that same order. test() has a fast path for a bare URL
 * string: it can reject on the scheme alone or match slices of a plain parse.
 */
#include "url_pattern/url_pattern.h"

#include <array>

#include "url/plain.h"
#include "url/url.h"
#include "url_pattern/canonicalize.h"
#include "url_pattern/component.h"
#include "url_pattern/constructor_string.h"
#include "url_pattern/unicode.h"

namespace kemro::url_pattern {

// The eight components, in the order of kComponents.
struct UrlPattern::Impl {
  // Index i holds the component of kComponents[i]; the getters, exec() via kRows, and
  // matches_all() all rely on this positional order.
  std::vector<Component> components;
};

namespace {

// Whether an init is processed to build a pattern or to be matched.
enum class InitType { kPattern, kUrl };

using OptionalString = std::optional<std::string>;
using Components = std::array<OptionalString Init::*, 8>;
// The order here must match Impl::components and kRows, since they are paired by index.
constexpr Components kComponents{&Init::protocol, &Init::username, &Init::password,
                                 &Init::hostname, &Init::port,     &Init::pathname,
                                 &Init::search,   &Init::hash};

// Only present members are converted, so absent members stay nullopt and keep their meaning of
// "not given".
Init to_scalar_values(const Init& init) {
  Init out;
  for (auto member : kComponents) {
    if (init.*member) out.*member = unicode::to_scalar_values(*(init.*member));
  }
  if (init.base_url) out.base_url = unicode::to_scalar_values(*init.base_url);
  return out;
}

// When building a pattern, text taken from the base URL goes through escape_pattern_string; when
// matching, it is used as it is.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::kPattern) return std::string(input);
  return escape_pattern_string(input);
}

// For a pattern, "\/" and "{/" also count as absolute because the slash is escaped or opens a
// group; for example "{/a" is absolute as a pattern but not as a URL, where only a leading '/'
// counts.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::kUrl) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

Result<std::string> process_protocol(std::string_view value, InitType type) {
  // One trailing ':' is dropped, so "https:" and "https" give the same result.
  if (value.ends_with(':')) value.remove_suffix(1);
  if (type == InitType::kPattern) return std::string(value);
  return canonicalize::protocol(value);
}

Result<std::string> process_pathname(std::string_view value, std::string_view protocol,
                                     InitType type) {
  if (type == InitType::kPattern) return std::string(value);
  // An empty protocol is treated like a special scheme and gets hierarchical pathname
  // canonicalization; any other scheme gets opaque pathname canonicalization.
  if (protocol.empty() || url::is_special_scheme(protocol)) return canonicalize::pathname(value);
  return canonicalize::opaque_pathname(value);
}

Result<std::string> process_search_or_hash(std::string_view value, char lead, InitType type,
                                           EncodingCallback canonicalize) {
  // One leading '?' or '#' is dropped, so "?q=1" becomes "q=1".
  if (value.starts_with(lead)) value.remove_prefix(1);
  if (type == InitType::kPattern) return std::string(value);
  return canonicalize(value);
}

Result<std::string> process_plain(std::string_view value, InitType type,
                                  EncodingCallback canonicalize) {
  if (type == InitType::kPattern) return std::string(value);
  return canonicalize(value);
}

// The standard's "process a URLPatternInit". `result` holds the starting
// values (absent for a pattern, empty strings for a URL).
Result<Init> process_init(const Init& init, InitType type, Init result) {
  const auto has = [&](std::initializer_list<OptionalString Init::*> members) {
    for (auto member : members) {
      if (init.*member) return true;
    }
    return false;
  };
  std::optional<url::Url> base_url;
  if (init.base_url) {
    auto parsed = url::parse(*init.base_url);
    // An unparseable base URL is an error here; matching code decides separately whether this
    // becomes a null match.
    if (!parsed) return fail("invalid base URL \"" + *init.base_url + "\"");
    base_url = std::move(*parsed);
    const url::Url& base = *base_url;
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme, type);
    if (type != InitType::kPattern &&
        !has({&Init::protocol, &Init::hostname, &Init::port, &Init::username})) {
      result.username = process_base_url_string(base.username, type);
    }
    if (type != InitType::kPattern &&
        !has({&Init::protocol, &Init::hostname, &Init::port, &Init::username, &Init::password})) {
      result.password = process_base_url_string(base.password, type);
    }
    if (!has({&Init::protocol, &Init::hostname})) {
      result.hostname = process_base_url_string(base.host.value_or(""), type);
    }
    if (!has({&Init::protocol, &Init::hostname, &Init::port})) {
      // The port is written in decimal and not escaped; an absent base port gives an empty string.
      result.port = base.port ? std::to_string(*base.port) : std::string();
    }
    if (!has({&Init::protocol, &Init::hostname, &Init::port, &Init::pathname})) {
      result.pathname = process_base_url_string(base.pathname(), type);
    }
    if (!has({&Init::protocol, &Init::hostname, &Init::port, &Init::pathname, &Init::search})) {
      result.search = process_base_url_string(base.query.value_or(""), type);
    }
    if (!has({&Init::protocol, &Init::hostname, &Init::port, &Init::pathname, &Init::search,
              &Init::hash})) {
      result.hash = process_base_url_string(base.fragment.value_or(""), type);
    }
  }
  // Stores the processed value, or passes its error up unchanged, leaving target as it was.
  const auto set = [](OptionalString& target, Result<std::string> value) -> Result<void> {
    if (!value) return fail(value.error());
    target = std::move(*value);
    return {};
  };
  if (init.protocol) {
    if (auto r = set(result.protocol, process_protocol(*init.protocol, type)); !r) return fail(r.error());
  }
  if (init.username) {
    if (auto r = set(result.username, process_plain(*init.username, type, &canonicalize::username)); !r) {
      return fail(r.error());
    }
  }
  if (init.password) {
    if (auto r = set(result.password, process_plain(*init.password, type, &canonicalize::password)); !r) {
      return fail(r.error());
    }
  }
  if (init.hostname) {
    if (auto r = set(result.hostname, process_plain(*init.hostname, type, &canonicalize::hostname)); !r) {
      return fail(r.error());
    }
  }
  // Read after the base and the init's own protocol are applied, because port and pathname
  // canonicalization depend on the final protocol; a missing protocol counts as "".
  const std::string result_protocol = result.protocol.value_or("");
  if (init.port) {
    // A pattern keeps the port text raw; only a URL's port is canonicalized against the protocol.
    Result<std::string> port = type == InitType::kPattern
                                   ? Result<std::string>(*init.port)
                                   : canonicalize::port_for_protocol(*init.port, result_protocol);
    if (auto r = set(result.port, std::move(port)); !r) return fail(r.error());
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is joined to the base path's directory. For example, base path "/a/b"
    // and pathname "c" give "/a/c". A base path without '/' leaves the pathname unchanged, and
    // opaque-path bases are never joined.
    if (base_url && !base_url->has_opaque_path && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    if (auto r = set(result.pathname, process_pathname(pathname, result_protocol, type)); !r) {
      return fail(r.error());
    }
  }
  if (init.search) {
    if (auto r = set(result.search,
                     process_search_or_hash(*init.search, '?', type, &canonicalize::search));
        !r) {
      return fail(r.error());
    }
  }
  if (init.hash) {
    if (auto r = set(result.hash, process_search_or_hash(*init.hash, '#', type, &canonicalize::hash));
        !r) {
      return fail(r.error());
    }
  }
  return result;
}

// Hostname patterns beginning with '[', "{[" or "\[" are compiled with the IPv6 canonicalizer;
// anything shorter than two code units never is.
bool hostname_pattern_is_ipv6_address(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

// On failure the component name is attached to the error, so the caller can see which component
// failed to compile.
Result<Component> compile_named(std::string_view input, EncodingCallback callback,
                                const CompileOptions& options, std::string_view name) {
  auto compiled = compile_component(input, callback, options);
  if (!compiled) return fail(compiled.error().with_context(name));
  return compiled;
}

// The components of a URL or an init, as match() tests them.
struct Subject {
  // Owns its texts, so the string_views from texts_of() stay valid while the Subject lives.
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

}  // namespace

UrlPattern::UrlPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UrlPattern::~UrlPattern() = default;
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;

Result<Init> UrlPattern::parse_constructor_string(std::string_view pattern) {
  // Ill-formed UTF-8 in the pattern becomes U+FFFD before parsing.
  return url_pattern::parse_constructor_string(unicode::decode(pattern));
}

Result<UrlPattern> UrlPattern::create(std::string_view pattern,
                                      std::optional<std::string_view> base_url, Options options) {
  auto init = parse_constructor_string(pattern);
  if (!init) return fail(init.error());
  // A constructor string that sets no protocol and has no base URL is rejected before anything is
  // compiled.
  if (!base_url && !init->protocol) {
    return fail("a pattern without a protocol needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const Init& raw_init, Options options) {
  // Starting from an empty Init keeps components the caller did not give as nullopt, so the loop
  // below can tell them apart from empty strings.
  auto processed = process_init(to_scalar_values(raw_init), InitType::kPattern, Init{});
  if (!processed) return fail(processed.error());
  Init& init = *processed;
  for (auto member : kComponents) {
    if (!(init.*member)) init.*member = "*";
  }
  // A parsed URL omits its scheme's default port. Clearing it here means a pattern "https" with
  // port "443" compiles port "" and matches such URLs.
  if (url::is_special_scheme(*init.protocol)) {
    if (auto port = url::default_port(*init.protocol); port && *init.port == std::to_string(*port)) {
      init.port = std::string();
    }
  }
  // Protocol is compiled first; its compiled form decides below which pathname canonicalizer and
  // options apply.
  auto protocol = compile_named(*init.protocol, &canonicalize::protocol, kDefaultOptions, "protocol");
  if (!protocol) return fail(protocol.error());
  auto username = compile_named(*init.username, &canonicalize::username, kDefaultOptions, "username");
  if (!username) return fail(username.error());
  auto password = compile_named(*init.password, &canonicalize::password, kDefaultOptions, "password");
  if (!password) return fail(password.error());
  auto hostname = compile_named(*init.hostname,
                                hostname_pattern_is_ipv6_address(*init.hostname)
                                    ? &canonicalize::ipv6_hostname
                                    : &canonicalize::hostname,
                                kHostnameOptions, "hostname");
  if (!hostname) return fail(hostname.error());
  auto port = compile_named(*init.port, &canonicalize::port, kDefaultOptions, "port");
  if (!port) return fail(port.error());
  // ignore_case reaches only pathname, search and hash; the earlier components always compile with
  // kDefaultOptions.
  CompileOptions compile_options = kDefaultOptions;
  compile_options.ignore_case = options.ignore_case;
  CompileOptions path_options = kPathnameOptions;
  path_options.ignore_case = options.ignore_case;
  // A protocol that can match a special scheme gets the hierarchical pathname rules; otherwise the
  // pathname is opaque.
  auto pathname = protocol_component_matches_special_scheme(*protocol)
                      ? compile_named(*init.pathname, &canonicalize::pathname, path_options, "pathname")
                      : compile_named(*init.pathname, &canonicalize::opaque_pathname,
                                      compile_options, "pathname");
  if (!pathname) return fail(pathname.error());
  auto search = compile_named(*init.search, &canonicalize::search, compile_options, "search");
  if (!search) return fail(search.error());
  auto hash = compile_named(*init.hash, &canonicalize::hash, compile_options, "hash");
  if (!hash) return fail(hash.error());
  auto impl = std::make_unique<Impl>();
  // Pushed in kComponents order to keep the positional invariant of Impl::components.
  for (auto* component : {&protocol, &username, &password, &hostname, &port, &pathname, &search,
                          &hash}) {
    impl->components.push_back(std::move(**component));
  }
  return UrlPattern(std::move(impl));
}

namespace {

// Per component (in the order of kComponents): the subject text and the
// result it goes with.
struct ComponentRow {
  std::string Subject::*subject;
  ComponentResult MatchResult::*result;
};
// Row i links Subject and MatchResult members for component i, in kComponents order.
constexpr std::array<ComponentRow, 8> kRows{{
    {&Subject::protocol, &MatchResult::protocol},
    {&Subject::username, &MatchResult::username},
    {&Subject::password, &MatchResult::password},
    {&Subject::hostname, &MatchResult::hostname},
    {&Subject::port, &MatchResult::port},
    {&Subject::pathname, &MatchResult::pathname},
    {&Subject::search, &MatchResult::search},
    {&Subject::hash, &MatchResult::hash},
}};

// Absent host, query and fragment become empty strings; a present port is written in decimal.
Subject subject_of(const url::Url& url) {
  return Subject{url.scheme,
                 url.username,
                 url.password,
                 url.host.value_or(""),
                 url.port ? std::to_string(*url.port) : std::string(),
                 url.pathname(),
                 url.query.value_or(""),
                 url.fragment.value_or("")};
}

// The input's components, or nullopt when the standard's match answers null
// before matching (a URL that does not parse, an init that does not process).
Result<std::optional<Subject>> subject_of(const Input& input, std::vector<PatternInput>* inputs) {
  // The init form is used when an init is given, or when neither init nor URL is given, which
  // matches an empty init. A base URL alongside it is an error, not a null match.
  if (input.init || !input.url) {
    if (input.base_url) return fail("a base URL cannot be given with an init");
    const Init init = input.init ? to_scalar_values(*input.init) : Init{};
    // The caller's original init is recorded, not its scalar-value copy.
    if (inputs != nullptr) inputs->emplace_back(input.init.value_or(Init{}));
    // Every component starts as an empty string, so all members are set after processing and the
    // dereferences below hold.
    Init start{"", "", "", "", "", "", "", "", std::nullopt};
    auto applied = process_init(init, InitType::kUrl, std::move(start));
    // An init that fails to process means "no match", not an error.
    if (!applied) return std::optional<Subject>();
    return std::optional<Subject>(Subject{*applied->protocol, *applied->username,
                                          *applied->password, *applied->hostname, *applied->port,
                                          *applied->pathname, *applied->search, *applied->hash});
  }
  if (inputs != nullptr) inputs->emplace_back(*input.url);
  std::optional<url::Url> base;
  if (input.base_url) {
    auto parsed = url::parse(unicode::to_scalar_values(*input.base_url));
    if (!parsed) return std::optional<Subject>();
    base = std::move(*parsed);
    // The base URL string is recorded after the URL string, and only once it has parsed.
    if (inputs != nullptr) inputs->emplace_back(*input.base_url);
  }
  // Both strings are made well-formed before parsing; a URL that does not parse, with or without
  // the base, means "no match".
  auto url = url::parse(unicode::to_scalar_values(*input.url), base ? &*base : nullptr);
  if (!url) return std::optional<Subject>();
  return std::optional<Subject>(subject_of(*url));
}

}  // namespace

Result<std::optional<MatchResult>> UrlPattern::exec(const Input& input) const {
  MatchResult result;
  // inputs is filled during subject building and is returned only if all eight components match.
  auto subject = subject_of(input, &result.inputs);
  if (!subject) return fail(subject.error());
  if (!*subject) return std::optional<MatchResult>();
  for (std::size_t index = 0; index < kRows.size(); ++index) {
    const ComponentRow& row = kRows[index];
    const Component& component = impl_->components[index];
    const std::string& text = (**subject).*row.subject;
    // An error means a matching limit was reached; nullopt means this component did not match,
    // which ends the whole exec with no match.
    auto groups = component.regexp.exec(text);
    if (!groups) return fail(groups.error());
    if (!*groups) return std::optional<MatchResult>();
    ComponentResult& out = result.*row.result;
    out.input = text;
    // Names and captured values are paired by position; a name without a captured value gets
    // nullopt.
    for (std::size_t group = 0; group < component.group_names.size(); ++group) {
      std::optional<std::string> value;
      if (group < (*groups)->size()) value = (**groups)[group];
      out.groups.emplace_back(component.group_names[group], std::move(value));
    }
  }
  return std::optional<MatchResult>(std::move(result));
}

namespace {

// The eight component texts to test, in the order of kComponents.
using SubjectTexts = std::array<std::string_view, 8>;

// The views point into `subject`, which must outlive the returned array.
SubjectTexts texts_of(const Subject& subject) {
  SubjectTexts texts;
  for (std::size_t index = 0; index < kRows.size(); ++index) {
    texts[index] = subject.*kRows[index].subject;
  }
  return texts;
}

// Stops at the first component that does not match or that fails; `known` is passed to every
// Component::matches call unchanged.
Result<bool> matches_all(const std::vector<Component>& components, const SubjectTexts& texts,
                         SubjectText known) {
  for (std::size_t index = 0; index < texts.size(); ++index) {
    auto matched = components[index].matches(texts[index], known);
    if (!matched) return fail(matched.error());
    if (!*matched) return false;
  }
  return true;
}

// test() of a URL string in plain form: its components are slices of it, so
// nothing is parsed into a record or copied.
Result<bool> test_plain(const std::vector<Component>& components, const url::PlainUrl& url) {
  // Username and password are tested as empty text; the other slices come from the plain parse and
  // absent query or fragment become "".
  const SubjectTexts texts{url.scheme,   "",           "",
                           url.host,     url.port_text, url.pathname,
                           url.query.value_or(""), url.fragment.value_or("")};
  // Tagged kPrintableAscii here, where the general path in test() passes kAny.
  return matches_all(components, texts, SubjectText::kPrintableAscii);
}

// Whether `protocol` refuses `url` by its scheme alone, before the rest of
// it is read: `url` starts with a lowercase scheme and ":", so any URL parsed
// from it has that scheme, and the component is fixed text that differs.
bool refused_by_scheme(const Component& protocol, std::string_view url) {
  if (protocol.shape != Shape::kExact || url.empty() || url[0] < 'a' || url[0] > 'z') {
    return false;
  }
  for (std::size_t at = 1; at < url.size(); ++at) {
    const char c = url[at];
    if (c == ':') return url.substr(0, at) != protocol.exact_text;
    const bool scheme_code_point = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                                   c == '-' || c == '.';
    // Any character outside the scheme set before ':' means the prefix is not a scheme, so nothing
    // is decided here.
    if (!scheme_code_point) return false;
  }
  return false;
}

}  // namespace

Result<bool> UrlPattern::test(const Input& input) const {
  // The fast path applies only to a bare URL string; a base URL or an init always goes through
  // subject_of().
  if (input.url && !input.base_url && !input.init) {
    if (refused_by_scheme(impl_->components.front(), *input.url)) return false;
    // When parse_plain gives nothing, the code falls through to full parsing below instead of
    // answering false.
    if (auto plain = url::parse_plain(*input.url)) return test_plain(impl_->components, *plain);
  }
  auto subject = subject_of(input, nullptr);
  if (!subject) return fail(subject.error());
  // An input that does not parse or process answers false, not an error.
  if (!*subject) return false;
  return matches_all(impl_->components, texts_of(**subject), SubjectText::kAny);
}

bool UrlPattern::test(std::string_view url) const {
  if (refused_by_scheme(impl_->components.front(), url)) return false;
  if (auto plain = url::parse_plain(url)) {
    // A matching-limit error becomes false, as the string overload promises.
    return test_plain(impl_->components, *plain).value_or(false);
  }
  Input input;
  input.url = std::string(url);
  return test(input).value_or(false);
}

// Getter indexes follow kComponents: 0 protocol through 7 hash.
const std::string& UrlPattern::protocol() const { return impl_->components[0].pattern_string; }
const std::string& UrlPattern::username() const { return impl_->components[1].pattern_string; }
const std::string& UrlPattern::password() const { return impl_->components[2].pattern_string; }
const std::string& UrlPattern::hostname() const { return impl_->components[3].pattern_string; }
const std::string& UrlPattern::port() const { return impl_->components[4].pattern_string; }
const std::string& UrlPattern::pathname() const { return impl_->components[5].pattern_string; }
const std::string& UrlPattern::search() const { return impl_->components[6].pattern_string; }
const std::string& UrlPattern::hash() const { return impl_->components[7].pattern_string; }

// True when any component reports regexp groups; false only if none of the eight does.
bool UrlPattern::has_regexp_groups() const {
  for (const Component& component : impl_->components) {
    if (component.has_regexp_groups) return true;
  }
  return false;
}

}  // namespace kemro::url_pattern
