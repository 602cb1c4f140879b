// A stand-in for the backend program in tests and benchmarks: a small HTTP
// server on the command line's address, with switchable misbehaviour and a
// record of everything it sees.
//
// Command line: serve --host HOST --port PORT (as the real backend's).
//
// Environment:
//   KEMRO_FIXTURE_MODE       "serve" (default): answers pages (below);
//                            "close": accepts and closes every connection at
//                              once, without answering;
//                            "http-error": answers every request with
//                              "HTTP/1.0 500 Internal Server Error";
//                            "silent": accepts and sends nothing until the
//                              peer closes or KEMRO_FIXTURE_SILENT_MS (1000)
//                              have passed, then closes; only for the first
//                              KEMRO_FIXTURE_SILENT_COUNT connections when set,
//                              serving normally after them;
//                            "late": starts listening only after
//                              KEMRO_FIXTURE_DELAY_MS (1000), then serves;
//                            "exit": records its start and exits at once.
//   KEMRO_FIXTURE_PAGES      a folder whose files are served under their
//                            relative paths; its "index.html", if any, is the
//                            page at "/" instead of the built-in one.
//   KEMRO_FIXTURE_RECORD     a file to which one JSON object per line is
//                            appended, each written whole and at once:
//     {"event":"start","pid","ppid","args","env","streams","cwd",
//      "ignored","blocked","descriptors","time_ns"}
//                            (ignored, blocked: the signal numbers ignored
//                             and blocked when it started; descriptors:
//                             [[fd, target],...] open when it started)
//     {"event":"listen","host","port","time_ns"}
//     {"event":"connection","connection","time_ns"}       (accepted)
//     {"event":"request","connection","method","target","version",
//      "headers":[[name,value],...],"body","time_ns"}
//     {"event":"received","connection","raw","peer_closed","time_ns"}
//                            (all bytes a connection brought; written when
//                             it ends, time_ns then)
//   KEMRO_FIXTURE_LIFETIME_MS  ends the server after this long (300000), so
//                            a test that dies cannot leave it behind forever.
//
// Pages: GET "/" gives an HTML page titled "Ormel fixture"; GET of another
// path gives that file of KEMRO_FIXTURE_PAGES or 404; POST "/report" records
// the body (as every request) and answers 204. Times are CLOCK_MONOTONIC
// nanoseconds, comparable with the monotonic clock of other processes.
//
// One thread accepts; every connection is served on a thread of its own and
// closed by it, so the server holds no descriptor beyond its connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using nlohmann::json;

std::int64_t now_ns() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::string environment(const char* name, std::string fallback = "") {
  const char* value = std::getenv(name);
  return value ? std::string(value) : fallback;
}

long environment_number(const char* name, long fallback) {
  std::string text = environment(name);
  if (text.empty()) return fallback;
  return std::strtol(text.c_str(), nullptr, 10);
}

// --- the record -----------------------------------------------------------

class Record {
 public:
  explicit Record(const std::string& path) {
    if (!path.empty()) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  void write(json entry) {
    if (fd_ < 0) return;
    entry["time_ns"] = entry.contains("time_ns") ? entry["time_ns"] : json(now_ns());
    std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(mutex_);
    // O_APPEND and one write per line: readers never see half a record.
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t written = ::write(fd_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  int fd_ = -1;
  std::mutex mutex_;
};

Record* record = nullptr;

// --- configuration --------------------------------------------------------

enum class Mode { kServe, kClose, kHttpError, kSilent, kLate, kExit };

struct Settings {
  Mode mode = Mode::kServe;
  std::string host;
  int port = -1;
  std::filesystem::path pages;
  long silent_ms = 1000;
  long silent_count = -1;  // -1: every connection
  long delay_ms = 1000;
  long lifetime_ms = 300000;
};

std::optional<Mode> parse_mode(const std::string& text) {
  if (text.empty() || text == "serve") return Mode::kServe;
  if (text == "close") return Mode::kClose;
  if (text == "http-error") return Mode::kHttpError;
  if (text == "silent") return Mode::kSilent;
  if (text == "late") return Mode::kLate;
  if (text == "exit") return Mode::kExit;
  return std::nullopt;
}

// What the process inherited, taken before it opens or changes anything.
struct Inherited {
  json ignored = json::array();
  json blocked = json::array();
  json descriptors = json::array();
};

Inherited inherited_state() {
  Inherited state;
  sigset_t blocked;
  sigemptyset(&blocked);
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action {};
    if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      state.ignored.push_back(number);
    }
    if (sigismember(&blocked, number) == 1) state.blocked.push_back(number);
  }
  // fcntl and readlink open nothing themselves, so the list is exact.
  for (int fd = 0; fd < 4096; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) continue;
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t size = ::readlink(link.c_str(), target, sizeof target);
    state.descriptors.push_back({fd, size < 0 ? std::string() : std::string(target, static_cast<std::size_t>(size))});
  }
  return state;
}

