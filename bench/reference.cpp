// The bare reference embedder: one 430 x 760 window with one web view loading the URL given on the
// command line. It is what the engine costs on its own, so it must stay free of anything else.
// Options, each to tell one cost apart: --sandbox puts its web process in the engine's sandbox;
// --ipc adds an "ipc" scheme that refuses every request at once, without reading its body, which
// is the engine's own floor for a custom-scheme round trip.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

void refuse_at_once(WebKitURISchemeRequest* request, gpointer) {
  static const char kRefusal[] = "\"Command plugin:window|set_title not allowed by ACL\"";
  GInputStream* body = g_memory_input_stream_new_from_data(kRefusal, sizeof kRefusal - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, sizeof kRefusal - 1);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Shell-Response");
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Shell-Response", "error");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(body);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool sandbox = false, ipc = false;
  int first = 1;
  for (; first < argc - 1; ++first) {
    if (std::strcmp(argv[first], "--sandbox") == 0) {
      sandbox = true;
    } else if (std::strcmp(argv[first], "--ipc") == 0) {
      ipc = true;
    } else {
      break;
    }
  }
  if (first != argc - 1) {
    g_printerr("usage: %s [--sandbox] [--ipc] URL\n", argv[0]);
    return 2;
  }
  const char* url = argv[argc - 1];
  WebKitWebContext* context = webkit_web_context_get_default();
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  if (ipc) {
    webkit_web_context_register_uri_scheme(context, "ipc", refuse_at_once, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "ipc");
  }

  // The toolkit owns toplevels, and the window owns the view it contains.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 430, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
