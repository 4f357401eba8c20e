// Gathering a file's metadata once through the host's get_metadata callback, and the clean-up that
// follows it: placeholder texts ("Unknown Artist", "Track 05" ...) are removed, a title that only
// repeats the file name is dropped, and the path fields are merged with the tags.
#include "fileinfo/vrel_fileinfo.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "text/vrel_textcorr.h"
#include "text/xrt_paths.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitFileInfo;

// A cancel of the query signals no event, so a thread waiting for another's gathering waits at
// most this long on the FileInfo's event before it looks at the cancel flag again.
constexpr uint32_t kCancelCheckMs = 10;

// Scores from which a text counts as the placeholder phrase, and from which a tag and a path
// field count as the same text.
constexpr uint32_t kPlaceholderScore = 90;
constexpr uint32_t kSameTextScore = 75;

// Placeholder words (whole text, ASCII case ignored) and phrases (per-word correlation of at
// least 90) of the three name fields.
constexpr const char* kAlbumArtistWords[] = {"Artist", "Various", "Unknown", "Data", "Temp", "VA"};
constexpr const char* kTrackArtistWords[] = {"Artist", "Unknown", "Data", "Temp", "VA"};
constexpr const char* kArtistPhrases[] = {"Various Artists", "Unknown Artist"};
constexpr const char* kAlbumTitleWords[] = {"Album", "Unknown", "Data", "Temp"};
constexpr const char* kAlbumTitlePhrases[] = {"Unknown Album"};

struct PlaceholderRule {
  const char* const* words;
  size_t word_count;
  const char* const* phrases;
  size_t phrase_count;
};

template <size_t W, size_t P>
constexpr PlaceholderRule rule(const char* const (&words)[W], const char* const (&phrases)[P]) {
  return PlaceholderRule{words, W, phrases, P};
}

constexpr PlaceholderRule kAlbumArtistRule = rule(kAlbumArtistWords, kArtistPhrases);
constexpr PlaceholderRule kTrackArtistRule = rule(kTrackArtistWords, kArtistPhrases);
constexpr PlaceholderRule kAlbumTitleRule = rule(kAlbumTitleWords, kAlbumTitlePhrases);

// Keeps an out-of-memory of a clean-up step in *memory (as this package's status): the step passes
// its failure over, but a clean-up that ran short must not count as done.
void note_out_of_memory(Status status, Status* memory) {
  if (status.is_out_of_memory() && memory->ok()) *memory = QUOR_ORVEXFILE_E_NO_MEMORY;
}

bool is_placeholder_name(TextCorr* textcorr, const char* text, const PlaceholderRule& rule,
                         Status* memory) {
  if (xrt_string_is_empty(text)) return false;
  for (size_t i = 0; i < rule.word_count; ++i) {
    if (xrt_string_equal(text, rule.words[i], true)) return true;
  }
  for (size_t i = 0; i < rule.phrase_count; ++i) {
    uint32_t score = 0;
    Status status = vrel_textcorr_score(textcorr, text, rule.phrases[i], kTextcorrPerWord, &score);
    if (status.failed()) ORVEX_FAIL(status).ignore();
    note_out_of_memory(status, memory);
    if (status.ok() && score >= kPlaceholderScore) return true;
  }
  return false;
}

// "Track", "Track 05" and the like; or, in a block without album title and artists, a short
// title that is only a number.
bool is_placeholder_title(const MetadataBlock& block) {
  const char* title = block.track_title;
  if (xrt_string_is_empty(title)) return false;
  constexpr size_t kTrackWordLength = 5;
  if (xrt_string_compare_n(title, "track", kTrackWordLength) == 0) {
    const char* rest = title + kTrackWordLength;
    return *rest == '\0' || xrt_string_to_uint(rest) != 0;
  }
  return xrt_string_is_empty(block.album_title) && xrt_string_is_empty(block.album_artist) &&
         xrt_string_is_empty(block.track_artist) && xrt_string_length(title) <= 3 &&
         xrt_string_to_uint(title) != 0;
}

