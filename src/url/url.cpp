// The basic URL parser (every state of the standard's state machine), the
// URL serialiser, origins and the API getters.
#include "url/url.h"

#include <algorithm>

#include "url/plain.h"
#include "url/text.h"

namespace kemro::url {
namespace {

// Marks end of input in c_; real bytes are read as unsigned values 0 to 255, so -1 never collides
// with one.
constexpr int kEof = -1;

bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

// Requires exactly two bytes, a letter then ':' or '|'; the normalized form below accepts only
// ':'.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// A drive letter counts only at the end of the text or before a path, query or fragment delimiter:
// "C:/x" and "C:" pass, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool includes_credentials(const Url& url) { return !url.username.empty() || !url.password.empty(); }

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// An opaque path is its single stored string; otherwise each segment gets a leading '/', so ["a",
// ""] gives "/a/" and an empty list gives "".
std::string path_serialize(const Url& url) {
  if (url.has_opaque_path) return url.path.empty() ? std::string() : url.path.front();
  std::string output;
  for (const std::string& segment : url.path) {
    output.push_back('/');
    output += segment;
  }
  return output;
}

enum class Outcome { kSuccess, kFailure };

// The basic URL parser over `input`, which is well-formed UTF-8 with the
// leading/trailing C0-or-space and all tab/newline already removed as the
// standard asks. Works byte by byte: every delimiter is ASCII, and
// percent-encoding a multi-byte code point's bytes one at a time gives its
// UTF-8 percent-encoding.
class BasicParser {
 public:
  BasicParser(std::string_view input, const Url* base, Url& url, State state_override)
      : input_(input), base_(base), url_(url), override_(state_override) {}

  // Hands the current byte to the state, then advances, and finally delivers EOF once. A state
  // that decrements pointer_ makes the next step give the same byte to its new state, and setting
  // pointer_ to -1 restarts at byte 0. The loop stops after the step run at pointer_ == size, and
  // running out of input without an explicit failure counts as success.
  Outcome run() {
    State state = override_ == State::kNone ? State::kSchemeStart : override_;
    std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input_.size());
    for (;;) {
      c_ = pointer_ < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                           : kEof;
      Step step = run_state(state);
      if (step == Step::kReturnSuccess) return Outcome::kSuccess;
      if (step == Step::kReturnFailure) return Outcome::kFailure;
      if (pointer_ >= size) break;
      ++pointer_;
    }
    return Outcome::kSuccess;
  }

 private:
  enum class Step { kContinue, kReturnSuccess, kReturnFailure };

  bool has_override() const { return override_ != State::kNone; }
  bool special() const { return is_special_scheme(url_.scheme); }
  // The code point substring after the pointer.
  std::string_view remaining() const {
    // pointer_ + 1 can pass the size at EOF, hence the bound check returning an empty view.
    std::size_t next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? input_.substr(next) : std::string_view();
  }
  // Unlike remaining(), this includes the current byte; the file states use it for their
  // drive-letter checks.
  std::string_view from_pointer() const {
    std::size_t at = static_cast<std::size_t>(pointer_);
    return at <= input_.size() ? input_.substr(at) : std::string_view();
  }
  bool remaining_starts_with_two_hex() const {
    std::string_view rest = remaining();
    return rest.size() >= 2 && text::is_ascii_hex_digit(rest[0]) && text::is_ascii_hex_digit(rest[1]);
  }

