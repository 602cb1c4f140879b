#include "url_pattern/constructor_string.h"

#include "url_pattern/canonicalize.h"
#include "url_pattern/component.h"
#include "url_pattern/tokenizer.h"
#include "url_pattern/unicode.h"

namespace kemro::url_pattern {
namespace {

// The components in the order a URL holds them. kInit is the state before the first ":" decides
// whether a protocol exists, and kAuthority lasts until "@" or a path, search or hash decides
// whether a username was given; neither stores text.
enum class State {
  kInit, kProtocol, kAuthority, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash,
  kDone,
};

class ConstructorStringParser {
 public:
  // input_ only views the code points, so they must outlive run(), as they do in
  // parse_constructor_string.
  ConstructorStringParser(std::u32string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  Result<Init> run() {
    while (token_index_ < tokens_.size()) {
      // Each step advances one token unless change_state or rewind sets the increment to zero;
      // then the token where they stopped is read again under the new state.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::kEnd) {
        // Reaching the end in kInit means no ":" ever marked a protocol. The text is then read
        // again from its first token: as a hash after "#", as a search after "?", or otherwise as
        // a pathname. For example, "/a?b" rewinds to token 0 and is parsed again from kPathname.
        if (state_ == State::kInit) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else {
            change_state(State::kPathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::kAuthority) {
          rewind_and_set_state(State::kHostname);
          token_index_ += token_increment_;
          continue;
        }
        // In any other state the end token closes the current component, and change_state stores
        // its text.
        change_state(State::kDone, 0);
        break;
      }
      // Group depth counts "{" tokens. While it is above zero, every token but a close is stepped
      // over. The close of the outermost group is then handled below like any other token.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::kInit:
          // In kInit only a ":" decides anything. The text before it is read again from the start
          // (component_start_ is still 0) as the protocol.
          if (is_protocol_suffix()) rewind_and_set_state(State::kProtocol);
          break;
        case State::kProtocol:
          if (is_protocol_suffix()) {
            // The protocol is compiled now because whether it can match a special scheme decides
            // the next state here and the default pathname that change_state stores later.
            if (auto computed = compute_protocol_matches_special_scheme(); !computed) {
              return fail(computed.error());
            }
            // After "://" the authority follows, and the ":" and both "/" tokens are skipped. A
            // special scheme without slashes still goes to the authority, skipping only the ":".
            // Any other protocol leaves the rest to the pathname.
            State next_state = State::kPathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next_state = State::kAuthority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::kAuthority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::kAuthority:
          // "@" shows that the authority began with a username, so the text is read again from its
          // start as the username. A "/", "?" or "#" first means there was none, so the same text
          // is read again as the hostname.
          if (is_identity_terminator()) {
            rewind_and_set_state(State::kUsername);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::kHostname);
          }
          break;
        case State::kUsername:
          // A ":" ends the username and starts the password; "@" ends the username and starts the
          // hostname with no password.
          if (is_password_prefix()) {
            change_state(State::kPassword, 1);
          } else if (is_identity_terminator()) {
            change_state(State::kHostname, 1);
          }
          break;
        case State::kPassword:
          if (is_identity_terminator()) change_state(State::kHostname, 1);
          break;
        case State::kHostname:
          // The bracket depth keeps the colons inside "[::1]" from being taken as the port prefix;
          // only a depth of zero lets ":" start the port.
          if (is_ipv6_open()) {
            ++hostname_ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            // Unbalanced "]" may take the depth below zero, as the standard's
            // signed counter does.
            --hostname_ipv6_bracket_depth_;
          } else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
            change_state(State::kPort, 1);
          } else {
            change_to_pathname_search_or_hash();
          }
          break;
        case State::kPort:
          // Every token in the port is tested for a "/", "?" or "#". Any other token stays part of
          // the port text.
          change_to_pathname_search_or_hash();
          break;
        case State::kPathname:
          if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kSearch:
          if (is_hash_prefix()) change_state(State::kHash, 1);
          break;
        case State::kHash:
        case State::kDone:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname given without any port text gets an empty port instead of leaving the port unset.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  // Maps a state to the Init field its text goes into. kInit, kAuthority and kDone have no field,
  // so leaving them stores nothing.
  std::optional<std::string>* component(State state) {
    switch (state) {
      case State::kProtocol: return &result_.protocol;
      case State::kUsername: return &result_.username;
      case State::kPassword: return &result_.password;
      case State::kHostname: return &result_.hostname;
      case State::kPort: return &result_.port;
      case State::kPathname: return &result_.pathname;
      case State::kSearch: return &result_.search;
      case State::kHash: return &result_.hash;
      default: return nullptr;
    }
  }

  static bool one_of(State state, std::initializer_list<State> states) {
    for (State s : states) {
      if (s == state) return true;
    }
    return false;
  }

  void change_state(State new_state, std::size_t skip) {
    if (std::optional<std::string>* target = component(state_)) *target = make_component_string();
    if (state_ != State::kInit && new_state != State::kDone) {
      using enum State;
      if (one_of(state_, {kProtocol, kAuthority, kUsername, kPassword}) &&
          one_of(new_state, {kPort, kPathname, kSearch, kHash}) && !result_.hostname) {
        result_.hostname = std::string();
      }
      if (one_of(state_, {kProtocol, kAuthority, kUsername, kPassword, kHostname, kPort}) &&
          one_of(new_state, {kSearch, kHash}) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (one_of(state_, {kProtocol, kAuthority, kUsername, kPassword, kHostname, kPort, kPathname}) &&
          new_state == kHash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    // skip moves past the delimiter tokens, so the next component starts after them. With a skip
    // of 0, as for a pathname, the "/" that caused the change becomes the first token of the new
    // component.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  // The moves out of the hostname and port states towards a later component.
  void change_to_pathname_search_or_hash() {
    if (is_pathname_start()) {
      change_state(State::kPathname, 0);
    } else if (is_search_prefix()) {
      change_state(State::kSearch, 1);
    } else if (is_hash_prefix()) {
      change_state(State::kHash, 1);
    }
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Indices past the end read the last token, which run() treats as the end token. This lets
  // lookahead near the end go without bounds checks.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();  // the "end" token
  }

  // Delimiters count only as plain, escaped or invalid characters. The same text inside a name,
  // regexp, wildcard or modifier token never splits a component.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
           token.type == TokenType::kInvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") &&
           is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  // A "?" that is not a plain character is an optional modifier only when it follows something it
  // can modify (a name, regexp, group close or "*"). At the start, or after any other token, it
  // still begins the search. So in "/:id?" it modifies the name, while in "/a?x" it starts the
  // search.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (safe_token(token_index_).value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::kName || previous.type == TokenType::kRegexp ||
             previous.type == TokenType::kClose || previous.type == TokenType::kAsterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::kOpen; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::kClose; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

  // Token indices are positions in the code points. The component text is therefore the code
  // points from the start token up to the current token, encoded back to UTF-8. An empty or
  // reversed span gives empty text.
  std::string make_component_string() const {
    const std::size_t end_index = safe_token(token_index_).index;
    const std::size_t start_index = safe_token(component_start_).index;
    if (end_index <= start_index) return std::string();
    return unicode::encode(input_.substr(start_index, end_index - start_index));
  }

  // Compiles the protocol text as a component with the protocol callback. It fails only when that
  // pattern does not compile. Once set, the flag stays set for the rest of the parse.
  Result<void> compute_protocol_matches_special_scheme() {
    auto protocol = compile_component(make_component_string(), &canonicalize::protocol,
                                      kDefaultOptions);
    if (!protocol) return fail(protocol.error());
    if (protocol_component_matches_special_scheme(*protocol)) {
      protocol_matches_special_scheme_ = true;
    }
    return {};
  }

  std::u32string_view input_;
  std::vector<Token> tokens_;
  Init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  // Only a depth of zero lets ":" in the hostname start the port.
  long hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::kInit;
};

}  // namespace

// Lenient tokenizing keeps characters the pattern syntax rejects as invalid-char tokens instead of
// failing. The delimiter tests above still accept those tokens.
Result<Init> parse_constructor_string(std::u32string_view input) {
  auto tokens = tokenize(input, TokenizePolicy::kLenient);
  if (!tokens) return fail(tokens.error());
  return ConstructorStringParser(input, std::move(*tokens)).run();
}

}  // namespace kemro::url_pattern
