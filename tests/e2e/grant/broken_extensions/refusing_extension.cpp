// A module in the page bridge extension's place that starts the real
// extension (KEMRO_PAGE_BRIDGE) with initialisation data that is not the
// shell's, as a program of another build would hand it.
#include <dlfcn.h>
#include <glib.h>

using Initialize = void (*)(void* extension, const GVariant* user_data);

extern "C" __attribute__((visibility("default"))) void
webkit_web_extension_initialize_with_user_data(void* extension, const GVariant*) {
  void* real = dlopen(KEMRO_PAGE_BRIDGE, RTLD_NOW | RTLD_LOCAL);
  if (real == nullptr) return;
  auto initialize =
      reinterpret_cast<Initialize>(dlsym(real, "webkit_web_extension_initialize_with_user_data"));
  if (initialize == nullptr) return;
  GVariant* other = g_variant_ref_sink(g_variant_new_string("not the shell's"));
  initialize(extension, other);
  g_variant_unref(other);
}
