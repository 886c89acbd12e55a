#define _GNU_SOURCE
/* A weston 10 module for tests: a Unix socket at $XDG_RUNTIME_DIR/wm-control (or
 * $WESTON_CONTROL_SOCKET) that answers one command per connection, then closes it:
 *   "list\n"        one line per desktop surface with a view in a layer:
 *                   pid<TAB>width<TAB>height<TAB>flags<TAB>x<TAB>y<TAB>app_id<TAB>title
 *                   (window geometry; flags: a=activated, m=maximized, f=fullscreen, - for none)
 *   "close PID\n"   sends xdg_toplevel.close to every toplevel of that client; answers the count
 *   "resize PID W H\n" sends a configure of W x H (window geometry) to them; answers the count
 *   "hide PID\n"    takes their views out of their layers, as a shell does when it minimises a
 *                   window: they are not drawn and their frames are not acknowledged; the count
 *   "show PID\n"    puts views hidden so back where they were; answers the count
 *   "shown PID\n"   the CLOCK_MONOTONIC time (seconds) of the first output frame that showed a
 *                   toplevel of that client, or "-" before there was one
 * Load it with: weston ... --modules=/abs/path/wm_control.so */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <libweston/libweston.h>
#include <libweston-desktop/libweston-desktop.h>
#include <wayland-server.h>

#define MAX_SHOWN 256

struct control {
	struct weston_compositor *compositor;
	int fd;
	char path[108];
	struct wl_event_source *source;
	struct wl_listener destroy;
	struct wl_listener output_created;
	struct wl_list hidden;  /* struct hidden_view::link */
	struct { pid_t pid; struct timespec at; } shown[MAX_SHOWN];
	int shown_count;
};

/* A view taken out of its layer by "hide", until "show" or its end. */
struct hidden_view {
	struct wl_list link;
	struct weston_view *view;
	struct weston_layer *layer;
	struct wl_listener view_destroy;
};

/* Each output's own repaint, which the module's wraps: the headless backend's no-op renderer
 * emits no frame signal. */
#define MAX_OUTPUTS 8
typedef int (*repaint_fn)(struct weston_output *output, pixman_region32_t *damage, void *data);
static struct control *the_control;
static struct { struct weston_output *output; repaint_fn repaint; } outputs[MAX_OUTPUTS];

/* Every desktop surface that has a view in some layer, once each. */
typedef void (*surface_fn)(struct weston_desktop_surface *ds, struct weston_view *view, void *data);

static void
for_each_toplevel(struct weston_compositor *c, surface_fn fn, void *data)
{
	struct weston_layer *layer;
	struct weston_view *view;
	wl_list_for_each(layer, &c->layer_list, link) {
		wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
			struct weston_surface *s = view->surface;
			if (!weston_surface_is_desktop_surface(s))
				continue;
			struct weston_desktop_surface *ds = weston_surface_get_desktop_surface(s);
			fn(ds, view, data);
		}
	}
}

struct list_ctx { FILE *out; struct weston_view *view; };

static void
list_one(struct weston_desktop_surface *ds, struct weston_view *view, void *data)
{
	struct list_ctx *ctx = data;
	ctx->view = view;
	struct weston_geometry g = weston_desktop_surface_get_geometry(ds);
	const char *app_id = weston_desktop_surface_get_app_id(ds);
	const char *title = weston_desktop_surface_get_title(ds);
	char flags[4] = { 0 };
	size_t n = 0;
	if (weston_desktop_surface_get_activated(ds)) flags[n++] = 'a';
	if (weston_desktop_surface_get_maximized(ds)) flags[n++] = 'm';
	if (weston_desktop_surface_get_fullscreen(ds)) flags[n++] = 'f';
	if (n == 0) flags[0] = '-';
	fprintf(ctx->out, "%d\t%d\t%d\t%s\t%d\t%d\t%s\t%s\n",
		(int)weston_desktop_surface_get_pid(ds), g.width, g.height, flags,
		(int)ctx->view->geometry.x, (int)ctx->view->geometry.y,
		app_id ? app_id : "", title ? title : "");
}

struct close_ctx { pid_t pid; int count; int width, height; };

static void
close_one(struct weston_desktop_surface *ds, struct weston_view *view, void *data)
{
	struct close_ctx *ctx = data;
	if (weston_desktop_surface_get_pid(ds) != ctx->pid)
		return;
	weston_desktop_surface_close(ds);
	ctx->count++;
}

static void
resize_one(struct weston_desktop_surface *ds, struct weston_view *view, void *data)
{
	struct close_ctx *ctx = data;
	if (weston_desktop_surface_get_pid(ds) != ctx->pid)
		return;
	weston_desktop_surface_set_size(ds, ctx->width, ctx->height);
	ctx->count++;
}

