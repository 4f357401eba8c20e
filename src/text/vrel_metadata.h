// MetadataBlock: the six fields that the comparers of text correlation read. A FileInfo holds two
// (its tag values and the values parsed from its path), every candidate of a lookup response one.
// Texts are NUL-terminated UTF-8 owned by whoever fills the block; a text is absent when it is
// NULL, empty, or its first character does not decode. A number of 0 is absent.
#pragma once

#include <cstdint>

namespace orvex {

struct MetadataBlock {
  const char* album_artist = nullptr;
  const char* album_title = nullptr;
  uint32_t disc_number = 0;
  const char* track_artist = nullptr;
  const char* track_title = nullptr;
  uint32_t track_number = 0;
};

}  // namespace orvex
