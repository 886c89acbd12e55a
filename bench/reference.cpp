// The bare reference embedder: one 430 x 760 window with one web view loading the URL given on the
// command line. It is what the engine costs on its own, so it must stay free of anything else;
// --sandbox puts its web process in the engine's sandbox, to tell that cost apart.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool sandbox = argc == 3 && g_strcmp0(argv[1], "--sandbox") == 0;
  if (argc != 2 && !sandbox) {
    g_printerr("usage: %s [--sandbox] URL\n", argv[0]);
    return 2;
  }
  const char* url = argv[argc - 1];
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);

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