static void
forget_hidden(struct hidden_view *hidden)
{
	wl_list_remove(&hidden->link);
	wl_list_remove(&hidden->view_destroy.link);
	free(hidden);
}

static void
on_hidden_view_destroy(struct wl_listener *listener, void *data)
{
	struct hidden_view *hidden = wl_container_of(listener, hidden, view_destroy);
	forget_hidden(hidden);
}

struct hide_ctx { struct control *control; pid_t pid; int count; };

static void
hide_one(struct weston_desktop_surface *ds, struct weston_view *view, void *data)
{
	struct hide_ctx *ctx = data;
	if (weston_desktop_surface_get_pid(ds) != ctx->pid)
		return;
	struct hidden_view *hidden = calloc(1, sizeof *hidden);
	if (!hidden)
		return;
	hidden->view = view;
	hidden->layer = view->layer_link.layer;
	hidden->view_destroy.notify = on_hidden_view_destroy;
	wl_signal_add(&view->destroy_signal, &hidden->view_destroy);
	wl_list_insert(&ctx->control->hidden, &hidden->link);
	ctx->count++;
}

static int
hide_client(struct control *control, pid_t pid)
{
	/* Collected first: taking a view out of its layer while walking the layers would end the walk. */
	struct hide_ctx ctx = { control, pid, 0 };
	struct wl_list before;
	wl_list_init(&before);
	wl_list_insert_list(&before, &control->hidden);
	wl_list_init(&control->hidden);
	for_each_toplevel(control->compositor, hide_one, &ctx);
	struct hidden_view *hidden;
	wl_list_for_each(hidden, &control->hidden, link) {
		weston_view_damage_below(hidden->view);
		weston_layer_entry_remove(&hidden->view->layer_link);
		weston_view_geometry_dirty(hidden->view);
	}
	wl_list_insert_list(&control->hidden, &before);
	if (ctx.count)
		weston_compositor_schedule_repaint(control->compositor);
	return ctx.count;
}

static int
show_client(struct control *control, pid_t pid)
{
	struct hidden_view *hidden, *next;
	int count = 0;
	wl_list_for_each_safe(hidden, next, &control->hidden, link) {
		struct weston_view *view = hidden->view;
		if (weston_desktop_surface_get_pid(weston_surface_get_desktop_surface(view->surface)) != pid)
			continue;
		weston_layer_entry_insert(&hidden->layer->view_list, &view->layer_link);
		weston_view_geometry_dirty(view);
		weston_surface_damage(view->surface);
		forget_hidden(hidden);
		count++;
	}
	if (count)
		weston_compositor_schedule_repaint(control->compositor);
	return count;
}

static const struct timespec *
shown_at(struct control *control, pid_t pid)
{
	for (int i = 0; i < control->shown_count; i++)
		if (control->shown[i].pid == pid)
			return &control->shown[i].at;
	return NULL;
}

/* After a repaint the compositor's view list holds the views just drawn: the first repaint with a
 * toplevel of a client is the first frame that showed it. */
static int
repaint_and_note(struct weston_output *output, pixman_region32_t *damage, void *data)
{
	repaint_fn repaint = NULL;
	for (int i = 0; i < MAX_OUTPUTS; i++)
		if (outputs[i].output == output)
			repaint = outputs[i].repaint;
	int result = repaint ? repaint(output, damage, data) : 0;
	struct control *control = the_control;
	if (!control)
		return result;
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	struct weston_view *view;
	wl_list_for_each(view, &control->compositor->view_list, link) {
		if (!weston_surface_is_desktop_surface(view->surface))
			continue;
		pid_t pid = weston_desktop_surface_get_pid(weston_surface_get_desktop_surface(view->surface));
		if (shown_at(control, pid) || control->shown_count == MAX_SHOWN)
			continue;
		control->shown[control->shown_count].pid = pid;
		control->shown[control->shown_count].at = now;
		control->shown_count++;
	}
	return result;
}

static void
watch_output(struct control *control, struct weston_output *output)
{
	int slot = -1;
	for (int i = 0; i < MAX_OUTPUTS; i++)
		if (outputs[i].output == output || (slot < 0 && outputs[i].output == NULL))
			slot = i;
	if (slot < 0 || output->repaint == repaint_and_note)
		return;
	outputs[slot].output = output;
	outputs[slot].repaint = output->repaint;
	output->repaint = repaint_and_note;
}

static void
on_output_created(struct wl_listener *listener, void *data)
{
	struct control *control = wl_container_of(listener, control, output_created);
	watch_output(control, data);
}

