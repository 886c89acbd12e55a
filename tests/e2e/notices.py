"""The program's notices as a member sees them (assets/notice.html, filled by shell/recovery/notice.cpp)."""

from harness import across_navigation, wait_for

# The English texts of each notice: heading, sentences, the line saying it tries by itself.
ENGLISH = {
    "offline": ("No connection", ["Velmora requires an internet connection."],
                "Velmora tries again by itself as soon as the network is back."),
    "certificate": ("Connection not secure",
                    ["Velmora could not confirm that the connection to {host} is secure, so "
                     "nothing was sent.",
                     "A hotel, airport or café network may ask you to sign in first: open a web "
                     "browser to do so."],
                    "Velmora tries again by itself."),
    "crash": ("Something went wrong", ["This page stopped unexpectedly."],
              "Velmora brings it back by itself in a moment."),
}
# Texts of the engine's own error pages, none of which a notice may show.
ENGINE_ERROR_TEXTS = ("Could not connect", "Connection refused", "Error resolving", "Failed to load",
                      "Unacceptable TLS certificate", "TLS handshake", "TLS packet")


def english(kind, host=None):
    heading, sentences, by_itself = ENGLISH[kind]
    return {"lang": "en", "heading": heading,
            "sentences": [s.replace("{host}", host or "") for s in sentences],
            "by_itself": by_itself, "buttons": ["Try again"], "focused": "Try again"}


# The document's title and text once it is parsed, and what its notice says when it is one.
READ = """
  if (document.readyState !== 'complete') return false;
  const alert = document.querySelector('[role=alert]');
  const text = (e) => e.innerText.trim();
  return {
    title: document.title,
    text: document.body ? text(document.body) : '',
    notice: alert && {
      lang: document.documentElement.lang,
      heading: text(alert.querySelector('h1')),
      sentences: [...alert.querySelectorAll('p:not(.by-itself)')].map(text),
      by_itself: text(alert.querySelector('.by-itself')),
      buttons: [...document.querySelectorAll('button, a, input')].map(text),
      focused: document.activeElement ? text(document.activeElement) : null,
    },
  };"""


def shown(d):
    """Title, text and notice of the view's document, once it is parsed.

    The notice comes back on every failed retry, so a read may meet a document being replaced
    or one that has committed and is not parsed yet.
    """
    return wait_for(lambda: across_navigation(lambda: d.execute_script(READ)),
                    what="a parsed document")


def wait_for_notice(d, heading, timeout=20):
    """The notice with this heading, once the view shows it."""
    def notice():
        page = shown(d)
        return page["notice"] if page["notice"] and page["notice"]["heading"] == heading else None
    return wait_for(notice, timeout=timeout, what=f"the notice \"{heading}\"")
