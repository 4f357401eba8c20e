// orvex text: the normalized key of texts, the letter-pair similarity and the correlation score
// of two texts.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "orvex_tool.h"
#include "support/xrt_string.h"
#include "text/vrel_textcorr.h"
#include "text/xrt_string_similarity.h"
#include "text/xrt_textcorr_normalize.h"

namespace orvex::tool {

namespace {

// Decimal or 0x-hexadecimal 32-bit value; false when the text is neither.
bool parse_flags(const std::string& text, uint32_t* out_value) {
  // The sum is kept in 64 bits so that a value too large for 32 bits shows up before it wraps. For
  // "0x1DF" it runs 1, 29, 479.
  uint64_t value = 0;
  size_t i = 0;
  unsigned base = 10;
  // The prefix counts only when a digit may follow it. A bare "0x" has size 2, stays in base 10
  // and fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  // Only the empty text ends here, since the prefix branch needs more than two characters.
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * base + digit;
    // Checking after each digit keeps the next multiplication far from the 64-bit limit, however
    // long the text is. 4294967295 passes, 4294967296 does not. The caller's value is written only
    // after the last digit, so a failure leaves it as it was.
    if (value > 0xFFFFFFFFu) return false;
  }
  *out_value = static_cast<uint32_t>(value);
  return true;
}

// "0" or "1".
bool parse_mode(const std::string& text, uint32_t* out_mode) {
  if (text != "0" && text != "1") return false;
  *out_mode = text == "1" ? 1u : 0u;
  return true;
}

// One set of options serves the three subcommands: normalize reads flags and texts, the other two
// read mode, a and b. Flags and mode stay text until the command runs, so a bad value ends in
// report_usage with the message given there.
struct TextOptions {
  std::string flags = "0x1DF";
  std::string mode = "0";
  std::vector<std::string> texts;
  std::string a;
  std::string b;
};

int run_normalize(const CLI::App& command, const TextOptions& options) {
  uint32_t flags = 0;
  if (!parse_flags(options.flags, &flags)) {
    return report_usage(command, "--flags takes a decimal or 0x-hexadecimal 32-bit value");
  }
  // The keys are gathered here and printed after the loop, so a failure on the third text prints
  // nothing of the first two.
  std::string output;
  for (const std::string& text : options.texts) {
    char* key = nullptr;
    const Status status = xrt_textcorr_normalize(text.c_str(), flags, &key);
    if (!status.ok()) return report_failure("normalize", status.code());
    output += key;
    output += '\n';
    // The key is handed back to the string library only after its characters have been copied into
    // output.
    xrt_string_free(key);
  }
  std::cout << output;
  return kExitOk;
}

int run_similarity(const CLI::App& command, const TextOptions& options) {
  uint32_t mode = 0;
  if (!parse_mode(options.mode, &mode)) return report_usage(command, "--mode takes 0 or 1");
  std::cout << xrt_string_similarity(options.a.c_str(), options.b.c_str(), mode, nullptr, nullptr)
            << '\n';
  return kExitOk;
}

int run_score(const CLI::App& command, const TextOptions& options) {
  uint32_t mode = 0;
  if (!parse_mode(options.mode, &mode)) return report_usage(command, "--mode takes 0 or 1");
  TextCorr* textcorr = nullptr;
  Status status = vrel_textcorr_create(&textcorr);
  if (!status.ok()) return report_failure("score", status.code());
  uint32_t score = 0;
  status = vrel_textcorr_score(textcorr, options.a.c_str(), options.b.c_str(), mode, &score);
  // Destroyed before the score's status is looked at, so the failure path and the normal one both
  // release it. The status of the destroy itself is dropped and does not change the exit code.
  vrel_textcorr_destroy(textcorr).ignore();
  if (!status.ok()) return report_failure("score", status.code());
  std::cout << score << '\n';
  return kExitOk;
}

}  // namespace

// The callbacks keep exit_status and write through it during parsing, so what it points to must
// outlive the parse.
void add_text_commands(CLI::App& app, int* exit_status) {
  // The options live as long as the program: the subcommands run from inside parse.
  static TextOptions options;
  CLI::App* text = app.add_subcommand("text", "Text normalization and correlation");
  text->require_subcommand(1);

  CLI::App* normalize = text->add_subcommand("normalize", "Print the comparison key of each TEXT");
  normalize->add_option("--flags", options.flags, "Step flags, decimal or 0x-hex (default 0x1DF)");
  normalize->add_option("TEXT", options.texts, "Texts to normalize")->required();
  normalize->callback(
      [normalize, exit_status] { *exit_status = run_normalize(*normalize, options); });

  CLI::App* similarity =
      text->add_subcommand("similarity", "Print the letter-pair similarity of A and B (0 to 100)");
  // similarity and score bind the same mode, a and b. They cannot mix, because text takes exactly
  // one subcommand.
  similarity->add_option("--mode", options.mode, "0 whole text (default), 1 per word");
  similarity->add_option("A", options.a)->required();
  similarity->add_option("B", options.b)->required();
  similarity->callback(
      [similarity, exit_status] { *exit_status = run_similarity(*similarity, options); });

  CLI::App* score = text->add_subcommand(
      "score", "Print the correlation score of A and B (raw, then on the keys when 1 to 99)");
  score->add_option("--mode", options.mode, "0 whole text (default), 1 per word");
  score->add_option("A", options.a)->required();
  score->add_option("B", options.b)->required();
  score->callback([score, exit_status] { *exit_status = run_score(*score, options); });
}

}  // namespace orvex::tool