json start_entry(int argc, char** argv, const Inherited& inherited) {
  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  json env = json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  json streams = json::object();
  const char* names[] = {"stdin", "stdout", "stderr"};
  for (int fd = 0; fd < 3; ++fd) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    streams[names[fd]] = error ? json(nullptr) : json(target.string());
  }
  std::error_code error;
  return {{"event", "start"},   {"pid", ::getpid()}, {"ppid", ::getppid()},
          {"args", args},       {"env", env},        {"streams", streams},
          {"cwd", std::filesystem::current_path(error).string()},
          {"ignored", inherited.ignored}, {"blocked", inherited.blocked},
          {"descriptors", inherited.descriptors}};
}

// --- connections ----------------------------------------------------------

// Everything a connection received, recorded when it ends.
struct Connection {
  int fd;
  long index;
  std::string raw;
  bool peer_closed = false;

  ~Connection() {
    if (record) {
      record->write({{"event", "received"}, {"connection", index}, {"raw", raw}, {"peer_closed", peer_closed}});
    }
    ::close(fd);
  }

  // Waits up to `timeout_ms` for bytes and appends them. False when the peer
  // has closed, on an error or on the time-out.
  bool receive_more(int timeout_ms) {
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, timeout_ms);
    if (ready <= 0) return false;
    char buffer[8192];
    ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count == 0) peer_closed = true;
    if (count <= 0) return false;
    raw.append(buffer, static_cast<std::size_t>(count));
    return true;
  }

  void send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Closes our side gently: a FIN now, then whatever the peer still sends
  // is read until it closes, so that unread bytes never turn the close into
  // a reset.
  void finish(int linger_ms = 2000) {
    ::shutdown(fd, SHUT_WR);
    std::int64_t deadline = now_ns() + std::int64_t{linger_ms} * 1'000'000;
    while (!peer_closed && now_ns() < deadline) {
      if (!receive_more(static_cast<int>((deadline - now_ns()) / 1'000'000) + 1) && !peer_closed) break;
    }
  }
};

