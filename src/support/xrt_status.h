// Status values of the support runtime and the library.
//
// A status is a 32-bit code: 0 success, bit 31 failure, bit 28 set in every non-zero code,
// bits 16 to 23 the package number, bits 0 to 15 the code. Status is [[nodiscard]] so that an
// ignored failure is a compiler warning; it converts from and compares with plain codes.
#pragma once

#include <cstdint>

namespace orvex {

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  // Implicit on purpose: functions return plain codes ("return kStringInvalidArg;").
  constexpr Status(uint32_t code) : code_(code) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] constexpr uint32_t code() const { return code_; }
  [[nodiscard]] constexpr bool ok() const { return code_ == 0; }
  [[nodiscard]] constexpr bool failed() const { return (code_ & 0x80000000u) != 0; }
  [[nodiscard]] constexpr uint32_t package() const { return (code_ >> 16) & 0xFFu; }
  [[nodiscard]] constexpr uint32_t low() const { return code_ & 0xFFFFu; }

  // Named outcomes, by their code within any package: callers test these, never raw low bits.
  // Not found (code 3) is the one outcome callers test by its low bits alone, failure or not.
  [[nodiscard]] constexpr bool is_not_found() const { return code_ != 0 && low() == kCodeNotFound; }
  [[nodiscard]] constexpr bool is_out_of_memory() const {
    return failed() && low() == kCodeOutOfMemory;
  }
  [[nodiscard]] constexpr bool is_timed_out() const { return code_ != 0 && low() == kCodeTimedOut; }
  [[nodiscard]] constexpr bool is_aborted() const { return code_ != 0 && low() == kCodeAborted; }
  // The end of an input stream's data, an outcome of every stream package.
  [[nodiscard]] constexpr bool is_end_of_data() const {
    return code_ != 0 && low() == kCodeEndOfData;
  }
  // Exactly this code.
  [[nodiscard]] constexpr bool is(uint32_t code) const { return code_ == code; }

  // Codes within a package (the low 16 bits) shared by every package of the library.
  static constexpr uint32_t kCodeOutOfMemory = 0x2u;
  static constexpr uint32_t kCodeNotFound = 0x3u;
  static constexpr uint32_t kCodeTimedOut = 0x84u;
  static constexpr uint32_t kCodeAborted = 0x1A0u;
  static constexpr uint32_t kCodeEndOfData = 0x49u;

  friend constexpr bool operator==(Status a, Status b) { return a.code_ == b.code_; }
  friend constexpr bool operator==(Status a, uint32_t b) { return a.code_ == b; }

  // Explicitly drops a status whose failure the caller has no use for.
  constexpr void ignore() const {}

 private:
  uint32_t code_ = 0;
};

inline constexpr Status kOk{};

// Builds a failure code of a package: 0x90000000 | package << 16 | code.
constexpr uint32_t make_failure(uint32_t package, uint32_t code) {
  return 0x90000000u | (package << 16) | (code & 0xFFFFu);
}
// Builds a non-failure outcome code of a package: 0x10000000 | package << 16 | code.
constexpr uint32_t make_outcome(uint32_t package, uint32_t code) {
  return 0x10000000u | (package << 16) | (code & 0xFFFFu);
}

}  // namespace orvex
