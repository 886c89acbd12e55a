// Micro-benchmarks of the pure hot paths: what every invoke and every request of the internal
// origin runs through before the engine sees an answer.

#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <glib/gstdio.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/gobject_ptr.h"
#include "bridge/access.h"
#include "bridge/channel.h"
#include "bridge/request.h"
#include "origin/asset_table.h"
#include "origin/resolve.h"
#include "origin/sniff.h"
#include "shell/data/cookie_file.h"
#include "shell/data/site_databases.h"
#include "shell/data/storage.h"

namespace {

using namespace velmora;

constexpr const char* kPageUrl = "http://127.0.0.1:38617";
constexpr const char* kCommand = "plugin:window|set_title";

// A JSON payload whose text is `size` bytes long, as the page's serialiser writes it.
std::string json_payload(size_t size) {
  std::string text = R"({"title":")";
  text.append(size > 12 ? size - 12 : 0, 'x');
  text += "\"}";
  return text;
}

// The scheme request the page's transport sends for one invoke, with the headers the engine adds.
bridge::SchemeRequest scheme_request(size_t payload_size) {
  std::string body = json_payload(payload_size);
  return bridge::SchemeRequest{
      .path = "/plugin%3Awindow%7Cset_title",
      .headers = {{"Accept", "*/*"},
                  {"Content-Type", "application/json"},
                  {"Origin", kPageUrl},
                  {"Referer", std::string(kPageUrl) + "/"},
                  {"Shell-Callback", "3141592653"},
                  {"Shell-Error", "2718281828"},
                  {"Shell-Invoke-Key", "rQ7ZMz.k0ab*Jv3e9Xo!"},
                  {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}},
      .body = bridge::Bytes(body.begin(), body.end()),
  };
}

