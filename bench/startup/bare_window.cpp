// The baseline of the start-up benchmark: the least a program can do with
// GTK 3 and WebKitGTK to do Kemro's start. One window (1280 × 800, titled
// "Kemro") with one web view showing PAGE.html from a custom scheme; given a
// BACKEND, it also launches it at once with Kemro's command line on a free
// loopback port, tries to connect every 5 ms without holding the loop, sends
// the probe request, and on the first answer points the view at the backend.
//
//   bare_window PAGE.html [BACKEND]
#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string page;
WebKitWebView* view = nullptr;
std::uint16_t port = 0;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

std::uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("bare_window: free port");
    std::exit(1);
  }
  close(fd);
  return ntohs(address.sin_port);
}

gboolean on_answer(int fd, GIOCondition, gpointer) {
  char buffer[256];
  (void)read(fd, buffer, sizeof buffer);
  close(fd);
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  webkit_web_view_load_uri(view, address.c_str());
  return G_SOURCE_REMOVE;
}

gboolean try_connect(gpointer) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    g_timeout_add(5, try_connect, nullptr);
    return G_SOURCE_REMOVE;
  }
  static const char kProbe[] = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)send(fd, kProbe, sizeof kProbe - 1, MSG_NOSIGNAL);
  g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_answer, nullptr);
  return G_SOURCE_REMOVE;
}

void launch(const char* backend) {
  port = free_port();
  std::string port_text = std::to_string(port);
  const char* argv[] = {backend, "serve", "--host", "127.0.0.1", "--port", port_text.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "bare_window: %s\n", error->message);
    std::exit(1);
  }
  try_connect(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_window PAGE.html [BACKEND]\n");
    return 2;
  }
  page = read_file(argv[1]);
  gtk_init(&argc, &argv);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve_page, nullptr,
                                         nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kemro");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  if (argc > 2) launch(argv[2]);
  gtk_main();
  return 0;
}
