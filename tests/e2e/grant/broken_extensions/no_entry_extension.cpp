// A loadable module in the page bridge extension's place that has no entry
// point of a web-process extension.
extern "C" __attribute__((visibility("default"))) int kemro_test_module_without_entry_point() {
  return 0;
}
