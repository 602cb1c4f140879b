// The page-call bridge inside the web process. The window shell hands it the
// bootstrap script (a function of the native `post`) as the initialisation
// data; for every new document of a page's main frame it runs that script
// with a `post(body, done)` of its own, which carries the body, together
// with the main frame's address, to the web view on the engine's message
// channel and calls `done` with the answer text.
//
// Who calls: a `post` belongs to the document it was made for. It answers
// "page-call bridge unavailable" and sends nothing when it is called while
// another document is in the main frame (a function kept from before a
// navigation). A call is sent with the address of the document in the main
// frame, which is then the document whose script runs: also from its
// pagehide and unload handlers, while the frame already names the next
// document's address. Frames get no `post`: the script runs in the main
// frame only, and a frame of another origin cannot reach the main frame's.
#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>
#include <string_view>

#include "window_shell/page_bridge/page_bridge_messages.h"

namespace {

using kemro::shell::bridge::kCallMessage;
constexpr const char* kUnavailable = R"({"ok":false,"error":"page-call bridge unavailable"})";

// The bootstrap script's source and the longest body the shell reads; set
// once at initialisation, kept for the process's lifetime.
char* bootstrap_source = nullptr;
guint64 max_body_bytes = 0;
constexpr const char* kTooLarge = R"({"ok":false,"error":"invalid page call: body too large"})";

// The origin part of an address: up to the path of a hierarchical address
// ("http://127.0.0.1:8080" of "http://127.0.0.1:8080/x"), else the whole.
std::string_view origin_part(std::string_view address) {
  std::size_t authority = address.find("://");
  if (authority == std::string_view::npos) return address;
  return address.substr(0, address.find('/', authority + 3));
}

// What a `post` knows: the page and the main frame that held its document,
// and the origin part of the document's address when it was made.
struct PostData {
  GWeakRef page;
  GWeakRef frame;
  std::string origin;
};

void free_post_data(gpointer data) {
  auto* post = static_cast<PostData*>(data);
  g_weak_ref_clear(&post->page);
  g_weak_ref_clear(&post->frame);
  delete post;
}

void call_done(JSCValue* done, const char* answer) {
  if (!jsc_value_is_function(done)) return;
  JSCValue* result = jsc_value_function_call(done, G_TYPE_STRING, answer, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* done = static_cast<JSCValue*>(data);  // owned
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  const char* answer = kUnavailable;
  if (reply != nullptr) {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
      answer = g_variant_get_string(parameters, nullptr);
    }
  }
  call_done(done, answer);
  if (reply != nullptr) g_object_unref(reply);
  if (error != nullptr) g_error_free(error);
  g_object_unref(done);
}

// Why a call cannot be sent, or nullptr when it can; `address` is then the
// calling document's address (owned by the caller, also when refused).
const char* refusal(PostData& post_data, WebKitWebPage* page, WebKitFrame* frame, gsize size,
                    char** address) {
  if (frame == nullptr) return kUnavailable;
  // The document whose script runs must be the one in the main frame now.
  JSCContext* current = jsc_context_get_current();
  g_autoptr(JSCContext) shown = webkit_frame_get_js_context(frame);
  if (current == nullptr || current != shown) return kUnavailable;
  if (size > max_body_bytes) return kTooLarge;
  // The address of the document in the main frame, as the engine holds it
  // (page script cannot change what this answers): while a document's
  // pagehide and unload handlers run, the frame already names the next
  // document's address, but its document is still the one that calls. The
  // engine offers it only through its older DOM interface.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitDOMDocument* document = webkit_web_page_get_dom_document(page);
  *address = document == nullptr ? nullptr : webkit_dom_document_get_url(document);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (*address == nullptr || !g_utf8_validate(*address, -1, nullptr)) return kUnavailable;
  if (origin_part(*address) != post_data.origin) return kUnavailable;
  return nullptr;
}

void post(const char* body, JSCValue* done, gpointer data) {
  auto* post_data = static_cast<PostData*>(data);
  g_autoptr(WebKitWebPage) page = static_cast<WebKitWebPage*>(g_weak_ref_get(&post_data->page));
  g_autoptr(WebKitFrame) frame = static_cast<WebKitFrame*>(g_weak_ref_get(&post_data->frame));
  if (body == nullptr) body = "";
  const gsize size = std::strlen(body);
  g_autofree char* uri = nullptr;
  const char* refused =
      page == nullptr ? kUnavailable : refusal(*post_data, page, frame, size, &uri);
  if (refused != nullptr) {
    call_done(done, refused);
    return;
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, body, size, 1);
  // Floating: the page takes the message.
  WebKitUserMessage* message =
      webkit_user_message_new(kCallMessage.data(), g_variant_new("(s@ay)", uri, bytes));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_answer, g_object_ref(done));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame) || bootstrap_source == nullptr) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* setup = jsc_context_evaluate(context, bootstrap_source, -1);
  auto* data = new PostData;
  g_weak_ref_init(&data->page, page);
  g_weak_ref_init(&data->frame, frame);
  const char* uri = webkit_frame_get_uri(frame);
  data->origin = origin_part(uri != nullptr && g_utf8_validate(uri, -1, nullptr) ? uri : "");
  JSCValue* native = jsc_value_new_function(context, nullptr, G_CALLBACK(post), data, free_post_data,
                                            G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
  if (jsc_value_is_function(setup)) {
    JSCValue* result = jsc_value_function_call(setup, JSC_TYPE_VALUE, native, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  jsc_context_clear_exception(context);
  g_object_unref(native);
  g_object_unref(setup);
  g_object_unref(context);
}

// Tells the web view behind `page` that this extension carries its calls.
void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kemro::shell::bridge::kReadyMessage.data(), nullptr), nullptr,
      nullptr, nullptr);
}

}  // namespace

// Starts the bridge in this web process, or, when the initialisation data is
// not the shell's, tells the shell why it does not start (the shell's
// bridge scheme then carries the calls).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(st)"))) {
    webkit_web_extension_send_message_to_context(
        extension,
        webkit_user_message_new(kemro::shell::bridge::kRefusedMessage.data(),
                                g_variant_new_string("it did not accept its initialisation data")),
        nullptr, nullptr, nullptr);
    return;
  }
  g_variant_get(data, "(st)", &bootstrap_source, &max_body_bytes);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
