/*
 * Checks how an invoke call is read from two transports: a custom-scheme request made of path,
 * headers and body, and a single JSON message. The scheme tests start from one well-formed
 * request, alter it and compare the parsed fields or the error text. Parsing in one go is also
 * compared with parsing the head first and the body afterwards, since both ways have to agree. The
 * helpers that decode the path and read the numeric ids are tested on their own as well.
 */
#include "bridge/request.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/text.h"

namespace velmora::bridge {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A request as the page's custom-scheme transport sends it.
SchemeRequest valid_request() {
  SchemeRequest request;
  // The command is this path without its leading "/" and with the escapes decoded: %3A becomes ":"
  // and %7C becomes "|".
  request.path = "/plugin%3Awindow%7Cset_title";
  request.headers = {{"Content-Type", "application/json"},
                     {"Shell-Invoke-Key", "key"},
                     {"Origin", "http://127.0.0.1:38517"},
                     {"Shell-Callback", "11"},
                     {"Shell-Error", "22"}};
  request.body = bytes_of(R"({"title":"x"})");
  return request;
}

TEST(SchemeRequest, ParsesTheTransportsRequest) {
  auto parsed = parse_scheme_request(valid_request());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->command, "plugin:window|set_title");
  // The callback header holds 11 and the error header 22, so taking the value from the wrong one
  // fails here.
  EXPECT_EQ(parsed->error, 22u);
  EXPECT_EQ(parsed->page_url, "http://127.0.0.1:38517");
  EXPECT_EQ(parsed->invoke_key, "key");
  // std::get throws if the body holds raw bytes, so this also proves that the JSON content type
  // selected the JSON form.
  EXPECT_EQ(std::get<nlohmann::json>(parsed->body), nlohmann::json({{"title", "x"}}));
  // Headers already read into fields of their own stay in the map, so all five remain.
  EXPECT_EQ(parsed->headers.size(), 5u);
}

TEST(SchemeRequest, ReadsHeaderNamesInAnyCase) {
  auto request = valid_request();
  request.headers = {{"content-type", "application/json"},
                     {"shell-invoke-key", "key"},
                     {"ORIGIN", "internal://localhost"},
                     {"shell-callback", "1"},
                     {"SHELL-ERROR", "2"}};
  auto parsed = parse_scheme_request(request);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->page_url, "internal://localhost");
  // The request spelled this name in lower case, so the lookup in the parsed map has to ignore
  // case too, not just the parser.
  EXPECT_EQ(parsed->headers.at("Shell-Invoke-Key"), "key");
}

// One way to spoil a valid request. The change edits the request in place, the expected text has
// to match in full, and the name serves only to label a failed check.
struct FailureCase {
  const char* name;
  std::function<void(SchemeRequest&)> change;
  std::string expected;
};

TEST(SchemeRequest, AnswersEachFaultWithItsText) {
  // The last two bytes are valid UTF-8 for one letter but lie outside ASCII, which is enough for a
  // header value to count as not being a string.
  const std::string not_text = "caf\xC3\xA9";
  auto drop = [](const char* header) {
    // The returned lambda outlives the call that made it, so it captures by copy. Copying the
    // pointer is enough because the callers pass string literals.
    return [header](SchemeRequest& r) { r.headers.erase(std::string(header)); };
  };
  auto set = [](const char* header, std::string value) {
    return [header, value](SchemeRequest& r) { r.headers.insert_or_assign(header, value); };
  };
  // Apart from the last two, each case breaks a single header, so the text can be traced to one
  // check. 4294967296 is 2^32, one more than an unsigned 32-bit id can hold, and it gets the same
  // answer as "12a".
  const std::vector<FailureCase> cases = {
      {"unparsable content type", set("Content-Type", "json"), "unknown content type"},
      {"empty content type", set("Content-Type", ""), "unknown content type"},
      {"no key", drop("Shell-Invoke-Key"), "missing Shell-Invoke-Key header"},
      {"key not text", set("Shell-Invoke-Key", not_text),
       "Shell invoke key header value must be a string"},
      {"no origin", drop("Origin"), "missing Origin header"},
      {"origin not text", set("Origin", not_text), "Origin header value must be a string"},
      {"opaque origin", set("Origin", "null"), "Origin header is not a valid URL"},
      {"no callback", drop("Shell-Callback"), "missing Shell-Callback header"},
      {"callback not text", set("Shell-Callback", not_text),
       "Shell callback header value must be a string"},
      {"callback not a number", set("Shell-Callback", "12a"),
       "Shell callback header value must be a numeric string"},
      {"callback above 32 bits", set("Shell-Callback", "4294967296"),
       "Shell callback header value must be a numeric string"},
      {"callback negative", set("Shell-Callback", "-1"),
       "Shell callback header value must be a numeric string"},
      {"no error id", drop("Shell-Error"), "missing Shell-Error header"},
      {"error id not text", set("Shell-Error", not_text),
       "Shell error header value must be a string"},
      {"error id empty", set("Shell-Error", ""),
       "Shell error header value must be a numeric string"},
      {"other content type", set("Content-Type", "text/plain"),
       "content type text/plain is not implemented"},
      // Earlier steps answer first.
      {"bad type before missing key",
       [](SchemeRequest& r) {
         r.headers.insert_or_assign("Content-Type", "nonsense");
         r.headers.erase(std::string("Shell-Invoke-Key"));
       },
       "unknown content type"},
      {"missing key before missing origin",
       [](SchemeRequest& r) {
         // Together with the case before, this fixes the order of the checks: content type, then
         // key, then origin.
         r.headers.erase(std::string("Shell-Invoke-Key"));
         r.headers.erase(std::string("Origin"));
       },
       "missing Shell-Invoke-Key header"},
  };
  for (const auto& c : cases) {
    // A fresh request for each case keeps one change from leaking into the next.
    auto request = valid_request();
    c.change(request);
    auto parsed = parse_scheme_request(request);
    // ASSERT leaves the whole test when a case parses after all, so error() is not read from a
    // success.
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().message, c.expected) << c.name;
    // None of these needs the body: the head alone gives the same answer.
    auto head = parse_scheme_head(request.path, request.headers);
    ASSERT_FALSE(head.ok()) << c.name;
    EXPECT_EQ(head.error().message, c.expected) << c.name;
  }
}