  Step run_state(State& state) {
    switch (state) {
      case State::kNone:
      case State::kSchemeStart: return scheme_start(state);
      case State::kScheme: return scheme(state);
      case State::kNoScheme: return no_scheme(state);
      case State::kSpecialRelativeOrAuthority:
        // On "//" the extra increment skips the second slash; otherwise the byte is re-read in the
        // relative state.
        if (c_ == '/' && remaining().starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::kRelative;
          --pointer_;
        }
        return Step::kContinue;
      case State::kPathOrAuthority:
        if (c_ == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer_;
        }
        return Step::kContinue;
      case State::kRelative: return relative(state);
      case State::kRelativeSlash: return relative_slash(state);
      case State::kSpecialAuthoritySlashes:
        // Same two-slash check, but both branches end in the ignore-slashes state, which swallows
        // any further slashes.
        if (c_ == '/' && remaining().starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        state = State::kSpecialAuthorityIgnoreSlashes;
        return Step::kContinue;
      case State::kSpecialAuthorityIgnoreSlashes:
        // Any run of '/' or '\\' is skipped; the first other byte is handed back to the authority
        // state.
        if (c_ != '/' && c_ != '\\') {
          state = State::kAuthority;
          --pointer_;
        }
        return Step::kContinue;
      case State::kAuthority: return authority(state);
      case State::kHost:
      case State::kHostname: return host(state);
      case State::kPort: return port(state);
      case State::kFile: return file(state);
      case State::kFileSlash: return file_slash(state);
      case State::kFileHost: return file_host(state);
      case State::kPathStart: return path_start(state);
      case State::kPath: return path(state);
      case State::kOpaquePath: return opaque_path(state);
      case State::kQuery: return query(state);
      case State::kFragment:
        if (c_ != kEof) {
          if (!url_.fragment) url_.fragment.emplace();
          append_encoded(*url_.fragment, EncodeSet::kFragment);
        }
        return Step::kContinue;
    }
    return Step::kReturnFailure;
  }

  // Percent-encodes the current byte alone. A multi-byte code point takes one byte per step, and
  // each of those bytes is at or above 0x80 and so always encoded.
  void append_encoded(std::string& output, EncodeSet set) const {
    auto byte = static_cast<unsigned char>(c_);
    if (text::in_encode_set(byte, set)) {
      text::append_percent_encoded_byte(output, byte);
    } else {
      output.push_back(static_cast<char>(byte));
    }
  }

  // With an override, a start that is not a letter fails instead of falling back to the no-scheme
  // path.
  Step scheme_start(State& state) {
    if (text::is_ascii_alpha(c_)) {
      buffer_.push_back(text::ascii_lower(static_cast<char>(c_)));
      state = State::kScheme;
    } else if (!has_override()) {
      state = State::kNoScheme;
      --pointer_;
    } else {
      return Step::kReturnFailure;
    }
    return Step::kContinue;
  }

  Step scheme(State& state) {
    if (text::is_ascii_alphanumeric(c_) || c_ == '+' || c_ == '-' || c_ == '.') {
      buffer_.push_back(text::ascii_lower(static_cast<char>(c_)));
      return Step::kContinue;
    }
    if (c_ == ':') {
      if (has_override()) {
        // Limits on an override: the scheme may not switch between special and non-special, file
        // may not gain credentials or a port, and a file URL with an empty host keeps its scheme.
        // Each such case returns success and leaves the URL unchanged.
        if (special() != is_special_scheme(buffer_)) return Step::kReturnSuccess;
        if ((includes_credentials(url_) || url_.port) && buffer_ == "file") {
          return Step::kReturnSuccess;
        }
        if (url_.scheme == "file" && url_.host && url_.host->empty()) return Step::kReturnSuccess;
      }
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      if (has_override()) {
        // After an override, a port equal to the new scheme's default is dropped, for example
        // https with port 443.
        if (url_.port && url_.port == default_port(url_.scheme)) url_.port.reset();
        return Step::kReturnSuccess;
      }
      if (url_.scheme == "file") {
        state = State::kFile;
      } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
        state = State::kSpecialRelativeOrAuthority;
      } else if (special()) {
        state = State::kSpecialAuthoritySlashes;
      } else if (remaining().starts_with('/')) {
        state = State::kPathOrAuthority;
        ++pointer_;
      } else {
        // Anything else, such as "mailto:x", starts an opaque path holding one empty string, which
        // opaque_path appends to.
        url_.path.assign(1, std::string());
        url_.has_opaque_path = true;
        state = State::kOpaquePath;
      }
      return Step::kContinue;
    }
    if (!has_override()) {
      buffer_.clear();
      state = State::kNoScheme;
      // Not a scheme after all: the buffer is discarded and pointer_ is reset to -1, so run()'s
      // increment restarts at byte 0 in the no-scheme state.
      pointer_ = -1;
      return Step::kContinue;
    }
    return Step::kReturnFailure;
  }

