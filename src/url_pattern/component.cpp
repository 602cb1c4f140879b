#include "url_pattern/component.h"

#include <array>
#include <mutex>

#include "url/text.h"

namespace kemro::url_pattern {
namespace {

// The shape of the regular expression `parts` generate: "^(.*)$" for a lone
// full wildcard, "^text$" for fixed text alone (or "^$" for no parts).
Shape shape_of(const std::vector<Part>& parts, const CompileOptions& options) {
  if (parts.empty()) return Shape::kExact;
  if (parts.size() != 1) return Shape::kRegexp;
  const Part& part = parts.front();
  if (part.modifier != Modifier::kNone || !part.prefix.empty() || !part.suffix.empty()) {
    return Shape::kRegexp;
  }
  if (part.type == PartType::kFullWildcard) return Shape::kAnything;
  if (part.type == PartType::kFixedText && !options.ignore_case) return Shape::kExact;
  return Shape::kRegexp;
}

bool is_ascii_without_line_terminator(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\n' || c == '\r') return false;
  }
  return true;
}

}  // namespace

struct LazyRegexp::State {
  std::string source;
  CaseSensitivity sensitivity = CaseSensitivity::kSensitive;
  std::once_flag once;
  std::optional<Result<Regexp>> compiled;  // set once, under `once`, or at construction
};

LazyRegexp::LazyRegexp(std::string source, CaseSensitivity sensitivity)
    : state_(std::make_shared<State>()) {
  state_->source = std::move(source);
  state_->sensitivity = sensitivity;
}

LazyRegexp::LazyRegexp(Regexp compiled) : state_(std::make_shared<State>()) {
  state_->compiled.emplace(std::move(compiled));
}

const Result<Regexp>& LazyRegexp::get() const {
  std::call_once(state_->once, [this] {
    if (!state_->compiled) {
      state_->compiled.emplace(Regexp::compile(state_->source, state_->sensitivity));
    }
  });
  return *state_->compiled;
}

Result<bool> LazyRegexp::matches(std::string_view subject) const {
  const Result<Regexp>& compiled = get();
  if (!compiled) return fail(compiled.error());
  return compiled->matches(subject);
}

Result<std::optional<Regexp::Groups>> LazyRegexp::exec(std::string_view subject) const {
  const Result<Regexp>& compiled = get();
  if (!compiled) return fail(compiled.error());
  return compiled->exec(subject);
}

Result<Component> compile_component(std::string_view input, EncodingCallback encoding_callback,
                                    const CompileOptions& options) {
  auto parts = parse_pattern_string(input, options, encoding_callback);
  if (!parts) return fail(parts.error());
  RegularExpression expression = generate_regular_expression(*parts, options);
  const CaseSensitivity sensitivity =
      options.ignore_case ? CaseSensitivity::kInsensitive : CaseSensitivity::kSensitive;
  const Shape shape = shape_of(*parts, options);
  // A lone wildcard or escaped fixed text always compiles; any other
  // expression is compiled now, so that one that does not compile fails the
  // pattern.
  std::optional<LazyRegexp> regexp;
  if (shape == Shape::kRegexp) {
    auto compiled = Regexp::compile(expression.source, sensitivity);
    if (!compiled) return fail(compiled.error());
    regexp.emplace(std::move(*compiled));
  } else {
    regexp.emplace(std::move(expression.source), sensitivity);
  }
  bool has_regexp_groups = false;
  for (const Part& part : *parts) has_regexp_groups = has_regexp_groups || part.type == PartType::kRegexp;
  std::string exact_text = shape == Shape::kExact && !parts->empty() ? parts->front().value : "";
  return Component{generate_pattern_string(*parts, options), std::move(*regexp),
                   std::move(expression.names), has_regexp_groups, shape, std::move(exact_text)};
}

Result<bool> Component::matches_slowly(std::string_view subject) const {
  switch (shape) {
    case Shape::kRegexp:
      break;
    case Shape::kAnything:
      // ".*" stops only at a line terminator (LF, CR, U+2028, U+2029); other
      // text goes to the regular expression, which also checks the UTF-8.
      if (is_ascii_without_line_terminator(subject)) return true;
      break;
    case Shape::kExact:
      // Not the text (matches() compared): a mismatch, unless the regular
      // expression would report text that is not UTF-8 as an error instead.
      if (url::text::is_ascii(subject)) return false;
      break;
  }
  return regexp.matches(subject);
}

bool protocol_component_matches_special_scheme(const Component& protocol) {
  static constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp", "file", "http",
                                                                   "https", "ws", "wss"};
  for (std::string_view scheme : kSpecialSchemes) {
    // A limit reached while testing a scheme counts as no match.
    if (protocol.matches(scheme).value_or(false)) return true;
  }
  return false;
}

}  // namespace kemro::url_pattern
