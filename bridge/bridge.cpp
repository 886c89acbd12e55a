#include "bridge/bridge.h"

#include <map>
#include <utility>

#include "base/scheme_response.h"
#include "bridge/endpoints.h"

namespace velmora::bridge {

struct BridgeState {
  BridgeState(InvokeKey key, AccessAuthority& authority, TaskPool& tasks)
      : endpoints(std::move(key), authority, tasks) {}
  ~BridgeState() {
    while (!views.empty()) detach(views.begin()->first);
  }
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  std::shared_ptr<AttachedView> find(WebKitWebView* view) {
    auto found = views.find(view);
    return found == views.end() ? nullptr : found->second;
  }

  // Disconnects everything attach connected and drops what the bridge kept of the view, including
  // the requests it never answered.
  void detach(WebKitWebView* view) {
    auto found = views.find(view);
    if (found == views.end()) return;
    AttachedView& attached = *found->second;
    for (gulong& id : attached.view_handlers) g_clear_signal_handler(&id, attached.view);
    WebKitUserContentManager* manager = attached.content_manager.get();
    g_clear_signal_handler(&attached.message_handler, manager);
    if (attached.registered_message_handler) {
      webkit_user_content_manager_unregister_script_message_handler(manager, kMessageHandlerName);
    }
    views.erase(found);
  }

  Endpoints endpoints;
  // Shared only with work in flight for a view (a body being read or parsed), which holds it weakly
  // and drops its answer once the view is gone.
  std::map<WebKitWebView*, std::shared_ptr<AttachedView>> views;
};

namespace {

// The user data of a view's signal handlers. The attachment or the state disconnects the handlers
// before either goes away, so both pointers are valid whenever a handler runs.
struct ViewLink {
  BridgeState* state;
  AttachedView* view;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto state = static_cast<std::weak_ptr<BridgeState>*>(data)->lock();
  if (!state) {
    handle_scheme_request(request, nullptr, nullptr);
    return;
  }
  handle_scheme_request(request, &state->endpoints,
                        state->find(webkit_uri_scheme_request_get_web_view(request)));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* link = static_cast<ViewLink*>(data);
  GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  if (auto view = link->state->find(link->view->view)) {
    link->state->endpoints.handle_script_message(view, text ? text.get() : "");
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    Endpoints::release_unanswered(*static_cast<ViewLink*>(data)->view);
  }
}

// Side buttons reach the page only as the synthetic events built here; the native event is
// consumed so the engine does nothing else with it.
gboolean on_side_button(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  if (event->button != 8 && event->button != 9) return FALSE;
  AttachedView& attached = *static_cast<ViewLink*>(data)->view;
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
    // GDK reports a repeated press twice; the plain press has been replayed already.
    attached.side_button_clicks = event->type == GDK_2BUTTON_PRESS ? 2 : 3;
    return TRUE;
  }
  const bool press = event->type == GDK_BUTTON_PRESS;
  if (press) attached.side_button_clicks = 1;

  GdkModifierType state = GdkModifierType(event->state);
  gdk_keymap_add_virtual_modifiers(gdk_keymap_get_for_display(gtk_widget_get_display(widget)),
                                   &state);
  unsigned buttons = 0;
  if (state & GDK_BUTTON1_MASK) buttons |= 1;
  if (state & GDK_BUTTON3_MASK) buttons |= 2;
  if (state & GDK_BUTTON2_MASK) buttons |= 4;
  // GDK keeps no state bits for the side buttons; the one being pressed is held from now on.
  if (press) buttons |= event->button == 8 ? 8 : 16;

  SideButtonEvent side;
  side.press = press;
  side.native_button = event->button;
  side.buttons = buttons;
  side.click_count = attached.side_button_clicks;
  side.x = event->x;
  side.y = event->y;
  side.ctrl = (state & GDK_CONTROL_MASK) != 0;
  side.meta = (state & GDK_SUPER_MASK) != 0;
  side.shift = (state & GDK_SHIFT_MASK) != 0;
  side.alt = (state & GDK_MOD1_MASK) != 0;
  run_page_script(attached.view, side_button_script(side));
  return TRUE;
}

void free_link(gpointer data, GClosure*) { delete static_cast<ViewLink*>(data); }

gulong connect(gpointer instance, const char* signal, GCallback handler, BridgeState* state,
               AttachedView* view) {
  return g_signal_connect_data(instance, signal, handler, new ViewLink{state, view}, free_link,
                               GConnectFlags(0));
}

}  // namespace

Bridge::Bridge(InvokeKey key, AccessAuthority& authority, TaskPool& tasks)
    : state_(std::make_shared<BridgeState>(std::move(key), authority, tasks)) {}

Bridge::~Bridge() = default;

void Bridge::add_page_scripts(WebKitUserContentManager* content,
                              const PageSettings& settings) const {
  for (const auto& source : bridge::page_scripts(state_->endpoints.key(), settings)) {
    GPtr<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }
}

void Bridge::register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(
      context, kIpcScheme, on_scheme_request, new std::weak_ptr<BridgeState>(state_),
      [](gpointer data) { delete static_cast<std::weak_ptr<BridgeState>*>(data); });
  // Pages served over https may fetch from the scheme only when it counts as secure.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kIpcScheme);
}

Attachment::Attachment(Attachment&& other) noexcept
    : state_(std::move(other.state_)), view_(std::exchange(other.view_, nullptr)) {}

Attachment& Attachment::operator=(Attachment&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    view_ = std::exchange(other.view_, nullptr);
  }
  return *this;
}

Attachment::~Attachment() { release(); }

void Attachment::release() {
  if (view_ == nullptr) return;
  if (auto state = state_.lock()) state->detach(view_);
  view_ = nullptr;
  state_.reset();
}

Attachment Bridge::attach(WebKitWebView* view, const PageSettings& settings) {
  // One attachment per view: a second would be released with the first's handlers gone.
  if (state_->find(view) != nullptr) return {};
  auto attached = std::make_shared<AttachedView>();
  attached->view = view;
  attached->window_label = settings.window_label;
  attached->webview_label = settings.webview_label;
  attached->content_manager = share_gobject(webkit_web_view_get_user_content_manager(view));

  BridgeState* state = state_.get();
  AttachedView* record = attached.get();
  WebKitUserContentManager* manager = attached->content_manager.get();
  attached->registered_message_handler =
      webkit_user_content_manager_register_script_message_handler(manager, kMessageHandlerName);
  attached->message_handler = connect(manager, "script-message-received::ipc",
                                      G_CALLBACK(on_script_message), state, record);
  for (const char* signal : {"button-press-event", "button-release-event"}) {
    attached->view_handlers.push_back(
        connect(view, signal, G_CALLBACK(on_side_button), state, record));
  }
  attached->view_handlers.push_back(
      connect(view, "load-changed", G_CALLBACK(on_load_changed), state, record));
  state_->views.emplace(view, std::move(attached));
  return Attachment(state_, view);
}

}  // namespace velmora::bridge
