// The analysis and composition of each kind of message of the corpus, and the
// pieces they are made of, each beside a memcpy of the same bytes in the same
// run: the ceiling no reader of those bytes can pass.
//
//   quillet_bench [CORPUS_DIR] [benchmark options]
//
// CORPUS_DIR holds the messages (bench/corpus.py kinds); by default the one
// the build made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/charset.h"
#include "analysis/header_parser.h"
#include "analysis/html_text.h"
#include "analysis/mime_walker.h"
#include "compose/compose_forward.h"
#include "model/message_record.h"
#include "model/settings.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string>& Corpus() {
  static std::map<std::string, std::string> corpus;
  return corpus;
}

void LoadCorpus(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".eml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    Corpus()[entry.path().stem().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
}

std::unique_ptr<Settings> Defaults() {
  auto s = std::make_unique<Settings>();
  ApplyDefaults(*s, ScreenSize{});
  ApplyFixUps(*s, ScreenSize{});
  return s;
}

// The plainest forward-as-is account.
Account PlainAccount() {
  Account a = Defaults()->accounts[0];
  SetText(a.mail_address, "me@home.example");
  SetText(a.forward_to, "phone@mobile.example");
  a.no_filter_smtp_errors = 1;
  return a;
}

// A mobile account with most of its options on.
Account MobileAccount() {
  Account a = PlainAccount();
  a.mobile_enabled = 1;
  a.wrap_enabled = 1;
  a.wrap_bytes = 40;
  a.citation_filter = 1;
  a.add_subject_to_body = 1;
  a.add_sender_to_body = 1;
  a.shorten_subject = 1;
  a.remove_spaces = 1;
  a.remove_blank_lines = 1;
  a.divide_enabled = 1;
  a.divide_bytes = 2000;
  a.divide_max_pieces = 10;
  return a;
}

