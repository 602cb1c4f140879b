// Stands in for the backend in the start-up benchmark: the shell starts its
// backend only once the Start page has loaded and been drawn, so the moment
// this program starts marks the Start page on screen. It writes the monotonic
// time (ns) to the file named by KEMRO_BENCH_STAMP and exits.
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = std::getenv("KEMRO_BENCH_STAMP");
  if (path == nullptr) return 1;
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fclose(out);
  return 0;
}
