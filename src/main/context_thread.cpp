#include "main/context_thread.h"

#include <pthread.h>

#include <string>

namespace kemro::app {

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  // Best effort: a name that the system refuses leaves the thread unnamed.
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->work();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread(std::string_view name, std::size_t stack_size,
                           std::function<void()> work) {
  ThreadStart start{std::string(name), std::move(work)};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return fail_errno("pthread_attr_init", error);
  }
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail_errno("pthread_create", error);
  if (int join_error = pthread_join(thread, nullptr); join_error != 0) {
    return fail_errno("pthread_join", join_error);
  }
  return {};
}

}  // namespace kemro::app
