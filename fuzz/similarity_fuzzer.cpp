// Fuzz target of the letter-pair similarity. Input: two texts separated by the first zero byte
// (or the two halves of an input without one), compared in both modes. Aborts when a score or
// ratio is above 100, when swapping the texts changes the score or does not swap the ratios,
// when a text compared with itself scores neither 0 nor 100, and on a leaked block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quor_manager_testing.h"
#include "text/xrt_string_similarity.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void compare(const std::string& a, const std::string& b, uint32_t mode) {
  uint32_t a_ratio = 0;
  uint32_t b_ratio = 0;
  const uint32_t score =
      orvex::xrt_string_similarity(a.c_str(), b.c_str(), mode, &a_ratio, &b_ratio);
  check(score <= 100 && a_ratio <= 100 && b_ratio <= 100);
  uint32_t swapped_a = 0;
  uint32_t swapped_b = 0;
  check(orvex::xrt_string_similarity(b.c_str(), a.c_str(), mode, &swapped_a, &swapped_b) == score);
  check(swapped_a == b_ratio && swapped_b == a_ratio);
  // The score lies between the two ratios.
  check(score >= (a_ratio < b_ratio ? a_ratio : b_ratio));
  check(score <= (a_ratio > b_ratio ? a_ratio : b_ratio));
  const uint32_t self = orvex::xrt_string_similarity(a.c_str(), a.c_str(), mode, nullptr, nullptr);
  check(self == 0 || self == 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const void* zero = std::memchr(data, 0, size);
  size_t split =
      zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size / 2;
  const std::string a(bytes, split);
  const size_t rest = zero != nullptr ? split + 1 : split;
  std::string b(bytes + rest, size - rest);
  b = b.substr(0, std::strlen(b.c_str()));  // the second text ends at its own zero byte

  const uint64_t live = quor_manager_testing_live_blocks();
  compare(a, b, 0);
  compare(a, b, 1);
  check(quor_manager_testing_live_blocks() == live);
  return 0;
}