struct Request {
  std::string method, target, version, body;
  json headers = json::array();
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads one request: the head up to the empty line, then a body of
// Content-Length bytes. Nothing when the peer sends no complete request in
// time.
std::optional<Request> read_request(Connection& connection) {
  constexpr std::size_t kMaxHead = 64 * 1024, kMaxBody = 4 * 1024 * 1024;
  std::size_t head_end;
  while ((head_end = connection.raw.find("\r\n\r\n")) == std::string::npos) {
    if (connection.raw.size() > kMaxHead || !connection.receive_more(10000)) return std::nullopt;
  }
  Request request;
  std::istringstream head(connection.raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream request_line(line);
  request_line >> request.method >> request.target >> request.version;
  std::size_t content_length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (lower(name) == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
    request.headers.push_back({name, value});
  }
  if (content_length > kMaxBody) return std::nullopt;
  std::size_t body_start = head_end + 4;
  while (connection.raw.size() < body_start + content_length) {
    if (!connection.receive_more(10000)) return std::nullopt;
  }
  request.body = connection.raw.substr(body_start, content_length);
  record->write({{"event", "request"},
                 {"connection", connection.index},
                 {"method", request.method},
                 {"target", request.target},
                 {"version", request.version},
                 {"headers", request.headers},
                 {"body", request.body}});
  return request;
}

const char kFixturePage[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Ormel fixture</title>\n"
    "<style>body{background:#fff;color:#000;font:24px sans-serif}"
    "h1{color:#0050c8}</style></head>\n"
    "<body><h1 id=\"fixture-heading\">Ormel fixture</h1>\n"
    "<p>Served by the test backend.</p></body></html>\n";

std::string content_type(const std::filesystem::path& path) {
  std::string extension = lower(path.extension().string());
  if (extension == ".html" || extension == ".htm") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".json") return "application/json";
  if (extension == ".png") return "image/png";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The file of the pages folder for a request target, or nothing. Targets
// that would leave the folder are refused.
std::optional<std::filesystem::path> page_file(const Settings& settings, std::string target) {
  if (settings.pages.empty()) return std::nullopt;
  target = target.substr(0, target.find_first_of("?#"));
  if (target == "/") target = "/index.html";
  if (!target.starts_with('/')) return std::nullopt;
  std::filesystem::path relative = std::filesystem::path(target.substr(1)).lexically_normal();
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
  return settings.pages / relative;
}

std::string response(int status, std::string_view reason, std::string_view type, std::string_view body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!type.empty()) text += "Content-Type: " + std::string(type) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Cache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

std::string answer(const Settings& settings, const Request& request) {
  std::string path = request.target.substr(0, request.target.find_first_of("?#"));
  if (request.method == "POST" && path == "/report") return response(204, "No Content", "", "");
  if (request.method != "GET" && request.method != "HEAD") {
    return response(405, "Method Not Allowed", "text/plain", "method not allowed\n");
  }
  if (auto file = page_file(settings, request.target)) {
    if (auto content = read_file(*file)) return response(200, "OK", content_type(*file), *content);
  }
  if (path == "/") return response(200, "OK", "text/html; charset=utf-8", kFixturePage);
  return response(404, "Not Found", "text/plain", "not found\n");
}

std::atomic<long> silent_so_far{0};

void serve_connection(const Settings& settings, int fd, long index) {
  Connection connection{fd, index, {}};
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  Mode mode = settings.mode;
  if (mode == Mode::kSilent && settings.silent_count >= 0 && silent_so_far++ >= settings.silent_count) {
    mode = Mode::kServe;
  }
  switch (mode) {
    case Mode::kClose:
      connection.finish();
      return;
    case Mode::kSilent: {
      std::int64_t deadline = now_ns() + settings.silent_ms * 1'000'000;
      while (!connection.peer_closed && now_ns() < deadline) {
        connection.receive_more(static_cast<int>((deadline - now_ns()) / 1'000'000) + 1);
        if (!connection.peer_closed && now_ns() >= deadline) break;
      }
      connection.finish();
      return;
    }
    case Mode::kHttpError:
      if (read_request(connection)) {
        connection.send_all("HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 13\r\n\r\nfixture error");
      }
      connection.finish();
      return;
    default:
      if (auto request = read_request(connection)) {
        std::string text = answer(settings, *request);
        if (request->method == "HEAD") text.resize(text.find("\r\n\r\n") + 4);
        connection.send_all(text);
      }
      connection.finish();
      return;
  }
}

int listen_on(const Settings& settings) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(settings.port));
  if (inet_pton(AF_INET, settings.host.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const Inherited inherited = inherited_state();
  ::signal(SIGPIPE, SIG_IGN);
  Record the_record(environment("KEMRO_FIXTURE_RECORD"));
  record = &the_record;
  record->write(start_entry(argc, argv, inherited));

  Settings settings;
  std::optional<Mode> mode = parse_mode(environment("KEMRO_FIXTURE_MODE"));
  if (argc != 6 || std::string_view(argv[1]) != "serve" || std::string_view(argv[2]) != "--host" ||
      std::string_view(argv[4]) != "--port" || !mode) {
    std::fprintf(stderr, "usage: %s serve --host HOST --port PORT\n", argv[0]);
    return 2;
  }
  settings.mode = *mode;
  settings.host = argv[3];
  settings.port = std::atoi(argv[5]);
  settings.pages = environment("KEMRO_FIXTURE_PAGES");
  settings.silent_ms = environment_number("KEMRO_FIXTURE_SILENT_MS", settings.silent_ms);
  settings.silent_count = environment_number("KEMRO_FIXTURE_SILENT_COUNT", settings.silent_count);
  settings.delay_ms = environment_number("KEMRO_FIXTURE_DELAY_MS", settings.delay_ms);
  settings.lifetime_ms = environment_number("KEMRO_FIXTURE_LIFETIME_MS", settings.lifetime_ms);

  std::thread([lifetime = settings.lifetime_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetime));
    std::_Exit(0);
  }).detach();

  if (settings.mode == Mode::kExit) return 0;
  if (settings.mode == Mode::kLate) std::this_thread::sleep_for(std::chrono::milliseconds(settings.delay_ms));

  int listener = listen_on(settings);
  if (listener < 0) {
    record->write({{"event", "error"}, {"message", std::strerror(errno)}});
    return 1;
  }
  record->write({{"event", "listen"}, {"host", settings.host}, {"port", settings.port}});

  for (long index = 0;; ++index) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return 1;
    }
    record->write({{"event", "connection"}, {"connection", index}});
    std::thread(serve_connection, std::cref(settings), fd, index).detach();
  }
}
