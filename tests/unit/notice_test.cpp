// The notices: their texts through the translator, the template filled in, the page's host.

#include "shell/recovery/notice.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "template_msgids.h"

namespace velmora::shell {
namespace {

// The English texts are the catalogue's message ids: the English notice translates nothing.
std::string untranslated(std::string_view text) { return std::string(text); }

TEST(NoticeTexts, EachKindSaysItsOwnEnglishTexts) {
  struct Case {
    NoticeKind kind;
    NoticeTexts expected;
  };
  const Case cases[] = {
      {NoticeKind::kOffline,
       {"No connection",
        {"Velmora requires an internet connection."},
        "Velmora tries again by itself as soon as the network is back.",
        "Try again"}},
      {NoticeKind::kCertificate,
       {"Connection not secure",
        {"Velmora could not confirm that the connection to service.test is secure, so nothing "
         "was sent.",
         "A hotel, airport or café network may ask you to sign in first: open a web browser to do "
         "so."},
        "Velmora tries again by itself.",
        "Try again"}},
      {NoticeKind::kCrash,
       {"Something went wrong",
        {"This page stopped unexpectedly."},
        "Velmora brings it back by itself in a moment.",
        "Try again"}},
      {NoticeKind::kMemoryLimit,
       {"Something went wrong",
        {"This page used too much memory and was stopped."},
        "Velmora brings it back by itself in a moment.",
        "Try again"}},
  };
  for (const auto& c : cases) {
    NoticeTexts texts = notice_texts(c.kind, "service.test", untranslated);
    SCOPED_TRACE(c.expected.heading);
    EXPECT_EQ(texts.heading, c.expected.heading);
    EXPECT_EQ(texts.sentences, c.expected.sentences);
    EXPECT_EQ(texts.by_itself, c.expected.by_itself);
    EXPECT_EQ(texts.try_again, c.expected.try_again);
  }
}

TEST(NoticeTexts, EveryTextGoesThroughTheTranslatorAndTheHostIsPutInAfterwards) {
  const std::map<std::string, std::string, std::less<>> german = {
      {"Connection not secure", "Verbindung nicht sicher"},
      {"Velmora could not confirm that the connection to {host} is secure, so nothing was sent.",
       "{host}: nicht bestätigt, nichts gesendet ({host})."},
      {"Try again", "Erneut versuchen"},
  };
  std::vector<std::string> asked;
  Translate translate = [&](std::string_view id) {
    asked.emplace_back(id);
    auto found = german.find(id);
    return found != german.end() ? found->second : "?" + std::string(id);
  };
  NoticeTexts texts = notice_texts(NoticeKind::kCertificate, "a.test", translate);
  EXPECT_EQ(texts.heading, "Verbindung nicht sicher");
  ASSERT_EQ(texts.sentences.size(), 2u);
  // The host goes where the translation has it, as often as it has it; a text the catalogue does
  // not know is whatever the translator gives for it.
  EXPECT_EQ(texts.sentences[0], "a.test: nicht bestätigt, nichts gesendet (a.test).");
  EXPECT_EQ(texts.sentences[1].substr(0, 10), "?A hotel, ");
  EXPECT_EQ(texts.by_itself, "?Velmora tries again by itself.");
  EXPECT_EQ(texts.try_again, "Erneut versuchen");
  EXPECT_EQ(asked.size(), 5u);
  // A host that looks like the mark is put in once, not again and again.
  EXPECT_EQ(notice_texts(NoticeKind::kCertificate, "{host}", translate).sentences[0],
            "{host}: nicht bestätigt, nichts gesendet ({host}).");
}

// The catalogues translate the template's message ids: every text a notice asks for must be one,
// and every one of them is asked for.
TEST(NoticeTexts, AskForExactlyTheMessageIdsOfTheCataloguesTemplate) {
  const std::set<std::string> msgids = template_msgids();
  ASSERT_FALSE(msgids.empty());
  std::set<std::string> asked;
  Translate record = [&](std::string_view id) {
    asked.emplace(id);
    EXPECT_TRUE(msgids.contains(std::string(id))) << id;
    return std::string(id);
  };
  for (auto kind : {NoticeKind::kOffline, NoticeKind::kCertificate, NoticeKind::kCrash,
                    NoticeKind::kMemoryLimit}) {
    notice_texts(kind, "a.test", record);
  }
  EXPECT_EQ(asked, msgids);
}

TEST(FillNotice, FillsEachNameEscapedAndLeavesTheRest) {
  const NoticeTexts texts{"<h> & \"q\"", {"one <b>", "two & 'three'"}, "by <self>", "Try <it>"};
  struct Case {
    const char* page;
    const char* expected;
  };
  const Case cases[] = {
      {"<html lang=\"{{lang}}\">", "<html lang=\"de&quot;x\">"},
      {"<h1>{{heading}}</h1>", "<h1>&lt;h&gt; &amp; &quot;q&quot;</h1>"},
      {"{{sentences}}", "<p>one &lt;b&gt;</p><p>two &amp; &apos;three&apos;</p>"},
      {"<button>{{try_again}}</button><p>{{by_itself}}</p>",
       "<button>Try &lt;it&gt;</button><p>by &lt;self&gt;</p>"},
      {"<img src=\"{{icon}}\">", "<img src=\"data:x,&lt;&amp;\">"},
      // A name it does not know is left out; braces that close nothing stay text.
      {"a{{unknown}}b", "ab"},
      {"a {single} {{lang", "a {single} {{lang"},
      {"{{lang}}{{lang}}", "de&quot;xde&quot;x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_notice(c.page, "de\"x", texts, "data:x,<&"), c.expected) << c.page;
  }
}

TEST(HostOf, TheHostAMemberKnows) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://service.test:8443/chat?x=1#y", "service.test"},
      {"https://xn--bcher-kva.example/", "bücher.example"},
      {"http://127.0.0.1:38517/", "127.0.0.1"},
      {"http://[::1]:8080/", "::1"},
      {"about:blank", "about:blank"},
      {"not a uri", "not a uri"},
  };
  for (const auto& [uri, host] : cases) EXPECT_EQ(host_of(uri), host) << uri;
}