void BM_ParseSchemeRequest(benchmark::State& state) {
  const auto request = scheme_request(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = bridge::parse_scheme_request(request);
    if (!parsed) state.SkipWithError("the request did not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ParseSchemeRequest)->Arg(16)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20);

void BM_ParseMessageBody(benchmark::State& state) {
  const std::string text = R"({"cmd":"plugin:window|set_title","callback":3141592653,)"
                           R"("error":2718281828,"payload":{"title":"x"},)"
                           R"("options":{"customProtocolIpcBlocked":true},)"
                           R"("__SHELL_INVOKE_KEY__":"rQ7ZMz.k0ab*Jv3e9Xo!"})";
  for (auto _ : state) {
    auto parsed = bridge::parse_message_body(text, std::string(kPageUrl) + "/");
    if (!parsed) state.SkipWithError("the message did not parse");
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseMessageBody);

void BM_ParseCommandKey(benchmark::State& state, std::string key) {
  for (auto _ : state) benchmark::DoNotOptimize(bridge::parse_command_key(key));
}
BENCHMARK_CAPTURE(BM_ParseCommandKey, plugin, std::string(kCommand));
BENCHMARK_CAPTURE(BM_ParseCommandKey, application, std::string("an_application_command"));

void BM_Resolve(benchmark::State& state) {
  const bridge::AccessAuthority authority(bridge::compiled_access_table());
  const auto origin = bridge::OriginClass::remote(std::string(kPageUrl) + "/");
  for (auto _ : state)
    benchmark::DoNotOptimize(authority.resolve(kCommand, "main", "main", origin));
}
BENCHMARK(BM_Resolve);

void BM_ClassifyOrigin(benchmark::State& state, std::string url) {
  const bridge::SchemeRegistry registry;
  for (auto _ : state) benchmark::DoNotOptimize(bridge::classify_origin(url, registry));
}
BENCHMARK_CAPTURE(BM_ClassifyOrigin, remote, std::string(kPageUrl) + "/profile?id=7");
BENCHMARK_CAPTURE(BM_ClassifyOrigin, local, std::string("internal://localhost/index.html"));

// Parse, then the gate with everything it looks at: what the main thread does per invoke.
void BM_SchemeInvokeToRefusal(benchmark::State& state) {
  const bridge::AccessAuthority authority(bridge::compiled_access_table());
  const bridge::SchemeRegistry registry;
  const std::string window = "main";
  const std::string webview = "main";
  const auto request = scheme_request(16);
  for (auto _ : state) {
    auto parsed = bridge::parse_scheme_request(request);
    if (!parsed) state.SkipWithError("the request did not parse");
    auto response = bridge::run_gate(authority, registry, *parsed, window, webview);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_SchemeInvokeToRefusal);

std::vector<unsigned char> brotli_compress(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Markup that compresses about as well as a real page: repeated structure, varying words.
std::string page_text(size_t size) {
  static const char* const kWords[] = {"match",  "profile", "message", "photo", "nearby",
                                       "online", "coffee",  "evening", "music", "travel"};
  std::mt19937 random(7);
  std::string text = "<!doctype html><html><head><title>Page</title></head><body>";
  while (text.size() < size) {
    text += "<p class=\"card\">";
    for (int i = 0; i < 12; ++i) {
      text += kWords[random() % 10];
      text += ' ';
    }
    text += "</p>\n";
  }
  text.resize(size);
  return text;
}

void BM_BrotliDecompress(benchmark::State& state) {
  const auto compressed = brotli_compress(page_text(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto bytes = origin::brotli_decompress(compressed);
    if (!bytes) state.SkipWithError("the stream did not decompress");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BrotliDecompress)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

// The whole answer to a GET of the internal origin's root from the compiled-in table.
void BM_AnswerEmbeddedPage(benchmark::State& state) {
  const auto assets = origin::AssetTable::embedded();
  auto request = origin::make_request("internal://localhost/", "GET");
  if (!request) {
    state.SkipWithError("the request was refused");
    return;
  }
  for (auto _ : state) {
    auto response = origin::answer(assets, *request, kPageUrl);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_AnswerEmbeddedPage);

// Resolution of a larger asset: lookup, decompression and media type together.
void BM_ResolveAsset(benchmark::State& state) {
  const auto compressed = brotli_compress(page_text(static_cast<size_t>(state.range(0))));
  const origin::AssetTable assets({{"/index.html", compressed}});
  for (auto _ : state) {
    auto asset = origin::resolve_asset(assets, "/index.html");
    if (!asset) state.SkipWithError("the asset was not found");
    benchmark::DoNotOptimize(asset);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ResolveAsset)->Arg(1 << 10)->Arg(64 << 10);

void BM_ExtractPath(benchmark::State& state) {
  const std::string uri = "internal://localhost/assets/index-4f2a.js?v=3#top";
  for (auto _ : state) benchmark::DoNotOptimize(origin::extract_path(uri));
}
BENCHMARK(BM_ExtractPath);

void BM_Sniff(benchmark::State& state, std::string bytes) {
  for (auto _ : state) benchmark::DoNotOptimize(origin::sniff(bytes));
}
BENCHMARK_CAPTURE(BM_Sniff, png, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
BENCHMARK_CAPTURE(BM_Sniff, html, std::string("  \n<!DOCTYPE html><html><head><title>x</title>"));
// Text that announces nothing: every signature is tried.
BENCHMARK_CAPTURE(BM_Sniff, plain_text, page_text(4096).substr(60));

void BM_MediaType(benchmark::State& state) {
  const std::string bytes = page_text(4096);
  for (auto _ : state) benchmark::DoNotOptimize(origin::media_type(bytes, "/index.html"));
}
BENCHMARK(BM_MediaType);

// The cookie file's check at start-up, before the engine gets the file: read once and, intact as
// it almost always is, handed over untouched.
void BM_PrepareIntactCookieFile(benchmark::State& state) {
  GCharPtr directory(g_dir_make_tmp("velmora-bench-XXXXXX", nullptr));
  std::string cookies = std::string(directory.get()) + "/" + shell::kCookieFile;
  std::string content = "# Netscape HTTP Cookie File\n";
  for (int64_t i = 0; i < state.range(0); ++i) {
    content += "#HttpOnly_.velmora.dating\tTRUE\t/\tTRUE\t4102444800\tc" + std::to_string(i) +
               "\t" + std::string(40, 'v') + "\tLax\n";
  }
  g_file_set_contents(cookies.c_str(), content.data(), gssize(content.size()), nullptr);
  for (auto _ : state) {
    auto prepared = shell::prepare_cookie_file(directory.get());
    if (!prepared || *prepared) state.SkipWithError("the intact file was not taken as intact");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(content.size()));
  g_unlink(cookies.c_str());
  g_rmdir(directory.get());
}
BENCHMARK(BM_PrepareIntactCookieFile)->Arg(1000);

// A database of three 4 KiB pages whose first page is an empty table, as SQLite writes one.
std::string database_file() {
  std::string page(3 * 4096, '\0');
  const unsigned char header[] = {0x10, 0x00, 2, 2, 0, 64, 32, 32, 0, 0, 0, 7, 0, 0, 0, 3};
  page.replace(0, 16, std::string("SQLite format 3\0", 16));
  page.replace(16, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
  page[47] = 4;                                       // schema format
  page[59] = 1;                                       // UTF-8
  page.replace(92, 4, std::string("\0\0\0\x07", 4));  // the change the page count is valid for
  page[100] = 0x0d;                                   // a leaf table page
  page[105] = 0x10;                                   // cell content from the page's end
  return page;
}

// The site databases' check at start-up on a data directory of `range(0)` origins, each with its
// local storage and one IndexedDB database (each with the log and index the engine leaves), the
// service-worker registrations, HSTS, and the caches it does not walk: all intact, nothing moved.
void BM_PrepareIntactSiteDatabases(benchmark::State& state) {
  GCharPtr directory(g_dir_make_tmp("velmora-bench-XXXXXX", nullptr));
  const std::string root = directory.get();
  const std::string database = database_file();
  const std::string log(8272, 'w');
  auto put = [](const std::string& path, const std::string& content) {
    g_file_set_contents(path.c_str(), content.data(), gssize(content.size()), nullptr);
  };
  auto store = [&](const std::string& path) {
    put(path, database);
    put(path + "-wal", log);
    put(path + "-shm", std::string(32768, 's'));
  };
  g_mkdir_with_parents((root + "/localstorage").c_str(), 0700);
  g_mkdir_with_parents((root + "/serviceworkers/Scripts/V1").c_str(), 0700);
  for (int64_t i = 0; i < state.range(0); ++i) {
    std::string origin = "https_site" + std::to_string(i) + ".example_0";
    store(root + "/localstorage/" + origin + ".localstorage");
    std::string indexed =
        root + "/databases/indexeddb/v1/" + origin + "/" + std::string(64, char('A' + i % 26));
    g_mkdir_with_parents(indexed.c_str(), 0700);
    store(indexed + "/IndexedDB.sqlite3");
    std::string partition =
        root + "/storage/salt" + std::to_string(i) + "/salt" + std::to_string(i);
    g_mkdir_with_parents(partition.c_str(), 0700);
    put(partition + "/origin", "origin");
    std::string cache = root + "/CacheStorage/" + std::to_string(i) + "/Version 16/Records";
    g_mkdir_with_parents(cache.c_str(), 0700);
    for (int record = 0; record < 10; ++record) put(cache + "/" + std::to_string(record), "r");
    put(root + "/serviceworkers/Scripts/V1/" + std::to_string(i), "script");
  }
  store(root + "/serviceworkers/ServiceWorkerRegistrations-8.sqlite3");
  store(root + "/hsts-storage.sqlite");
  if (shell::find_site_databases(root).size() != size_t(2 * state.range(0) + 2)) {
    state.SkipWithError("the data directory was not laid out as the engine lays it out");
  }
  for (auto _ : state) {
    if (!shell::prepare_site_databases(root).empty()) {
      state.SkipWithError("an intact database was taken for damaged");
    }
  }
  state.counters["databases"] = double(2 * state.range(0) + 2);
  std::string command = "rm -rf '" + root + "'";
  if (std::system(command.c_str()) != 0) state.SkipWithError("the directory was not removed");
}
BENCHMARK(BM_PrepareIntactSiteDatabases)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