// The body of the first part whose header contains `marker` (the whole
// body of a single-part message when `marker` is empty), as sent.
std::string PartBody(const std::string& message, const std::string& marker) {
  size_t at = marker.empty() ? 0 : message.find(marker);
  size_t start = message.find("\r\n\r\n", at == std::string::npos ? 0 : at);
  if (start == std::string::npos) return std::string();
  start += 4;
  size_t end = message.find("\r\n--", start);
  return message.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Runs `work` on `bytes`, counting them as processed.
template <typename Work>
void Measure(benchmark::State& state, const std::string& bytes, Work work) {
  for (auto _ : state) work(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Memcpy(benchmark::State& state, const std::string& bytes) {
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Each piece of work is registered with a memcpy of the same bytes beside it.
template <typename Work>
void Register(const std::string& name, std::string bytes, Work work) {
  if (bytes.empty()) return;
  auto shared = std::make_shared<std::string>(std::move(bytes));
  benchmark::RegisterBenchmark(
      name.c_str(), [shared, work](benchmark::State& state) { Measure(state, *shared, work); });
  benchmark::RegisterBenchmark(("memcpy/" + name).c_str(),
                               [shared](benchmark::State& state) { Memcpy(state, *shared); });
}

// Analysis and composition as the forwarding pass runs them for one message.
size_t Forward(const std::string& message, const Account& account) {
  // The pass hands the received text over without a copy.
  MessageRecord r;
  r.text = message;
  r.fileSize = static_cast<int32_t>(message.size());
  r.capacity = static_cast<uint32_t>(MessageBufferCapacity(message.size()));
  ParseMessageHeaders(r);
  Account a = account;
  AnalysisContext context;
  if (!AnalyseMessage(r, a, context)) return 0;
  std::vector<std::string> pieces = ComposeForward(r, a);
  size_t size = 0;
  for (const std::string& p : pieces) size += p.size();
  benchmark::DoNotOptimize(size);
  return size;
}

void RegisterAll() {
  static const Account plain = PlainAccount();
  static const Account mobile = MobileAccount();
  std::string whole;
  for (const auto& [kind, message] : Corpus()) {
    whole += message;
    Register("header-parser/" + kind, message, [](const std::string& m) {
      MessageRecord r;
      r.text = m;
      r.fileSize = static_cast<int32_t>(m.size());
      ParseMessageHeaders(r);
      benchmark::DoNotOptimize(r.subject.data());
    });
    Register("analysis/" + kind, message, [](const std::string& m) {
      MessageRecord r;
      r.text = m;
      r.fileSize = static_cast<int32_t>(m.size());
      ParseMessageHeaders(r);
      AnalysisContext context;
      bool forwarded = AnalyseMessage(r, plain, context);
      benchmark::DoNotOptimize(forwarded);
    });
    // Composition alone: the message is analysed once; the forward-as-is
    // analysis leaves the record as composition finds it every time.
    auto analysed = std::make_shared<MessageRecord>();
    analysed->Load(message);
    ParseMessageHeaders(*analysed);
    AnalysisContext context;
    if (AnalyseMessage(*analysed, plain, context)) {
      Register("composition/" + kind, message, [analysed](const std::string&) {
        Account a = plain;
        std::vector<std::string> pieces = ComposeForward(*analysed, a);
        benchmark::DoNotOptimize(pieces.data());
      });
    }
    Register("forward/" + kind, message, [](const std::string& m) { Forward(m, plain); });
    Register("forward-mobile/" + kind, message, [](const std::string& m) { Forward(m, mobile); });
  }
  // The whole corpus, as one figure for each form.
  Register("forward/corpus", whole, [](const std::string&) {
    for (const auto& [kind, message] : Corpus()) Forward(message, plain);
  });
  Register("forward-mobile/corpus", whole, [](const std::string&) {
    for (const auto& [kind, message] : Corpus()) Forward(message, mobile);
  });

  const std::string& jis = Corpus()["iso2022jp"];
  const std::string& sjis = Corpus()["shift_jis"];
  const std::string& qp = Corpus()["qp_latin1"];
  std::string headers;
  for (const auto& [kind, message] : Corpus()) {
    for (const char* name : {"\r\nSubject:", "\r\nFrom:"}) {
      size_t at = message.find(name);
      if (at != std::string::npos)
        headers += message.substr(at + 2, message.find("\r\n", at + 2) - at);
    }
  }
  Register("encoded-words/headers", headers, [](const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      std::string out;
      DecodeHeaderText(std::string_view(text).substr(at, end - at), out, true);
      benchmark::DoNotOptimize(out.data());
      at = end + 2;
    }
  });
  Register("jis-to-sjis/iso2022jp", PartBody(jis, ""), [](const std::string& text) {
    std::string out = JisToSjis(text);
    benchmark::DoNotOptimize(out.data());
  });
  Register("sjis-to-jis/shift_jis", PartBody(sjis, ""), [](const std::string& text) {
    std::string out = SjisToJis(text, text.size() * 4 + 16);
    benchmark::DoNotOptimize(out.data());
  });
  Register("quoted-printable/qp_latin1", PartBody(qp, ""), [](const std::string& text) {
    std::string out = DecodeQuotedPrintable(text);
    benchmark::DoNotOptimize(out.data());
  });
  Register("base64/mixed_attachment",
           PartBody(Corpus()["mixed_attachment"], "Content-Transfer-Encoding: base64"),
           [](const std::string& text) {
             std::string out = DecodeBase64Text(text);
             benchmark::DoNotOptimize(out.data());
           });
  Register("html-to-text/html_newsletter", PartBody(Corpus()["html_newsletter"], ""),
           [](const std::string& text) {
             std::string out;
             uint32_t charset = HtmlToText(text, kCharsetAscii, out);
             benchmark::DoNotOptimize(charset);
           });
  Register("wrap/qp_latin1", DecodeQuotedPrintable(PartBody(qp, "")), [](const std::string& text) {
    std::string out;
    uint32_t charset = WrapLines(text, text.size() * 2 + 64, kCharsetLatin, mobile, out);
    benchmark::DoNotOptimize(charset);
  });
}

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  std::string dir = QUILLET_BENCH_CORPUS;
  if (argc > 1 && argv[1][0] != '-') {
    dir = argv[1];
    --argc;
    ++argv;
  }
  quillet::LoadCorpus(dir);
  if (quillet::Corpus().empty()) {
    std::fprintf(stderr, "quillet_bench: no messages in %s\n", dir.c_str());
    return 2;
  }
  quillet::RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