  Step no_scheme(State& state) {
    // Without a base, nothing relative can resolve. A base with an opaque path accepts only a
    // fragment-only reference, which copies everything but the fragment.
    if (base_ == nullptr || (base_->has_opaque_path && c_ != '#')) return Step::kReturnFailure;
    if (base_->has_opaque_path && c_ == '#') {
      url_.scheme = base_->scheme;
      url_.path = base_->path;
      url_.has_opaque_path = true;
      url_.query = base_->query;
      url_.fragment.emplace();
      state = State::kFragment;
    } else if (base_->scheme != "file") {
      state = State::kRelative;
      --pointer_;
    } else {
      state = State::kFile;
      --pointer_;
    }
    return Step::kContinue;
  }

  // On '?' or '#': starts an empty query or fragment and moves to its state.
  bool begin_query_or_fragment(State& state) {
    if (c_ == '?') {
      url_.query.emplace();
      state = State::kQuery;
      return true;
    }
    if (c_ == '#') {
      url_.fragment.emplace();
      state = State::kFragment;
      return true;
    }
    return false;
  }

  void copy_path_and_query_from_base() {
    url_.path = base_->path;
    url_.has_opaque_path = base_->has_opaque_path;
    url_.query = base_->query;
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // The scheme comes from the base. A leading slash goes to relative_slash, and any other byte
  // inherits the base's authority, path and query.
  Step relative(State& state) {
    url_.scheme = base_->scheme;
    if (c_ == '/' || (special() && c_ == '\\')) {
      state = State::kRelativeSlash;
      return Step::kContinue;
    }
    copy_authority_from_base();
    copy_path_and_query_from_base();
    if (begin_query_or_fragment(state)) {
      // query or fragment follows
    } else if (c_ != kEof) {
      url_.query.reset();
      shorten_path(url_);
      state = State::kPath;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step relative_slash(State& state) {
    // For special schemes, a second slash or backslash means an authority follows; otherwise the
    // authority is the base's and the byte starts a path.
    if (special() && (c_ == '/' || c_ == '\\')) {
      state = State::kSpecialAuthorityIgnoreSlashes;
    } else if (c_ == '/') {
      state = State::kAuthority;
    } else {
      copy_authority_from_base();
      state = State::kPath;
      --pointer_;
    }
    return Step::kContinue;
  }

  // Buffers bytes until the authority ends. Each '@' flushes the buffer into the username or
  // password, and at the end pointer_ rewinds so the host state re-reads the buffered host.
  Step authority(State& state) {
    if (c_ == '@') {
      // A later '@' belongs to the credentials, so it is restored as "%40" in front of the bytes
      // buffered since the previous one.
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char ch : buffer_) {
        // Only the first ':' separates username from password; any later colon is encoded into the
        // password.
        if (ch == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        std::string& target = password_token_seen_ ? url_.password : url_.username;
        auto byte = static_cast<unsigned char>(ch);
        if (text::in_encode_set(byte, EncodeSet::kUserinfo)) {
          text::append_percent_encoded_byte(target, byte);
        } else {
          target.push_back(ch);
        }
      }
      buffer_.clear();
    } else if (c_ == kEof || c_ == '/' || c_ == '?' || c_ == '#' || (special() && c_ == '\\')) {
      if (at_sign_seen_ && buffer_.empty()) return Step::kReturnFailure;
      // Steps back over the buffered bytes plus the current one: with buffer "h.io" at '/',
      // pointer_ drops by 5 and run()'s increment lands on 'h'.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state = State::kHost;
    } else {
      buffer_.push_back(static_cast<char>(c_));
    }
    return Step::kContinue;
  }

  // With an override on a file URL, the work goes to the file-host state, which handles the empty
  // host and localhost.
  Step host(State& state) {
    if (has_override() && url_.scheme == "file") {
      --pointer_;
      state = State::kFileHost;
    } else if (c_ == ':' && !inside_brackets_) {
      if (buffer_.empty()) return Step::kReturnFailure;
      // A hostname-only override may not set a port, so reaching ':' fails.
      if (override_ == State::kHostname) return Step::kReturnFailure;
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return Step::kReturnFailure;
      url_.host = std::move(*parsed);
      buffer_.clear();
      state = State::kPort;
    } else if (c_ == kEof || c_ == '/' || c_ == '?' || c_ == '#' || (special() && c_ == '\\')) {
      --pointer_;
      // Special schemes need a non-empty host, and an override may not empty the host while
      // credentials or a port remain.
      if (special() && buffer_.empty()) return Step::kReturnFailure;
      if (has_override() && buffer_.empty() && (includes_credentials(url_) || url_.port)) {
        return Step::kReturnFailure;
      }
      auto parsed = parse_host(buffer_, !special());
      if (!parsed) return Step::kReturnFailure;
      url_.host = std::move(*parsed);
      buffer_.clear();
      state = State::kPathStart;
      if (has_override()) return Step::kReturnSuccess;
    } else {
      if (c_ == '[') inside_brackets_ = true;
      if (c_ == ']') inside_brackets_ = false;
      buffer_.push_back(static_cast<char>(c_));
    }
    return Step::kContinue;
  }

  Step port(State& state) {
    // Digits are collected first and converted once a delimiter is seen, or with an override, any
    // non-digit.
    if (text::is_ascii_digit(c_)) {
      buffer_.push_back(static_cast<char>(c_));
      return Step::kContinue;
    }
    if (c_ == kEof || c_ == '/' || c_ == '?' || c_ == '#' || (special() && c_ == '\\') ||
        has_override()) {
      if (!buffer_.empty()) {
        std::uint32_t value = 0;
        for (char digit : buffer_) {
          value = value * 10 + static_cast<std::uint32_t>(digit - '0');
          // Checking after each digit keeps value bounded: "65536" fails on its last digit, while
          // leading zeros are harmless, so "0080" becomes 80.
          if (value > 0xFFFF) return Step::kReturnFailure;
        }
        auto number = static_cast<std::uint16_t>(value);
        if (default_port(url_.scheme) == number) {
          url_.port.reset();
        } else {
          url_.port = number;
        }
        buffer_.clear();
        if (has_override()) return Step::kReturnSuccess;
      }
      // With an override, an empty digit run fails; without one, a stray byte such as a letter
      // fails at the final return.
      if (has_override()) return Step::kReturnFailure;
      state = State::kPathStart;
      --pointer_;
      return Step::kContinue;
    }
    return Step::kReturnFailure;
  }

  Step file(State& state) {
    // Entering here fixes the scheme as file with an empty host, replaced later if a host or the
    // base supplies one.
    url_.scheme = "file";
    url_.host.emplace();
    if (c_ == '/' || c_ == '\\') {
      state = State::kFileSlash;
    } else if (base_ != nullptr && base_->scheme == "file") {
      url_.host = base_->host;
      copy_path_and_query_from_base();
      if (begin_query_or_fragment(state)) {
        // query or fragment follows
      } else if (c_ != kEof) {
        url_.query.reset();
        // A reference starting with a drive letter, such as "C:/x", replaces the whole base path
        // instead of only its last segment.
        if (!starts_with_windows_drive_letter(from_pointer())) {
          shorten_path(url_);
        } else {
          url_.path.clear();
        }
        state = State::kPath;
        --pointer_;
      }
    } else {
      state = State::kPath;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step file_slash(State& state) {
    if (c_ == '/' || c_ == '\\') {
      state = State::kFileHost;
    } else {
      if (base_ != nullptr && base_->scheme == "file") {
        url_.host = base_->host;
        // For "/x" against a file base whose path starts with a normalized drive letter, that
        // drive letter is kept as the first segment.
        if (!starts_with_windows_drive_letter(from_pointer()) && !base_->has_opaque_path &&
            !base_->path.empty() && is_normalized_windows_drive_letter(base_->path[0])) {
          url_.path.push_back(base_->path[0]);
        }
      }
      state = State::kPath;
      --pointer_;
    }
    return Step::kContinue;
  }

  Step file_host(State& state) {
    if (c_ == kEof || c_ == '/' || c_ == '\\' || c_ == '?' || c_ == '#') {
      --pointer_;
      // A buffered drive letter such as "C:" is not a host. The buffer is left in place, so the
      // path state takes it as the first segment when it re-reads the delimiter.
      if (!has_override() && is_windows_drive_letter(buffer_)) {
        state = State::kPath;
      } else if (buffer_.empty()) {
        url_.host.emplace();
        if (has_override()) return Step::kReturnSuccess;
        state = State::kPathStart;
      } else {
        auto parsed = parse_host(buffer_, !special());
        if (!parsed) return Step::kReturnFailure;
        if (*parsed == "localhost") parsed->clear();
        url_.host = std::move(*parsed);
        if (has_override()) return Step::kReturnSuccess;
        buffer_.clear();
        state = State::kPathStart;
      }
    } else {
      buffer_.push_back(static_cast<char>(c_));
    }
    return Step::kContinue;
  }

  Step path_start(State& state) {
    if (special()) {
      state = State::kPath;
      // Special paths always begin a segment; a leading '/' or '\\' is consumed, and any other
      // byte is re-read as path content.
      if (c_ != '/' && c_ != '\\') --pointer_;
    } else if (!has_override() && begin_query_or_fragment(state)) {
      // query or fragment follows
    } else if (c_ != kEof) {
      state = State::kPath;
      if (c_ != '/') --pointer_;
    } else if (has_override() && !url_.host) {
      url_.path.emplace_back();
    }
    return Step::kContinue;
  }

  Step path(State& state) {
    const bool slash = c_ == '/' || (special() && c_ == '\\');
    // A segment ends at a slash or at EOF, and at '?' or '#' only without an override; with one,
    // those two are encoded into the segment.
    if (c_ == kEof || slash || (!has_override() && (c_ == '?' || c_ == '#'))) {
      // Dot segments: a final ".." leaves a trailing empty segment, so "/a/b/.." gives ["a", ""],
      // shown as "/a/". A "." adds nothing before a slash but an empty segment at the end, so
      // "/a/." also gives "/a/".
      if (text::is_double_dot_segment(buffer_)) {
        shorten_path(url_);
        if (!slash) url_.path.emplace_back();
      } else if (text::is_single_dot_segment(buffer_) && !slash) {
        url_.path.emplace_back();
      } else if (!text::is_single_dot_segment(buffer_)) {
        // When the first segment of a file path is a drive letter, it is normalized, "C|" becoming
        // "C:".
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
          buffer_[1] = ':';
        }
        url_.path.push_back(std::move(buffer_));
      }
      buffer_.clear();
      // The terminator may also start a query or fragment; at a slash or EOF this does nothing.
      begin_query_or_fragment(state);
    } else {
      append_encoded(buffer_, EncodeSet::kPath);
    }
    return Step::kContinue;
  }

  Step opaque_path(State& state) {
    // Covers entry by override with an empty path, so front() below has a string to refer to.
    if (url_.path.empty()) url_.path.emplace_back();
    std::string& opaque = url_.path.front();
    if (begin_query_or_fragment(state)) {
      // query or fragment follows
    } else if (c_ == ' ') {
      std::string_view rest = remaining();
      // A space right before '?' or '#' is written as "%20" so the opaque path does not end in a
      // bare space; other spaces stay literal.
      if (rest.starts_with('?') || rest.starts_with('#')) {
        opaque += "%20";
      } else {
        opaque.push_back(' ');
      }
    } else if (c_ != kEof) {
      // Only C0 controls and bytes from 0x7F upward are encoded in an opaque path.
      append_encoded(opaque, EncodeSet::kC0Control);
    }
    return Step::kContinue;
  }

  Step query(State& state) {
    // The whole query is buffered and encoded in one pass at '#' or EOF, and special schemes use
    // the set that also encodes the apostrophe. With an override, '#' stays in the buffer and is
    // encoded.
    if ((!has_override() && c_ == '#') || c_ == kEof) {
      if (!url_.query) url_.query.emplace();
      text::append_percent_encoded(*url_.query, buffer_,
                                   special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
      buffer_.clear();
      if (c_ == '#') {
        url_.fragment.emplace();
        state = State::kFragment;
      }
    } else if (c_ != kEof) {
      buffer_.push_back(static_cast<char>(c_));
    }
    return Step::kContinue;
  }

  std::string_view input_;
  const Url* base_;
  Url& url_;
  State override_;
  // Index of the byte in c_. It is signed because states step it back to -1.
  std::ptrdiff_t pointer_ = 0;
  int c_ = kEof;
  // Shared scratch space for scheme, credentials, host, port, path segment and query; each state
  // clears it when it hands the content on.
  std::string buffer_;
  // at_sign_seen_ and password_token_seen_ serve the authority state and inside_brackets_ the host
  // state; they persist across the steps of one run.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// Makes `input` a scalar value string and removes every ASCII tab or
// newline; with `trim`, also the leading and trailing C0 controls and spaces.
std::string prepare_input(std::string_view input, bool trim) {
  // Trims bytes up to 0x20 from both ends first, then drops tab, LF and CR anywhere, then replaces
  // ill-formed UTF-8 so the parser only sees scalar values.
  if (trim) {
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) {
      input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) {
      input.remove_suffix(1);
    }
  }
  std::string output;
  output.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') output.push_back(c);
  }
  if (!text::is_valid_utf8(output)) output = text::to_scalar_values(output);
  return output;
}

// Fills `url` (a new record) with a plain URL: the basic parser's result for
// it, built from its slices.
void fill_from_plain(const PlainUrl& plain, Url& url) {
  url.scheme = plain.scheme;
  url.host.emplace(plain.host);
  url.port = plain.port;
  // Drops the pathname's first character and splits the rest on '/', keeping empty pieces: "/a//b"
  // gives ["a", "", "b"], and "/" gives one empty segment.
  std::string_view segments = plain.pathname.substr(1);
  url.path.reserve(static_cast<std::size_t>(std::ranges::count(segments, '/')) + 1);
  for (;;) {
    const std::size_t slash = segments.find('/');
    url.path.emplace_back(segments.substr(0, slash));
    if (slash == std::string_view::npos) break;
    segments.remove_prefix(slash + 1);
  }
  if (plain.query) url.query.emplace(*plain.query);
  if (plain.fragment) url.fragment.emplace(*plain.fragment);
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::serialize(bool exclude_fragment) const {
  std::string output = scheme;
  output.push_back(':');
  if (host) {
    output += "//";
    // Credentials are written only when there is a host, and ':' appears only for a non-empty
    // password, so a username alone gives "user@".
    if (!username.empty() || !password.empty()) {
      output += username;
      if (!password.empty()) {
        output.push_back(':');
        output += password;
      }
      output.push_back('@');
    }
    output += *host;
    if (port) {
      output.push_back(':');
      output += std::to_string(*port);
    }
  }
  // A host-less path starting with an empty segment would print as "//" and read back as an
  // authority. Putting "/." in front prevents that, so ["", "x"] gives "/.//x".
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) output += "/.";
  output += path_serialize(*this);
  if (query) {
    output.push_back('?');
    output += *query;
  }
  if (!exclude_fragment && fragment) {
    output.push_back('#');
    output += *fragment;
  }
  return output;
}

std::string Url::origin() const {
  // A blob URL takes the origin of the URL in its path when that URL is http or https. Every
  // scheme outside the five listed below, file included, gets "null".
  if (scheme == "blob") {
    auto path_url = parse(path_serialize(*this));
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
      return path_url->origin();
    }
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    // Default ports are never stored, so the origin shows a port only when it differs from the
    // scheme's default.
    std::string output = scheme + "://" + host.value_or("");
    if (port) output += ":" + std::to_string(*port);
    return output;
  }
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::host_and_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::port_string() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const { return path_serialize(*this); }

std::string Url::search() const {
  // A present but empty query reads as "", the same as an absent one; hash does the same for the
  // fragment.
  if (!query || query->empty()) return "";
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return "";
  return "#" + *fragment;
}

Result<Url> parse(std::string_view input, const Url* base) {
  // A plain absolute URL does not depend on the base: its scheme is special
  // and "//" follows, so the authority states run with or without it.
  if (auto plain = parse_plain(input)) {
    Result<Url> parsed;
    fill_from_plain(*plain, *parsed);
    return parsed;
  }
  return parse_general(input, base);
}

Result<Url> parse_general(std::string_view input, const Url* base) {
  std::string prepared = prepare_input(input, true);
  Url url;
  if (BasicParser(prepared, base, url, State::kNone).run() == Outcome::kFailure) {
    return fail("invalid URL");
  }
  return url;
}

Result<Url> parse(std::string_view input, std::string_view base) {
  // A base that does not parse on its own fails the whole call before the input is looked at.
  auto base_url = parse(base);
  if (!base_url) return fail("invalid base URL");
  return parse(input, &*base_url);
}

bool parse_with_state_override(std::string_view input, Url& url, State state_override) {
  // The override path does not trim; it only removes tabs and newlines and repairs UTF-8, and it
  // runs without a base.
  std::string prepared = prepare_input(input, false);
  return BasicParser(prepared, nullptr, url, state_override).run() == Outcome::kSuccess;
}

void set_username(Url& url, std::string_view username) {
  url.username.clear();
  // Replaces rather than appends: the old value is cleared, and the new one is repaired to scalar
  // values before userinfo encoding.
  text::append_percent_encoded(url.username, text::to_scalar_values(username), EncodeSet::kUserinfo);
}

void set_password(Url& url, std::string_view password) {
  url.password.clear();
  text::append_percent_encoded(url.password, text::to_scalar_values(password), EncodeSet::kUserinfo);
}

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
  std::string output;
  output.reserve(input.size());
  text::append_percent_encoded(output, text::to_scalar_values(input), set, space_as_plus);
  return output;
}

std::string percent_decode(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Only '%' followed by two hex digits is decoded, for example "%2F" to '/'; "%G1" or a
    // trailing "%4" stay as written. The result may be ill-formed UTF-8.
    if (input[i] == '%' && i + 2 < input.size() && text::is_ascii_hex_digit(input[i + 1]) &&
        text::is_ascii_hex_digit(input[i + 2])) {
      output.push_back(static_cast<char>(text::hex_value(input[i + 1]) * 16 +
                                         text::hex_value(input[i + 2])));
      i += 2;
    } else {
      output.push_back(input[i]);
    }
  }
  return output;
}

}  // namespace kemro::url