static int
on_connection(int fd, uint32_t mask, void *data)
{
	struct control *control = data;
	int client = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
	if (client < 0)
		return 0;
	/* The test writes its command right after connecting; never stall the compositor long. */
	struct timeval timeout = { 0, 500000 };
	setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
	char line[128] = { 0 };
	size_t used = 0;
	while (used < sizeof line - 1 && !memchr(line, '\n', used)) {
		ssize_t n = read(client, line + used, sizeof line - 1 - used);
		if (n <= 0)
			break;
		used += n;
	}
	if (used == 0) {  /* a bare connect (a readiness probe): nothing to answer */
		close(client);
		return 0;
	}
	/* The answer is built in memory and sent with MSG_NOSIGNAL: a peer that has gone away must
	 * not raise SIGPIPE, which would end the compositor. */
	char *answer = NULL;
	size_t answer_size = 0;
	FILE *out = open_memstream(&answer, &answer_size);
	if (!out) {
		close(client);
		return 0;
	}
	if (strncmp(line, "list", 4) == 0) {
		struct list_ctx ctx = { out, NULL };
		for_each_toplevel(control->compositor, list_one, &ctx);
	} else if (strncmp(line, "close ", 6) == 0) {
		struct close_ctx ctx = { (pid_t)atoi(line + 6), 0, 0, 0 };
		for_each_toplevel(control->compositor, close_one, &ctx);
		weston_log("wm-control: sent close to %d toplevel(s) of pid %d\n", ctx.count, ctx.pid);
		fprintf(out, "%d\n", ctx.count);
	} else if (strncmp(line, "resize ", 7) == 0) {
		struct close_ctx ctx = { 0, 0, 0, 0 };
		if (sscanf(line + 7, "%d %d %d", &ctx.pid, &ctx.width, &ctx.height) == 3)
			for_each_toplevel(control->compositor, resize_one, &ctx);
		fprintf(out, "%d\n", ctx.count);
	} else if (strncmp(line, "hide ", 5) == 0) {
		fprintf(out, "%d\n", hide_client(control, (pid_t)atoi(line + 5)));
	} else if (strncmp(line, "show ", 5) == 0) {
		fprintf(out, "%d\n", show_client(control, (pid_t)atoi(line + 5)));
	} else if (strncmp(line, "shown ", 6) == 0) {
		const struct timespec *at = shown_at(control, (pid_t)atoi(line + 6));
		if (at)
			fprintf(out, "%lld.%09ld\n", (long long)at->tv_sec, at->tv_nsec);
		else
			fprintf(out, "-\n");
	} else {
		fprintf(out, "error: unknown command\n");
	}
	fclose(out);
	for (size_t sent = 0; sent < answer_size;) {
		ssize_t n = send(client, answer + sent, answer_size - sent, MSG_NOSIGNAL);
		if (n <= 0)
			break;
		sent += n;
	}
	free(answer);
	close(client);
	return 0;
}

static void
on_destroy(struct wl_listener *listener, void *data)
{
	struct control *control = wl_container_of(listener, control, destroy);
	struct hidden_view *hidden, *next;
	wl_list_for_each_safe(hidden, next, &control->hidden, link)
		forget_hidden(hidden);
	wl_list_remove(&control->output_created.link);
	the_control = NULL;
	wl_event_source_remove(control->source);
	close(control->fd);
	unlink(control->path);
	free(control);
}

WL_EXPORT int
wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
	struct control *control = calloc(1, sizeof *control);
	if (!control)
		return -1;
	control->compositor = compositor;
	const char *explicit_path = getenv("WESTON_CONTROL_SOCKET");
	const char *runtime = getenv("XDG_RUNTIME_DIR");
	if (explicit_path)
		snprintf(control->path, sizeof control->path, "%s", explicit_path);
	else
		snprintf(control->path, sizeof control->path, "%s/wm-control", runtime ? runtime : "/tmp");
	struct sockaddr_un addr = { .sun_family = AF_UNIX };
	snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control->path);
	unlink(control->path);
	control->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (control->fd < 0 || bind(control->fd, (struct sockaddr *)&addr, sizeof addr) < 0 ||
	    listen(control->fd, 8) < 0) {
		weston_log("wm-control: cannot listen on %s: %s\n", control->path, strerror(errno));
		free(control);
		return -1;
	}
	struct wl_event_loop *loop = wl_display_get_event_loop(compositor->wl_display);
	control->source = wl_event_loop_add_fd(loop, control->fd, WL_EVENT_READABLE, on_connection,
					       control);
	control->destroy.notify = on_destroy;
	wl_signal_add(&compositor->destroy_signal, &control->destroy);
	wl_list_init(&control->hidden);
	the_control = control;
	struct weston_output *output;
	wl_list_for_each(output, &compositor->output_list, link)
		watch_output(control, output);
	control->output_created.notify = on_output_created;
	wl_signal_add(&compositor->output_created_signal, &control->output_created);
	weston_log("wm-control: listening on %s\n", control->path);
	return 0;
}
