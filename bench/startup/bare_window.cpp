// The baseline for the start-up benchmark: the least a program can do to
// show the Start page with WebKitGTK — one GTK window, one web view, the page
// loaded from memory. It writes the monotonic time (ns) at which the page has
// loaded and been drawn to the file named by KEMRO_BENCH_STAMP, then exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_stamp() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = g_getenv("KEMRO_BENCH_STAMP");
  if (path == nullptr) return;
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return;
  std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fclose(out);
}

void on_after_paint(GdkFrameClock* clock, gpointer) {
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
  write_stamp();
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view));
  g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_window PAGE.html\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  std::string page = read_file(argv[1]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kemro");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