TEST(SchemeRequest, TheHeadCarriesEverythingButTheBody) {
  auto request = valid_request();
  auto head = parse_scheme_head(request.path, request.headers);
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->content_type, "application/json");
  EXPECT_EQ(head->invoke.invoke_key, "key");
  EXPECT_EQ(head->invoke.command, "plugin:window|set_title");
  // The count covers the content type and key headers too, although the head also offers them as
  // fields.
  EXPECT_EQ(head->invoke.headers.size(), 5u);

  // The body is judged only by its own step.
  auto good = parse_scheme_body(*head, bytes_of("[2]"));
  ASSERT_TRUE(good.ok()) << good.error().message;
  EXPECT_EQ(std::get<nlohmann::json>(good->body), nlohmann::json::array({2}));
  // The same head is used a second time, so parsing the first body must leave it usable. The text
  // lacks its closing bracket.
  auto bad = parse_scheme_body(*head, bytes_of("[2"));
  ASSERT_FALSE(bad.ok());
  // Only this fragment is compared, so the test does not depend on the position and details that
  // the JSON library adds to its message.
  EXPECT_NE(bad.error().message.find("parse error"), std::string::npos) << bad.error().message;
}

TEST(SchemeRequest, AnswersMalformedJsonWithTheParsersMessage) {
  auto request = valid_request();
  request.body = bytes_of("{\"title\":");
  auto parsed = parse_scheme_request(request);
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().message.find("parse error"), std::string::npos)
      << parsed.error().message;
}

TEST(SchemeRequest, ReadsTheBodyByContentType) {
  auto request = valid_request();
  // Empty text is not valid JSON, yet an empty body under the JSON content type is accepted and
  // read as an empty object.
  request.body.clear();
  auto empty_json = parse_scheme_request(request);
  ASSERT_TRUE(empty_json.ok());
  EXPECT_EQ(std::get<nlohmann::json>(empty_json->body), nlohmann::json::object());

  // The media type is compared without regard to case, and a parameter after it does not stop the
  // body from being read as JSON.
  request.headers.insert_or_assign("Content-Type", "Application/JSON; charset=\"utf-8\"");
  request.body = bytes_of("[1]");
  auto with_parameters = parse_scheme_request(request);
  ASSERT_TRUE(with_parameters.ok()) << with_parameters.error().message;
  EXPECT_EQ(std::get<nlohmann::json>(with_parameters->body), nlohmann::json::array({1}));

  // Absent or not visible ASCII: the bytes are kept as they are.
  for (bool absent : {true, false}) {
    auto raw = valid_request();
    if (absent) {
      raw.headers.erase(std::string("Content-Type"));
    } else {
      raw.headers.insert_or_assign("Content-Type", "application/json\x01");
    }
    // These bytes are neither valid UTF-8 nor JSON and contain a zero, so a conversion to text or
    // a cut at the zero would show.
    raw.body = {0xFF, 0x00, '{'};
    auto parsed = parse_scheme_request(raw);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(std::get<Bytes>(parsed->body), raw.body);
  }
}