TEST(NoticeDocument, TheProgramsTemplateFilledWithTheKindsTexts) {
  for (auto kind : {NoticeKind::kOffline, NoticeKind::kCertificate, NoticeKind::kCrash,
                    NoticeKind::kMemoryLimit}) {
    std::string document = notice_document(kind, "https://service.test/x", "en", untranslated);
    NoticeTexts texts = notice_texts(kind, "service.test", untranslated);
    SCOPED_TRACE(texts.sentences[0]);
    EXPECT_EQ(document.find("{{"), std::string::npos);
    EXPECT_NE(document.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(document.find(R"(<meta name="color-scheme" content="light dark">)"),
              std::string::npos);
    EXPECT_NE(document.find("role=\"alert\""), std::string::npos);
    EXPECT_NE(document.find("<h1>" + texts.heading + "</h1>"), std::string::npos);
    EXPECT_NE(document.find("<p>" + texts.sentences[0] + "</p>"), std::string::npos);
    EXPECT_NE(document.find(">Try again</button>"), std::string::npos);
    EXPECT_NE(document.find(texts.by_itself), std::string::npos);
  }
  // The heart is the window icon's PNG, inline.
  std::string document = notice_document(NoticeKind::kOffline, "http://x/", "en", untranslated);
  constexpr std::string_view kIcon = "src=\"data:image/png;base64,";
  auto at = document.find(kIcon);
  ASSERT_NE(at, std::string::npos);
  at += kIcon.size();
  std::string encoded = document.substr(at, document.find('"', at) - at);
  gsize size = 0;
  guchar* png = g_base64_decode(encoded.c_str(), &size);
  ASSERT_GT(size, 24u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(png), 8), "\x89PNG\r\n\x1a\n");
  // 128 pixels square (the width and height of its header).
  EXPECT_EQ(png[19], 128);
  EXPECT_EQ(png[23], 128);
  g_free(png);
}

}  // namespace
}  // namespace velmora::shell
