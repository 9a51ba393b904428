// Runs a fuzz target without libFuzzer, as the test suite does with every build: each input of
// the seed corpus once, then a number of inputs made from them by random mutations (bit flips,
// bytes of the protocol's alphabet put in or taken out, pieces repeated, inputs spliced). The
// same seed gives the same inputs. A sanitizer report ends the run with the input that caused it
// printed in hex, so that it can be put into the corpus.
//
//   fuzz_reply [--runs N] [--seed S] [--max-len L] CORPUS_DIR_OR_FILE...
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
// Present when the run is built with a sanitizer.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

using Input = std::vector<std::uint8_t>;

const Input *current = nullptr;

void PrintCurrent() {
  if (current == nullptr) return;
  std::fprintf(stderr, "fuzz input that failed (%zu bytes):\n", current->size());
  for (std::uint8_t byte : *current) std::fprintf(stderr, "%02x", byte);
  std::fprintf(stderr, "\n");
}

// An input that aborts the run (a broken promise) is shown as one that trips a sanitizer is.
void OnAbort(int) {
  PrintCurrent();
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

void Run(const Input &input) {
  current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  current = nullptr;
}

void Load(const std::filesystem::path &path, std::vector<Input> &corpus) {
  if (std::filesystem::is_directory(path)) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());  // the same order on every machine
    for (const auto &file : files) Load(file, corpus);
    return;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(2);
  }
  corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Bytes a mutation puts in: the frame characters, hex digits, and the edges of a byte.
const std::uint8_t kAlphabet[] = {0x02, 0x03, 0x04, 0x06, 0x15, '0', '1', '9',  'A',  'F',  'a',
                                  'f',  'r',  'w',  'o',  'n',  'M', ',', '=',  ':',  '"',  '{',
                                  '}',  '[',  ']',  '\n', '#',  ' ', '-', 0x00, 0x7F, 0x80, 0xFF};

class Mutator {
 public:
  Mutator(unsigned seed, std::size_t maxLength) : random_(seed), maxLength_(maxLength) {}

  Input Make(const std::vector<Input> &corpus) {
    Input input = corpus[Below(corpus.size())];
    const int steps = 1 + static_cast<int>(Below(8));
    for (int i = 0; i < steps; ++i) Step(input, corpus);
    if (input.size() > maxLength_) input.resize(maxLength_);
    return input;
  }

 private:
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : random_() % n; }
  std::uint8_t Byte() {
    return Below(2) == 0 ? kAlphabet[Below(sizeof kAlphabet)]
                         : static_cast<std::uint8_t>(random_());
  }

  void Step(Input &input, const std::vector<Input> &corpus) {
    const std::size_t at = Below(input.size() + 1);
    switch (Below(7)) {
      case 0:  // flip a bit
        if (!input.empty()) input[Below(input.size())] ^= static_cast<std::uint8_t>(1u << Below(8));
        break;
      case 1:  // change a byte
        if (!input.empty()) input[Below(input.size())] = Byte();
        break;
      case 2:  // put bytes in
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), 1 + Below(4), Byte());
        break;
      case 3:  // take bytes out
        if (at < input.size())
          input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                      input.begin() +
                          static_cast<std::ptrdiff_t>(std::min(input.size(), at + 1 + Below(8))));
        break;
      case 4:  // repeat a piece
        if (at < input.size()) {
          const Input piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(input.size(), at + 1 + Below(16))));
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(Below(input.size() + 1)),
                       piece.begin(), piece.end());
        }
        break;
      case 5:  // cut short
        input.resize(at);
        break;
      default: {  // splice with another input
        const Input &other = corpus[Below(corpus.size())];
        const std::size_t from = Below(other.size() + 1);
        input.resize(at);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
      }
    }
  }

  std::mt19937 random_;
  std::size_t maxLength_;
};

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  long runs = 2000;
  unsigned seed = 1;
  std::size_t maxLength = 4096;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--runs" || arg == "--seed" || arg == "--max-len") && i + 1 < argc) {
      const long value = std::strtol(argv[++i], nullptr, 10);
      if (arg == "--runs")
        runs = value;
      else if (arg == "--seed")
        seed = static_cast<unsigned>(value);
      else
        maxLength = static_cast<std::size_t>(std::max(value, 1L));
    } else {
      Load(arg, corpus);
    }
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(PrintCurrent);
  std::signal(SIGABRT, OnAbort);
  if (corpus.empty()) corpus.emplace_back();
  for (const Input &input : corpus) Run(input);
  Mutator mutator(seed, maxLength);
  for (long i = 0; i < runs; ++i) Run(mutator.Make(corpus));
  std::printf("%zu corpus inputs and %ld generated inputs, no finding\n", corpus.size(), runs);
  return 0;
}
