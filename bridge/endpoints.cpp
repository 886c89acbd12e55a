/*
 * Turns scheme requests and posted script messages into parsed invoke requests, checks their key,
 * passes them through the access gate and sends the outcome back to the page. A scheme POST has
 * its key checked from the headers before its body is read chunk by chunk; a posted message is
 * parsed whole first and checked afterwards. Large inputs are parsed on the task pool, but views,
 * engine objects and answers are touched only on the main loop. Jobs hold their view weakly and
 * must lock or test it before using their endpoints pointer, which is valid only as long as the
 * view.
 */
#include "bridge/endpoints.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "base/scheme_response.h"

namespace velmora::bridge {

namespace {

constexpr const char* kTextPlain = "text/plain";
constexpr const char* kJson = "application/json";

// Every answer of the scheme carries the CORS headers, or the page's fetch would fail.
void finish(WebKitURISchemeRequest* request, guint status, const HeaderList& headers,
            const char* content_type, std::string_view body) {
  // A cross-origin fetch hides response headers that are not exposed, so without the second entry
  // the page could not read Shell-Response.
  HeaderList all{{"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Expose-Headers", "Shell-Response"}};
  if (content_type != nullptr) all.emplace_back("Content-Type", content_type);
  all.insert(all.end(), headers.begin(), headers.end());
  finish_scheme_request(request, status, all, body);
}

void finish_text(WebKitURISchemeRequest* request, guint status, std::string_view text) {
  finish(request, status, {}, kTextPlain, text);
}

// Escapes everything outside ASCII, so the result serves both as a response body and as a literal
// inside a script. Invalid UTF-8 is replaced; the default handler would throw.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The status is 200 even for a refusal: the page learns the outcome from the Shell-Response
// header, and other statuses are left to requests that never reached dispatch.
void answer_by_scheme(WebKitURISchemeRequest* request, const InvokeResponse& response) {
  finish(request, 200, {{"Shell-Response", "error"}}, kJson, dump(response.error));
}

// A posted message has no response of its own, so the answer is a script that calls the callback
// whose id the request named for errors.
void answer_by_message(WebKitWebView* view, const InvokeRequest& request,
                       const InvokeResponse& response) {
  run_page_script(view, "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(request.error) +
                            ", " + dump(response.error) + ")");
}

Headers headers_of(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
  if (soup_headers == nullptr) return headers;
  soup_message_headers_foreach(
      soup_headers,
      [](const char* name, const char* value, gpointer data) {
        // The first of repeated headers wins, as in a lookup by name.
        static_cast<Headers*>(data)->emplace(name, value);
      },
      &headers);
  return headers;
}

// Only an early check. Text without leading digits counts as 0 and passes, an overflowing number
// becomes the largest value and is refused, and on_body_chunk still counts the bytes that really
// arrive.
std::optional<uint64_t> declared_length(const Headers& headers) {
  auto found = headers.find("Content-Length");
  if (found == headers.end()) return std::nullopt;
  return g_ascii_strtoull(found->second.c_str(), nullptr, 10);
}

// Ends a request the page gets no answer to: its fetch fails, as when the scheme is unusable.
void end_unanswered(WebKitURISchemeRequest* request) {
  finish_scheme_request_with_error(request, G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                   "the bridge message was dropped");
}

// A body at the 64 MiB limit takes at least 256 of these reads, with the main loop free to run
// between them.
constexpr gsize kBodyChunk = 256 * 1024;

std::string body_too_large_text() {
  return "the request body is larger than the limit of " + std::to_string(kMaxBodyBytes) + " bytes";
}

}  // namespace

// State of one POST as it moves from reading to parsing to answering. One stage at a time works on
// it, so it needs no lock; parsing consumes head and body.
struct Endpoints::SchemeJob {
  Endpoints* endpoints;  // valid while the view is
  std::weak_ptr<AttachedView> view;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GInputStream> stream;
  std::optional<SchemeHead> head;
  Bytes body;
  std::optional<Result<InvokeRequest>> parsed;
};

// State of one large posted message while the pool parses it. The worker writes only to parsed
// here, and the main loop then moves that into pending.
struct Endpoints::MessageJob {
  Endpoints* endpoints;  // valid while the view is
  std::weak_ptr<AttachedView> view;
  std::shared_ptr<PendingMessage> pending;  // touched on the main loop only
  std::string text;
  std::string page_url;
  std::optional<Result<InvokeRequest>> parsed;
};

void run_page_script(WebKitWebView* view, std::string_view script) {
  webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

Endpoints::~Endpoints() {
  // The timer holds a bare pointer to this object, so it has to go first; the direct call then
  // writes the mismatches it would have reported.
  g_clear_handle_id(&summary_timer_, g_source_remove);
  write_mismatch_summary(this);
}

bool Endpoints::admit_key(const InvokeRequest& request) {
  if (key_.matches(request.invoke_key)) return true;
  // A flood of mismatches must not fill the user's journal: the first few get their line, the rest
  // one summary line per interval.
  if (notices_.record()) {
    std::fputs("the invoke key of a bridge message did not match; the message was dropped\n",
               stderr);
  } else if (summary_timer_ == 0) {
    // One timer at a time. If 40 mismatches arrive within an interval, the first five get lines,
    // the sixth arms the timer, and the summary reports 35.
    summary_timer_ = g_timeout_add_seconds(guint(MismatchNotices::kInterval.count()),
                                           write_mismatch_summary, this);
  }
  return false;
}

gboolean Endpoints::write_mismatch_summary(gpointer data) {
  auto* self = static_cast<Endpoints*>(data);
  // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten here; a stale one would
  // keep admit_key from arming the next timer.
  self->summary_timer_ = 0;
  if (auto summary = self->notices_.summary()) std::fprintf(stderr, "%s\n", summary->c_str());
  return G_SOURCE_REMOVE;
}

void Endpoints::hold_unanswered(AttachedView& view, WebKitURISchemeRequest* request) {
  // With 16 already held, a seventeenth pushes out the first, whose fetch then fails.
  if (auto oldest = view.unanswered.hold(share_gobject(request))) end_unanswered(oldest->get());
}

void Endpoints::release_unanswered(AttachedView& view) {
  for (auto& request : view.unanswered.release_all()) end_unanswered(request.get());
}

InvokeResponse Endpoints::dispatch(const InvokeRequest& request, const AttachedView& view) {
  return run_gate(authority_, schemes_, request, view.window_label, view.webview_label);
}

void handle_scheme_request(WebKitURISchemeRequest* request, Endpoints* endpoints,
                           const std::shared_ptr<AttachedView>& view) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view verb = method != nullptr ? method : "GET";
  // Preflights are answered before the view is looked at, so they succeed even when the POST that
  // follows cannot be dispatched.
  if (verb == "OPTIONS") {
    finish(request, 200, {{"Access-Control-Allow-Headers", "*"}}, nullptr, "");
    return;
  }
  if (verb != "POST") {
    finish_text(request, 405, "only POST and OPTIONS are allowed");
    return;
  }
  if (endpoints == nullptr || view == nullptr) {
    finish_text(request, 500, "failed to acquire webview reference");
    return;
  }
  endpoints->handle_post(request, view);
}

void Endpoints::handle_post(WebKitURISchemeRequest* request,
                            const std::shared_ptr<AttachedView>& view) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  Headers headers = headers_of(request);
  auto head = parse_scheme_head(path != nullptr ? path : "", headers);
  if (!head) {
    finish_text(request, 500, head.error().message);
    return;
  }
  // Only a request with this run's key has its body read: the engine's body reader takes the
  // program down on a body that refers to a Blob, and any frame can send one.
  if (!admit_key(head->invoke)) {
    hold_unanswered(*view, request);
    return;
  }
  // Comes after the key check, so a request with a wrong key is held and never learns about the
  // limit.
  if (auto length = declared_length(headers); length && *length > kMaxBodyBytes) {
    finish_text(request, 500, body_too_large_text());
    return;
  }
  auto job = std::make_shared<SchemeJob>(
      SchemeJob{this,
                view,
                share_gobject(request),
                adopt_gobject(webkit_uri_scheme_request_get_http_body(request)),
                std::move(*head),
                {},
                std::nullopt});
  // No stream means no body: the empty one is parsed inline and answered within this call.
  if (!job->stream) {
    parse_body(std::move(job));
    return;
  }
  read_body(std::move(job));
}

