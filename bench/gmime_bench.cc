// For comparison: GMime 3 parses each message of the corpus and decodes its
// text parts (transfer encoding undone, converted to UTF-8), as a mail reader
// would before showing them.
//
//   quillet_gmime_bench [CORPUS_DIR] [SECONDS]
//
// Prints the rate for each message and for the whole corpus, in the units of
// the other benchmarks.
#include <gmime/gmime.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

void Visit(GMimeObject*, GMimeObject* part, gpointer data) {
  if (!GMIME_IS_TEXT_PART(part)) return;
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  if (text != nullptr) *static_cast<size_t*>(data) += std::strlen(text);
  g_free(text);
}

size_t ParseAndDecode(const std::string& message) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
  size_t decoded = 0;
  if (parsed != nullptr) {
    g_mime_message_foreach(parsed, Visit, &decoded);
    g_object_unref(parsed);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  return decoded;
}

// Runs `work` for at least `seconds`; bytes per second.
template <typename Work>
double Rate(size_t bytes, double seconds, Work work) {
  using Clock = std::chrono::steady_clock;
  long iterations = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 16; ++i) work();
    iterations += 16;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return static_cast<double>(bytes) * static_cast<double>(iterations) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : QUILLET_BENCH_CORPUS;
  double seconds = argc > 2 ? std::atof(argv[2]) : 0.5;
  std::map<std::string, std::string> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".eml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    corpus[entry.path().stem().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "quillet_gmime_bench: no messages in %s\n", dir.c_str());
    return 2;
  }
  g_mime_init();
  size_t total = 0;
  for (const auto& [kind, message] : corpus) {
    total += message.size();
    double rate = Rate(message.size(), seconds, [&] { ParseAndDecode(message); });
    std::printf("gmime/%-30s %10.1f MB/s\n", kind.c_str(), rate / 1e6);
  }
  double rate = Rate(total, seconds, [&] {
    for (const auto& [kind, message] : corpus) ParseAndDecode(message);
  });
  std::printf("gmime/%-30s %10.1f MB/s\n", "corpus", rate / 1e6);
  g_mime_shutdown();
  return 0;
}
