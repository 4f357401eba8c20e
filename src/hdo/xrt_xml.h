// The XML reader of the support library (status package 0x0C): a small event-driven reader of
// plain element-and-attribute XML (no DTD, no CDATA, no namespaces, no processing instructions
// other than an XML declaration). It never copies the document: tokens are ranges of the input
// buffer, events pass ranges, and end tags are matched against their start tags by a hash.
//
// Nesting depth is limited only by memory: elements are read with an explicit stack of name
// hashes, not by recursion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/xrt_status.h"
#include "support/xrt_stream.h"

namespace orvex {

inline constexpr uint32_t kXmlPackageId = 0x0Cu;

// Start and stop of the XML package, reference counted with the packages it builds on. Each start
// returns 0 or kPackageStartFailed; each stop 0, kPackageNotStarted or the status of its failing
// stop routine.
Status xrt_xml_initialize();
Status xrt_xml_shutdown();

inline constexpr uint32_t kXmlInvalidArg = 0x900C0001u;   // null or empty input, no callback
inline constexpr uint32_t kXmlNoMemory = 0x900C0002u;     // out of memory
inline constexpr uint32_t kXmlNotStarted = 0x900C0007u;   // the XML package is not started
inline constexpr uint32_t kXmlBadMarkup = 0x900C000Bu;    // "<!" not followed by a hyphen
inline constexpr uint32_t kXmlSyntaxError = 0x900C0120u;  // missing or unexpected token ...
inline constexpr uint32_t kXmlBadByte = 0x900C0121u;      // a byte that cannot start a token
inline constexpr uint32_t kXmlOpenComment = 0x900C0122u;  // input ends inside a comment

// Events passed to the caller's callback, each with two ranges (pointer and length, not
// NUL-terminated):
//   ELEMENT_START  the less-than token   the element name
//   ATTRIBUTE      the attribute name    the raw attribute value
//   TEXT           the raw text run      none (NULL, 0)
//   ELEMENT_END    the element name      the closing token (">" of an end tag, or "/>")
// Values and texts are raw: references are replaced only by xrt_xml_decode.
enum class XrtXmlEvent : uint32_t {
  ELEMENT_START = 1,
  ATTRIBUTE = 2,
  TEXT = 3,
  ELEMENT_END = 4,
};

// Any non-zero status returned by the callback stops the parse and is returned unchanged.
using XrtXmlCallback = Status (*)(XrtXmlEvent event, void* context, const char* first,
                                  uint32_t first_length, const char* second,
                                  uint32_t second_length);

// Package start and stop (reference counted; the start also starts the string and time
// facilities) are declared in support/xrt_package.h. True while the package is started.
bool xrt_xml_started();

// Parses a NUL-terminated document: leading white space, an optional XML declaration, then
// exactly one root element; whatever follows the root's end is not read. kXmlInvalidArg for a null
// or empty text or a null callback, kXmlNotStarted when the package is stopped.
Status xrt_xml_parse_string(const char* text, XrtXmlCallback callback, void* context);

// The same over an input stream. The reader's buffer starts at 64 bytes and doubles when full;
// bytes before the oldest token still needed are discarded before each refill. Bytes read past
// the root element are pushed back to the stream.
Status xrt_xml_parse_stream(XrtStream* stream, XrtXmlCallback callback, void* context);

// Replaces the entities "&lt;" "&gt;" "&amp;" "&apos;" "&quot;" and the character references
// "&#<decimal>;" and "&#x<hex>;" in length bytes of text; every other byte (an ampersand that
// starts none of them included) is copied unchanged. References are written in the classic 1- to
// 6-byte UTF-8 forms; a value of 0x80000000 or more is dropped. The output never is longer than
// the input.
//
// With *inout_capacity 0 a buffer of length + 1 bytes is allocated into *inout_buffer (the
// caller frees it with xrt_string_free). Otherwise the output goes into *inout_buffer and never
// past *inout_capacity bytes (only whole characters are written). In both cases
// *inout_capacity receives the decoded length, and the output is NUL-terminated when room
// remains. A null or empty text does nothing. kXmlInvalidArg when a needed pointer is null,
// kXmlNoMemory when the buffer cannot be allocated.
Status xrt_xml_decode(const char* text, uint32_t length, char** inout_buffer,
                      uint32_t* inout_capacity);

namespace xml_detail {

// The reader itself, used by the package's entry points. *out_callback_failed tells whether a
// non-zero status came from the callback (already reported by it) rather than from the reader.
Status read_text(const char* text, size_t length, XrtXmlCallback callback, void* context,
                 bool* out_callback_failed);
Status read_stream(XrtStream* stream, XrtXmlCallback callback, void* context,
                   bool* out_callback_failed);

// 32-bit hash of an element name: h = h * 0x1003F + byte.
uint32_t name_hash(const char* name, size_t length);

}  // namespace xml_detail

}  // namespace orvex