// The body arrives in chunks between other events of the main loop, never in one blocking read.
void Endpoints::read_body(std::shared_ptr<SchemeJob> job) {
  GInputStream* stream = job->stream.get();
  // The C callback carries one plain pointer, so the shared pointer travels in a heap box that
  // on_body_chunk takes back. The job inside it keeps the stream alive during the read.
  g_input_stream_read_bytes_async(stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, on_body_chunk,
                                  new std::shared_ptr<SchemeJob>(std::move(job)));
}

void Endpoints::on_body_chunk(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<SchemeJob>> held(static_cast<std::shared_ptr<SchemeJob>*>(data));
  std::shared_ptr<SchemeJob> job = std::move(*held);
  g_autoptr(GError) error = nullptr;
  GBytesPtr chunk(g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error));
  if (!chunk) {
    finish_text(job->request.get(), 500, error->message);
    return;
  }
  // Must precede each use of job->endpoints below, which may dangle once the view is gone.
  if (job->view.expired()) {
    end_unanswered(job->request.get());  // the page that asked is gone; the rest is not read
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const uint8_t*>(g_bytes_get_data(chunk.get(), &size));
  // An empty chunk marks the end of the stream, so the body is complete.
  if (size == 0) {
    job->stream.reset();
    job->endpoints->parse_body(std::move(job));
    return;
  }
  // Checked before appending, so the stored body never exceeds the limit; one of exactly that size
  // is accepted.
  if (job->body.size() + size > kMaxBodyBytes) {
    finish_text(job->request.get(), 500, body_too_large_text());
    return;
  }
  job->body.insert(job->body.end(), bytes, bytes + size);
  read_body(std::move(job));
}