TEST(SchemeRequest, DecodesTheCommandAsLossyUtf8) {
  EXPECT_EQ(percent_decode_lossy("plugin%3A__CHANNEL__%7Cfetch"), "plugin:__CHANNEL__|fetch");
  EXPECT_EQ(percent_decode_lossy("%E2%82%AC"), "\xE2\x82\xAC");
  // The expected literal is split because "b" is a hex digit and would otherwise be read as part
  // of the \xBD escape.
  EXPECT_EQ(percent_decode_lossy("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated sequence becomes one replacement character; a byte that can start nothing, one
  // each.
  EXPECT_EQ(percent_decode_lossy("%E2%82x"), "\xEF\xBF\xBDx");
  // C0 cannot start a sequence and AF can only continue one, so each gets its own replacement
  // character.
  EXPECT_EQ(percent_decode_lossy("%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // After ED a second byte of A0 is not allowed, so no sequence forms and the three bytes are
  // replaced one by one.
  EXPECT_EQ(percent_decode_lossy("%ED%A0%80"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // Percent signs that do not start an escape stay.
  EXPECT_EQ(percent_decode_lossy("100%"), "100%");
  // "zz" is not hex and "%4" has one digit where two are needed, so both pass through unchanged.
  EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
}

TEST(SchemeRequest, ReadsUnsigned32BitDecimals) {
  EXPECT_EQ(parse_u32("0"), 0u);
  EXPECT_EQ(parse_u32("+7"), 7u);
  // 2^32 - 1 is the largest value. The next number, in the list below, has to be refused and not
  // wrap round to 0.
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // A plus sign needs digits after it, and a minus sign is refused even before zero, whose value
  // would fit. Blanks are not trimmed.
  for (const char* bad : {"", "+", "4294967296", "1 ", " 1", "0x1", "1.0", "-0"}) {
    EXPECT_FALSE(parse_u32(bad)) << bad;
  }
}

// The adjacent literals join into one JSON text. The error id sits at the upper limit of 32 bits,
// and the tests below derive their faulty messages from this one.
constexpr const char* kMessage =
    R"({"cmd":"plugin:window|set_title","callback":1,"error":4294967295,"payload":{"a":[1]},)"
    R"("options":{"headers":{"Shell-Channel-Id":"3"},"customProtocolIpcBlocked":true},)"
    R"("__SHELL_INVOKE_KEY__":"key"})";

TEST(MessageBody, ParsesTheTransportsMessage) {
  auto parsed = parse_message_body(kMessage, "https://velmora.dating/");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->command, "plugin:window|set_title");
  EXPECT_EQ(parsed->error, 4294967295u);
  EXPECT_EQ(std::get<nlohmann::json>(parsed->body), nlohmann::json::parse(R"({"a":[1]})"));
  // The message spells this header with capitals, so headers from a message are looked up without
  // regard to case as well.
  EXPECT_EQ(parsed->headers.at("shell-channel-id"), "3");
  EXPECT_EQ(parsed->invoke_key, "key");
  // The page URL comes from the second argument, as the message itself has no member for it.
  EXPECT_EQ(parsed->page_url, "https://velmora.dating/");

  // Options may be left out, which gives an empty header map. The payload may be null but has to
  // be present, as the next test shows.
  auto without_options = parse_message_body(
      R"({"cmd":"x","callback":1,"error":2,"payload":null,"__SHELL_INVOKE_KEY__":"k"})", "");
  ASSERT_TRUE(without_options.ok()) << without_options.error().message;
  EXPECT_TRUE(without_options->headers.empty());
}

TEST(MessageBody, RejectsIncompleteOrMistypedMessages) {
  const auto full = nlohmann::json::parse(kMessage);
  for (const char* member : {"cmd", "callback", "error", "payload", "__SHELL_INVOKE_KEY__"}) {
    auto message = full;
    message.erase(member);
    EXPECT_FALSE(parse_message_body(message.dump(), "").ok()) << member;
  }
  // Ids have to be JSON integers from 0 to 4294967295, so a negative number, a fraction and a
  // quoted "2" all fail. Options are optional, but when present they cannot be a string.
  const std::vector<std::pair<const char*, nlohmann::json>> mistyped = {
      {"cmd", 5},
      {"callback", -1},
      {"callback", 4294967296ll},
      {"error", "2"},
      {"error", 1.5},
      {"__SHELL_INVOKE_KEY__", nlohmann::json::array()},
      {"options", "headers"},
  };
  for (const auto& [member, value] : mistyped) {
    auto message = full;
    message[member] = value;
    EXPECT_FALSE(parse_message_body(message.dump(), "").ok()) << member << " = " << value;
  }
  auto header_number = full;
  // The same header is accepted as the string "3" in the full message, so only the type makes the
  // difference.
  header_number["options"]["headers"]["Shell-Channel-Id"] = 3;
  EXPECT_FALSE(parse_message_body(header_number.dump(), "").ok());

  // This is valid JSON but not an object, whereas the next text already fails in the JSON parser
  // and carries its message.
  EXPECT_FALSE(parse_message_body("[]", "").ok());
  auto broken = parse_message_body("{\"cmd\":", "");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message.find("parse error"), std::string::npos);
}

}  // namespace
}  // namespace velmora::bridge
