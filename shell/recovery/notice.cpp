#include "shell/recovery/notice.h"

#include <glib.h>

#include "assets/embedded.h"
#include "base/gobject_ptr.h"

namespace velmora::shell {

namespace {

constexpr std::string_view kTryAgain = "Try again";
constexpr std::string_view kHostMark = "{host}";

std::string escaped(std::string_view text) {
  GCharPtr out(g_markup_escape_text(text.data(), gssize(text.size())));
  return out.get();
}

std::string with_host(std::string text, std::string_view host) {
  for (auto at = text.find(kHostMark); at != std::string::npos;
       at = text.find(kHostMark, at + host.size())) {
    text.replace(at, kHostMark.size(), host);
  }
  return text;
}

std::string_view as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const std::string& icon_uri() {
  static const std::string uri = [] {
    auto png = assets::notice_icon_png;
    GCharPtr encoded(g_base64_encode(png.data(), png.size()));
    return std::string("data:image/png;base64,") + encoded.get();
  }();
  return uri;
}

}  // namespace

NoticeTexts notice_texts(NoticeKind kind, std::string_view host, const Translate& translate) {
  std::vector<std::string_view> sentences;
  std::string_view heading, by_itself;
  switch (kind) {
    case NoticeKind::kOffline:
      heading = "No connection";
      sentences = {"Velmora requires an internet connection."};
      by_itself = "Velmora tries again by itself as soon as the network is back.";
      break;
    case NoticeKind::kCertificate:
      heading = "Connection not secure";
      sentences = {
          "Velmora could not confirm that the connection to {host} is secure, so nothing was sent.",
          "A hotel, airport or café network may ask you to sign in first: open a web browser to "
          "do so."};
      by_itself = "Velmora tries again by itself.";
      break;
    case NoticeKind::kCrash:
      heading = "Something went wrong";
      sentences = {"This page stopped unexpectedly."};
      by_itself = "Velmora brings it back by itself in a moment.";
      break;
    case NoticeKind::kMemoryLimit:
      heading = "Something went wrong";
      sentences = {"This page used too much memory and was stopped."};
      by_itself = "Velmora brings it back by itself in a moment.";
      break;
  }
  NoticeTexts texts{with_host(translate(heading), host),
                    {},
                    with_host(translate(by_itself), host),
                    with_host(translate(kTryAgain), host)};
  for (auto sentence : sentences) texts.sentences.push_back(with_host(translate(sentence), host));
  return texts;
}

std::string fill_notice(std::string_view page, std::string_view lang, const NoticeTexts& texts,
                        std::string_view icon_uri) {
  auto value = [&](std::string_view name) -> std::string {
    if (name == "lang") return escaped(lang);
    if (name == "icon") return escaped(icon_uri);
    if (name == "heading") return escaped(texts.heading);
    if (name == "try_again") return escaped(texts.try_again);
    if (name == "by_itself") return escaped(texts.by_itself);
    if (name == "sentences") {
      std::string out;
      for (const auto& sentence : texts.sentences) out += "<p>" + escaped(sentence) + "</p>";
      return out;
    }
    return {};
  };
  std::string out;
  out.reserve(page.size() + icon_uri.size() + 512);
  size_t from = 0;
  while (true) {
    auto open = page.find("{{", from);
    auto close = open == std::string_view::npos ? open : page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(page.substr(from, open - from));
    out += value(page.substr(open + 2, close - open - 2));
    from = close + 2;
  }
  out.append(page.substr(from));
  return out;
}

std::string host_of(std::string_view uri) {
  std::string text(uri);
  GUriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  if (host == nullptr || *host == '\0') return text;
  if (g_hostname_is_ascii_encoded(host)) {
    if (GCharPtr unicode(g_hostname_to_unicode(host)); unicode) return unicode.get();
  }
  return host;
}

std::string notice_document(NoticeKind kind, std::string_view uri, std::string_view lang,
                            const Translate& translate) {
  return fill_notice(as_text(assets::notice_html), lang,
                     notice_texts(kind, host_of(uri), translate), icon_uri());
}

}  // namespace velmora::shell