void Endpoints::parse_body(std::shared_ptr<SchemeJob> job) {
  if (job->body.size() <= kInlineParseBytes) {
    job->parsed = parse_scheme_body(std::move(*job->head), std::move(job->body));
    answer_scheme_job(job);
    return;
  }
  tasks_.run([job = std::move(job)]() mutable {
    job->parsed = parse_scheme_body(std::move(*job->head), std::move(job->body));
    // Moved on, so the last reference to the request is dropped on the main thread.
    post_to_main([job = std::move(job)] { answer_scheme_job(job); });
  });
}

void Endpoints::answer_scheme_job(const std::shared_ptr<SchemeJob>& job) {
  WebKitURISchemeRequest* request = job->request.get();
  // The locked pointer also keeps the view's record alive through the dispatch below.
  auto view = job->view.lock();
  if (!view) {
    end_unanswered(request);  // the page that asked is gone
    return;
  }
  const Result<InvokeRequest>& parsed = *job->parsed;
  if (!parsed) {
    finish_text(request, 500, parsed.error().message);
    return;
  }
  answer_by_scheme(request, job->endpoints->dispatch(*parsed, *view));
}

void Endpoints::handle_script_message(const std::shared_ptr<AttachedView>& view, std::string text) {
  // Read on arrival, because the view may have moved to another page by the time a pooled parse
  // ends.
  const char* uri = webkit_web_view_get_uri(view->view);
  std::string page_url = uri != nullptr ? uri : "";
  const bool inline_parse = text.size() <= kInlineParseBytes;
  // Answering at once is allowed only when nothing waits. A small message posted after a 100 KiB
  // one is parsed here but queued behind it.
  if (inline_parse && view->pending_messages.empty()) {
    answer_message(*view, parse_message_body(text, std::move(page_url)));
    return;
  }
  auto pending = std::make_shared<PendingMessage>();
  // Queued before the parse starts, so the place in line follows arrival and not parse time.
  view->pending_messages.push_back(pending);
  if (inline_parse) {
    pending->parsed = parse_message_body(text, std::move(page_url));
    return;  // answered once the earlier messages are
  }
  auto job = std::make_shared<MessageJob>(MessageJob{
      this, view, std::move(pending), std::move(text), std::move(page_url), std::nullopt});
  tasks_.run([job = std::move(job)]() mutable {
    job->parsed = parse_message_body(job->text, job->page_url);
    job->text = {};
    post_to_main([job = std::move(job)] {
      auto attached = job->view.lock();
      // Dropping the job here is enough: the queue that held its entry went away with the view.
      if (!attached) return;
      job->pending->parsed = std::move(job->parsed);
      job->endpoints->answer_ready_messages(*attached);
    });
  });
}

void Endpoints::answer_ready_messages(AttachedView& view) {
  // Stops at the first message still being parsed, even if later ones are ready; the parse that
  // completes it calls this again and answers them together.
  while (!view.pending_messages.empty() && view.pending_messages.front()->parsed) {
    std::shared_ptr<PendingMessage> next = std::move(view.pending_messages.front());
    view.pending_messages.pop_front();
    answer_message(view, *next->parsed);
  }
}

void Endpoints::answer_message(AttachedView& view, const Result<InvokeRequest>& parsed) {
  if (!parsed) {
    // A message that failed to parse offers no callback id to answer to, so the page's console
    // gets the error.
    run_page_script(view.view, "console.error(" + dump(parsed.error().message) + ")");
    return;
  }
  // The page is told nothing on a mismatch, and unlike a scheme request there is no open fetch to
  // hold.
  if (!admit_key(*parsed)) return;
  answer_by_message(view.view, *parsed, dispatch(*parsed, view));
}

}  // namespace velmora::bridge