// The text fields of a block, with the value key that fills them from the tags.
struct TextField {
  const char* MetadataBlock::*field;
  const char* key;
};

// Removes a tag placeholder: the value is set to none without a source.
void remove_tag(FileInfo* fileinfo, const char* key, Status* memory) {
  Status status = value_set(fileinfo, key, nullptr, nullptr);
  if (!status.ok()) ORVEX_FAIL(status).ignore();
  note_out_of_memory(status, memory);
}

void set_from_path(FileInfo* fileinfo, const char* key, const char* value, Status* memory) {
  Status status = value_set(fileinfo, key, value, kSourceFilename);
  if (!status.ok()) ORVEX_FAIL(status).ignore();
  note_out_of_memory(status, memory);
}

// Placeholder removal on one block: through value_set for the tags, by clearing the field for the
// path block. The rules run in this order, so that the title rule sees the artists and album
// already cleaned.
void remove_placeholders(FileInfo* fileinfo, MetadataBlock* block, bool tags, Status* memory) {
  TextCorr* textcorr = fileinfo->query->textcorr;
  struct Check {
    TextField field;
    const PlaceholderRule* rule;
  };
  const Check checks[] = {
      {{&MetadataBlock::album_artist, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST}, &kAlbumArtistRule},
      {{&MetadataBlock::track_artist, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST}, &kTrackArtistRule},
      {{&MetadataBlock::album_title, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE}, &kAlbumTitleRule},
      {{&MetadataBlock::track_title, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE}, nullptr},
  };
  for (const Check& check : checks) {
    bool placeholder =
        check.rule != nullptr
            ? is_placeholder_name(textcorr, block->*check.field.field, *check.rule, memory)
            : is_placeholder_title(*block);
    if (!placeholder) continue;
    if (tags) {
      remove_tag(fileinfo, check.field.key, memory);
    } else {
      block->*check.field.field = nullptr;
    }
  }
}

// A tag title that the file's base name starts with (or that starts with the base name) was most
// likely written from the file name; the tag block drops it (the stored value stays).
void drop_title_from_file_name(FileInfo* fileinfo) {
  const char* title = fileinfo->tags.track_title;
  if (xrt_string_is_empty(title) || xrt_string_is_empty(fileinfo->file_name)) return;
  char base[kPathMaxBytes + 1];
  if (!xrt_paths_split(fileinfo->file_name, nullptr, 0, base, sizeof(base), nullptr, 0).ok()) {
    return;
  }
  size_t base_count = xrt_string_char_count(base);
  size_t title_count = xrt_string_char_count(title);
  size_t n = base_count < title_count ? base_count : title_count;
  // An empty base name (".mp3") says nothing about the title.
  if (n == 0) return;
  if (xrt_string_compare_n(base, title, n) == 0) fileinfo->tags.track_title = nullptr;
}

// Tag against path: a path field that agrees with its tag is dropped; one that fills a missing
// tag becomes the tag, with the file-name source.
void merge_path_texts(FileInfo* fileinfo, Status* memory) {
  TextCorr* textcorr = fileinfo->query->textcorr;
  const TextField fields[] = {
      {&MetadataBlock::track_title, QUOR_VREL_FILEINFO_VALUE_TRACKTITLE},
      {&MetadataBlock::album_artist, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST},
      {&MetadataBlock::track_artist, QUOR_VREL_FILEINFO_VALUE_TRACKARTIST},
      {&MetadataBlock::album_title, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE},
  };
  for (const TextField& field : fields) {
    const char* path_text = fileinfo->path.block.*field.field;
    if (xrt_string_is_empty(path_text)) continue;
    const char* tag_text = fileinfo->tags.*field.field;
    uint32_t score = 0;
    Status status = vrel_textcorr_score(textcorr, tag_text, path_text, kTextcorrPerWord, &score);
    if (!status.ok()) {
      ORVEX_FAIL(status).ignore();
      note_out_of_memory(status, memory);
      continue;
    }
    if (score >= kSameTextScore) {
      fileinfo->path.block.*field.field = nullptr;
    } else if (xrt_string_is_empty(tag_text)) {
      set_from_path(fileinfo, field.key, path_text, memory);
      fileinfo->path.block.*field.field = nullptr;
    }
  }
}

// Track and disc numbers missing from the tags are taken from the path.
void merge_path_numbers(FileInfo* fileinfo, Status* memory) {
  struct NumberField {
    uint32_t MetadataBlock::*field;
    const char* key;
  };
  constexpr NumberField kNumbers[] = {
      {&MetadataBlock::track_number, QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER},
      {&MetadataBlock::disc_number, QUOR_VREL_FILEINFO_VALUE_DISCNUMBER},
  };
  for (const NumberField& number : kNumbers) {
    uint32_t path_value = fileinfo->path.block.*number.field;
    if (fileinfo->tags.*number.field != 0 || path_value == 0) continue;
    char text[32];
    xrt_string_from_u32(path_value, text, sizeof(text)).ignore();
    set_from_path(fileinfo, number.key, text, memory);
  }
}

// The clean-up after gathering, under the FileInfo lock (it calls no host code). A step that fails
// is passed over; QUOR_ORVEXFILE_E_NO_MEMORY when any step ran out of memory.
Status metadata_cleanup(FileInfo* fileinfo) {
  ScopedLock guard(fileinfo->lock);
  Status memory = kOk;
  remove_placeholders(fileinfo, &fileinfo->tags, true, &memory);
  remove_placeholders(fileinfo, &fileinfo->path.block, false, &memory);
  drop_title_from_file_name(fileinfo);
  merge_path_texts(fileinfo, &memory);
  merge_path_numbers(fileinfo, &memory);
  return memory;
}

}  // namespace

Status metadata_ensure(Query* query, FileInfo* fileinfo) {
  if (query == nullptr || fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  bool gather = false;
  {
    ScopedLock guard(fileinfo->lock);
    if (fileinfo->metadata_gathered != 0) return kOk;
    if (fileinfo->metadata_gathering == 0) {
      fileinfo->metadata_gathering = 1;
      xrt_event_reset(fileinfo->metadata_done).ignore();
      gather = true;
    }
  }

  if (gather) {
    // The callback runs without the FileInfo lock; the flag keeps other threads waiting.
    Status result = dispatch_get_metadata(query, fileinfo);
    if (!result.is_aborted()) result = metadata_cleanup(fileinfo);
    // A clean-up that ran out of memory leaves the file not gathered, as an abort does: the next
    // run gathers and cleans it again rather than work on half-cleaned tags.
    ScopedLock guard(fileinfo->lock);
    if (result.ok()) fileinfo->metadata_gathered = 1;
    fileinfo->metadata_gathering = 0;
    xrt_event_set(fileinfo->metadata_done).ignore();
    return result;
  }

  for (;;) {
    {
      ScopedLock guard(fileinfo->lock);
      if (fileinfo->metadata_gathering == 0) break;
    }
    if (query_cancelled(query)) break;
    Status waited = xrt_event_wait(fileinfo->metadata_done, kCancelCheckMs);
    // An event that cannot be waited on must not turn the wait into a busy loop.
    if (!waited.ok() && !waited.is_timed_out()) xrt_thread_sleep(kCancelCheckMs).ignore();
  }
  if (query_cancelled(query)) return QUOR_ORVEXFILE_ABORTED;
  ScopedLock guard(fileinfo->lock);
  if (fileinfo->metadata_gathered == 0) return ORVEX_FAIL(QUOR_ORVEXFILE_E_NO_DATA);
  return kOk;
}

}  // namespace orvex
