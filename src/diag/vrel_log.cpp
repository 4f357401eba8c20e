// The debug trace: the blocks written to the debug package during identification runs, the name
// table of the process algorithms and the statistics counters.
#include "diag/vrel_log.h"

#include <atomic>

#include "fileinfo/vrel_fileinfo.h"
#include "fileinfo/vrel_fileinfo_xml.h"
#include "frame/module_state.h"
#include "query/vrel_query.h"
#include "quor_orvex_file.h"
#include "result/vrel_album.h"
#include "result/vrel_result.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_strbuf.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

// Turns the state of an identification run into trace text, with the entry points that write
// returning early while the trace is off. Text goes out through line(); candidates pass from
// candidate_lines to trace_candidate, which has candidate_line_format assemble the whole text in a
// temporary buffer before writing it. File values are read under the lock of their FileInfo. The
// lookup banner and the request functions also add to g_counters, which trace_statistics_block
// later divides into lookups per file, so those ratios depend on the banner having counted the
// files first.
constexpr const char* kStars18 = "******************\n";
constexpr const char* kStars52 = "****************************************************\n";
constexpr const char* kStars54 = "******************************************************\n";

// Process-wide counters; relaxed atomics so that concurrent runs race on no plain word.
struct Counters {
  std::atomic<uint32_t> files{0};
  std::atomic<uint32_t> tui{0};
  std::atomic<uint32_t> mui{0};
  std::atomic<uint32_t> toc{0};
  std::atomic<uint32_t> waveform{0};
  std::atomic<uint32_t> text{0};
};
Counters g_counters;

// The addition is atomic, so concurrent calls lose no increment; relaxed order means a counter
// says nothing about the state of other data.
void count(std::atomic<uint32_t>& counter, uint32_t amount) {
  counter.fetch_add(amount, std::memory_order_relaxed);
}

// One trace line. Callers test trace_enabled() first, so that nothing is formatted when off.
template <class... Args>
void line(const char* format, Args... args) {
  log_message(kLogTrace, kPackageDebug, format, args...);
}

// Passing null for %s is undefined in the printf family, so absent texts are printed as empty
// ones.
const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The candidate lines of a list of Candidate pointers, each optionally followed by an empty line.
void candidate_lines(XrtVector* candidates, bool blank_after) {
  const uint32_t count = xrt_vector_size(candidates);
  for (uint32_t i = 0; i < count; ++i) {
    const auto* candidate = static_cast<const Candidate*>(xrt_vector_at<void>(candidates, i));
    // A null entry yields neither a candidate line nor the empty line after it.
    if (candidate == nullptr) continue;
    trace_candidate(candidate);
    if (blank_after) line("\n");
  }
}

// Source word of a value line.
const char* source_word(const char* value, const char* source) {
  // The missing value is tested first, so a source without a value still reads "none". With a
  // value, any source other than kSourceFilename, a null one included, reads "app".
  if (value == nullptr) return "none";
  if (source != nullptr && xrt_string_equal(source, kSourceFilename, false)) return "file";
  return "app";
}

// One value line of the file start block. Called with the FileInfo lock held.
void value_line(FileInfo* fileinfo, const char* key) {
  const char* value = nullptr;
  const char* source = nullptr;
  // A failed lookup is shown like an absent value: the word becomes "none" and the text after the
  // colon is empty.
  if (!value_get(fileinfo, key, &value, &source).ok()) value = nullptr;
  line("%s (%s): %s\n", key, source_word(value, source), text_or_empty(value));
}

// A number line of the file start block (track and disc number): absent when 0.
void number_line(FileInfo* fileinfo, const char* key, uint32_t number) {
  const char* source = nullptr;
  // The value itself is not fetched, only its source. A failed lookup leaves the source null,
  // which prints as "app" for a non-zero number.
  if (number == 0 || !value_get(fileinfo, key, nullptr, &source).ok()) source = nullptr;
  // The empty string only gets past the null test in source_word. Track 7 taken from the file name
  // prints "(file): 7", while number 0 prints "(none): 0".
  const char* word = number == 0 ? "none" : source_word("", source);
  line("%s (%s): %u\n", key, word, number);
}

}  // namespace

// The level test takes the package id in the upper half of the word, so 0xD0 becomes 0x00D00000;
// line() passes the id unshifted.
bool trace_enabled() { return log_enabled(kLogTrace, kPackageDebug << 16); }

const char* process_alg_name(uint32_t run_state) {
  // Clearing the running bit gives a run the same name while it works and after it stops. The
  // labels match whole combinations, so a state with any further bit set falls through to the
  // default.
  switch (run_state & ~kRunStateRunning) {
    case kRunStateSingle | kRunStateTrackId:
      return "PROCESS_ALG_TRACKID_SINGLE";
    case kRunStateSingle | kRunStateAlbumId:
      return "PROCESS_ALG_ALBUMID_SINGLE";
    case kRunStateSingle | kRunStateLibraryId:
      return "PROCESS_ALG_LIBRARYID_SINGLE";
    case kRunStateAll | kRunStateTrackId:
      return "PROCESS_ALG_TRACKID_ALL";
    case kRunStateAll | kRunStateAlbumId:
      return "PROCESS_ALG_ALBUMID_ALL";
    case kRunStateComplete:
      return "PROCESS_COMPLETE";
    default:
      return "PROCESS_UNPROCESSED";
  }
}

// The counters are loaded one after another, not as one snapshot: a request counted between two
// loads can show in a later field while an earlier one misses its own.
TraceStatistics trace_statistics() {
  TraceStatistics statistics;
  statistics.files = g_counters.files.load(std::memory_order_relaxed);
  statistics.tui = g_counters.tui.load(std::memory_order_relaxed);
  statistics.mui = g_counters.mui.load(std::memory_order_relaxed);
  statistics.toc = g_counters.toc.load(std::memory_order_relaxed);
  statistics.waveform = g_counters.waveform.load(std::memory_order_relaxed);
  statistics.text = g_counters.text.load(std::memory_order_relaxed);
  return statistics;
}

// Each counter is cleared by itself, so requests traced while this runs can leave some counters
// above 0.
void trace_statistics_reset_for_testing() {
  g_counters.files.store(0);
  g_counters.tui.store(0);
  g_counters.mui.store(0);
  g_counters.toc.store(0);
  g_counters.waveform.store(0);
  g_counters.text.store(0);
}

void trace_file_list(XrtVector* fileinfos) {
  if (!trace_enabled()) return;
  line("%d files:\n", static_cast<int>(xrt_vector_size(fileinfos)));
  XrtStrbuf* buffer = nullptr;
  // Without a list or a buffer the block ends after the count line.
  if (fileinfos == nullptr || !xrt_strbuf_create(&buffer, nullptr, 0).ok()) return;
  // A document cut short by a lack of memory is still written as far as it got.
  fileinfo_list_render(fileinfos, buffer).ignore();
  const char* text = nullptr;
  // The document is passed as an argument, not as the format, because file names and tags may
  // contain percent signs.
  if (xrt_strbuf_get(buffer, &text, nullptr).ok()) line("%s", text);
  xrt_strbuf_destroy(buffer).ignore();
}

void trace_lookup_banner(Query* query) {
  if (!trace_enabled() || query == nullptr) return;
  line(kStars18);
  line("**ORVEX LOOKUP**\n");
  line("******************\n\n");
  line("Orvex Process Alg: %s\n", process_alg_name(query->run_state.load()));
  // The host may remove files the run has not started yet: the list is read under the query
  // lock, so that no file goes while it is rendered.
  ScopedLock guard(query->lock);
  trace_file_list(query->fileinfos);
  // Still under the query lock, so the number added is the size of the list just rendered. A run
  // made while the trace is off adds nothing.
  count(g_counters.files, xrt_vector_size(query->fileinfos));
}

void trace_file_start(Query* query, FileInfo* fileinfo, uint32_t count) {
  if (!trace_enabled() || query == nullptr || fileinfo == nullptr) return;
  const char* alg = process_alg_name(query->run_state.load());
  line(kStars52);
  // Numbers are padded to four digits: file 3 of 12 reads "START 0003 of 0012". Larger numbers are
  // printed in full.
  line("  %s START %04u of %04u\n", alg, fileinfo->position, count);
  line(kStars52);
  // Held to the end of the block, since value_line and number_line rely on it and the values
  // printed then belong to one state of the file.
  ScopedLock guard(fileinfo->lock);
  // The ident is read straight from the file and its source word is fixed, unlike the values
  // below, whose source is looked up.
  line("%s (%s): %s\n", QUOR_VREL_FILEINFO_VALUE_IDENT, "app", text_or_empty(fileinfo->ident));
  for (const char* key : {QUOR_VREL_FILEINFO_VALUE_FILENAME, QUOR_VREL_FILEINFO_VALUE_TAGID,
                          QUOR_VREL_FILEINFO_VALUE_KAVL_IDS, QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST,
                          QUOR_VREL_FILEINFO_VALUE_TRACKARTIST, QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE,
                          QUOR_VREL_FILEINFO_VALUE_TRACKTITLE}) {
    value_line(fileinfo, key);
  }
  number_line(fileinfo, QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER, fileinfo->tags.track_number);
  number_line(fileinfo, QUOR_VREL_FILEINFO_VALUE_DISCNUMBER, fileinfo->tags.disc_number);
  line("\n");
}

void trace_file_complete(Query* query, FileInfo* fileinfo, uint32_t count) {
  if (!trace_enabled() || query == nullptr || fileinfo == nullptr) return;
  {
    // candidate_line_format reads the ident of a candidate's file without locking, so this lock
    // also covers that read when the candidate points back to this file. It ends before the
    // closing banner, which needs no candidate.
    ScopedLock guard(fileinfo->lock);
    line("%d results:\n", static_cast<int>(xrt_vector_size(fileinfo->candidates)));
    candidate_lines(fileinfo->candidates, false);
  }
  line(kStars52);
  line("**%s COMPLETE %04u of %04u**\n", process_alg_name(query->run_state.load()),
       fileinfo->position, count);
  line(kStars52);
}

void trace_request_tui(const char* tui, const char* tui_tag) {
  if (!trace_enabled()) return;
  line("**TUI ID Request:**\n");
  // Both parts are needed for the "tui-tag" form, so one missing part replaces the whole line. The
  // request is counted either way.
  if (tui == nullptr || tui_tag == nullptr) {
    line("Missing Data!\n");
  } else {
    line("%s-%s\n", tui, tui_tag);
  }
  count(g_counters.tui, 1);
}

void trace_request_mui(const char* mui, const char* media_id) {
  if (!trace_enabled()) return;
  line("**MUI Request:**\n");
  // A missing part leaves its side of the plus sign empty: media id "5" without a mui prints "+5".
  line("%s+%s\n", text_or_empty(mui), text_or_empty(media_id));
  count(g_counters.mui, 1);
}

void trace_request_toc(const char* toc) {
  if (!trace_enabled()) return;
  line("**TOC Request:**\n");
  line("%s", text_or_empty(toc));
  count(g_counters.toc, 1);
}

void trace_request_waveform() {
  if (!trace_enabled()) return;
  line("**Waveform Request:**\n");
  count(g_counters.waveform, 1);
}

void trace_request_text(const char* kind, const MetadataBlock& block) {
  if (!trace_enabled()) return;
  line("**Text Request: (%s)**\n", text_or_empty(kind));
  line("Album Artist: %s\n", text_or_empty(block.album_artist));
  line("Album Title : %s\n", text_or_empty(block.album_title));
  line("Track Artist: %s\n", text_or_empty(block.track_artist));
  line("Track Title : %s\n", text_or_empty(block.track_title));
  count(g_counters.text, 1);
}

void trace_results(const char* kind, Status status, XrtVector* candidates) {
  if (!trace_enabled()) return;
  // The list is not read when the lookup failed. The heading then shows 0 and is followed by the
  // status code in eight hex digits instead of candidates.
  const uint32_t found = status.failed() ? 0 : xrt_vector_size(candidates);
  line("**%s RESULTS (%d)**\n", text_or_empty(kind), static_cast<int>(found));
  if (status.failed()) {
    line("Error %08x\n", status.code());
    return;
  }
  candidate_lines(candidates, false);
}

// Builds the text in up to four appends: ident line, match bracket, album half, track half. A
// failed append ends the function at once and leaves a partial text in the buffer, so callers must
// check the status before using it.
Status candidate_line_format(const Candidate* candidate, XrtStrbuf* buffer) {
  ORVEX_TRY(xrt_strbuf_clear(buffer));
  // Only a candidate tied to a file gets this line, so its single log record then holds two lines
  // of text.
  if (candidate->fileinfo != nullptr) {
    ORVEX_TRY(xrt_strbuf_printf(buffer, "IDENT: %s:\n", text_or_empty(candidate->fileinfo->ident)));
  }
  // The certified mark brings its own colon and vanishes when unset. No separator is added before
  // the composition name, so that text follows the mark directly.
  ORVEX_TRY(xrt_strbuf_printf(buffer, "[%s:%s%s%s] ", match_type_name(candidate->match_type),
                              candidate->full_result != 0 ? "FULL" : "PARTIAL",
                              candidate->certified != 0 ? ":CERT" : "",
                              composition_name(candidate->album_comp)));
  const MetadataBlock& block = candidate->block;
  // With a score of 87 the two halves give, for example, "87 / Artist / Album / 1999 / 123 / 4 /
  // Singer / Song / 1998 / 456": score, album artist, title, year and TUI, then track number,
  // artist, title, year and TUI.
  ORVEX_TRY(xrt_strbuf_printf(buffer, "%u / %s / %s / %u / %u", candidate->text_score,
                              text_or_empty(block.album_artist), text_or_empty(block.album_title),
                              candidate->album_year, candidate->album_tui));
  // This append supplies the line end, so trace_candidate writes the text without adding one.
  return xrt_strbuf_printf(buffer, " / %u / %s / %s / %u / %u\n", block.track_number,
                           text_or_empty(block.track_artist), text_or_empty(block.track_title),
                           candidate->track_year, candidate->track_tui);
}

void trace_candidate(const Candidate* candidate) {
  if (!trace_enabled() || candidate == nullptr) return;
  XrtStrbuf* buffer = nullptr;
  // Without memory for the buffer the candidate is left out of the trace and the caller carries
  // on.
  if (!xrt_strbuf_create(&buffer, nullptr, kCandidateLineSize).ok()) return;
  // The text is written only when every part was appended, so a half-built candidate line does not
  // reach the log.
  if (candidate_line_format(candidate, buffer).ok()) {
    const char* text = nullptr;
    if (xrt_strbuf_get(buffer, &text, nullptr).ok()) line("%s", text);
  }
  // Reached after a failed format as well, so a buffer that was created is always released.
  xrt_strbuf_destroy(buffer).ignore();
}

void trace_association(XrtVector* candidates) {
  if (!trace_enabled()) return;
  line(kStars54);
  line("* Album Associate Candidates: %d\n\n", static_cast<int>(xrt_vector_size(candidates)));
  // Asks for an empty line after each candidate, unlike the result lists, which print them back to
  // back.
  candidate_lines(candidates, true);
  line(kStars54);
}

void trace_association_move(const Candidate* candidate, FileInfo* target) {
  if (!trace_enabled() || candidate == nullptr || target == nullptr) return;
  line("\n");
  // The wording depends on the match type alone, so a candidate of any type other than
  // VREL_MATCH_TYPE_ASSOCIATED_ID is reported as a text association.
  if (candidate->match_type == VREL_MATCH_TYPE_ASSOCIATED_ID) {
    line("* Associating by TUI: Track %02u of Result\n", candidate->block.track_number);
  } else {
    line("* Associating by Text: Track %02u of Result\n", candidate->block.track_number);
  }
  trace_candidate(candidate);
  line("* To Fileinfo Result:\n");
  // Taken only now because the lines above print the candidate; the lock covers the target's ident
  // and tags, which are read in the next statement.
  ScopedLock guard(target->lock);
  line("%u) %s / %s / %s\n", target->tags.track_number, text_or_empty(target->ident),
       text_or_empty(target->tags.album_artist), text_or_empty(target->tags.track_artist));
}

void trace_tag_repair(FileInfo* const* fileinfos, uint32_t count, bool use_album_artist) {
  if (!trace_enabled() || fileinfos == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    FileInfo* fileinfo = fileinfos[i];
    if (fileinfo == nullptr) continue;
    // The guard lives for one pass of the loop, so this function holds one file lock at a time,
    // however long the run of files is.
    ScopedLock guard(fileinfo->lock);
    const MetadataBlock& tags = fileinfo->tags;
    // The first text column is the side chosen by use_album_artist, so calls before and after a
    // swap must pass the same value to be comparable.
    line("[%02u] %s / %s / %s\n", tags.track_number,
         text_or_empty(use_album_artist ? tags.album_artist : tags.track_artist),
         text_or_empty(tags.album_title), text_or_empty(tags.track_title));
  }
  line("\n");
}

void trace_albumid_response_start(Query* query) {
  if (!trace_enabled() || query == nullptr) return;
  line("***********************************\n");
  line("**BUILDING ALBUMID RESPONSE START**\n");
  line("***********************************\n\n");
  trace_file_list(query->fileinfos);
}

void trace_albumid_groups(XrtVector* groups) {
  if (!trace_enabled()) return;
  // The size is read once and serves as both the loop bound and the "of" number in the group
  // headings.
  const uint32_t total = xrt_vector_size(groups);
  line("*AlbumID Response (%d AlbumID Vectors)*\n", static_cast<int>(total));
  for (uint32_t i = 0; i < total; ++i) {
    const auto* group = static_cast<const Group*>(xrt_vector_at<void>(groups, i));
    // A skipped group keeps its number: with the second of three null, the headings read "1 of 3"
    // and "3 of 3".
    if (group == nullptr) continue;
    line("*AlbumID Response %d of %d*\n", static_cast<int>(i + 1), static_cast<int>(total));
    line("AlbumID Results\n");
    line("Type: %s\n", composition_name(group->album_comp));
    line("Score: %u\n", group->score);
    line("Top Track Ord: %u\n", group->highest_track);
    line("Total Tracks: %u\n", group->track_count);
    candidate_lines(group->candidates, false);
    // Taken from the group's own count, not from the number of candidate lines printed above it.
    line("Total Results: %u\n", group->candidate_count);
  }
}

void trace_albumid_single(XrtVector* groups) {
  if (!trace_enabled()) return;
  line("*AlbumID Response SINGLE Complete (%d AlbumID Vectors)*\n",
       static_cast<int>(xrt_vector_size(groups)));
  // Writes the full group blocks again, with their own heading and count, so the log shows the
  // groups both before and after the selection.
  trace_albumid_groups(groups);
}

void trace_albumid_response_end() {
  if (!trace_enabled()) return;
  line("*********************************\n");
  line("**BUILDING ALBUMID RESPONSE END**\n");
  line("*********************************\n\n");
}

void trace_libraryid_batch_start(XrtVector* batch, uint32_t done, uint32_t total) {
  if (!trace_enabled()) return;
  line(kStars54);
  // done comes from the caller and nothing is added to the statistics here; files are counted by
  // the lookup banner.
  line("**LibraryID Batch Start (%04u of %04u Complete)**\n", done, total);
  line("******************************************************\n\n");
  trace_file_list(batch);
}

void trace_libraryid_batch_complete(uint32_t done, uint32_t total) {
  if (!trace_enabled()) return;
  line(kStars54);
  line("**LibraryID Batch Complete (%04u of %04u Complete)**\n", done, total);
  line("******************************************************\n\n");
}

void trace_statistics_block() {
  if (!trace_enabled()) return;
  // One copy serves the whole block, so each row divides by the same file count even while other
  // runs keep counting.
  const TraceStatistics s = trace_statistics();
  line("*****************\n");
  line("**ORVEX STATS**\n");
  line("*****************\n\n");
  line("File Count:\t%u\n\n", s.files);
  // Guards the divisions in row: with no files counted, only the file count line is written.
  if (s.files == 0) return;
  line("Lookup Type\tLookups\tLPF\n");
  // Lookups per file with two decimals, truncated; the products are taken in 64 bits.
  auto row = [&](const char* format, uint64_t lookups) {
    // Scaling by 100 before dividing keeps two decimals in integer arithmetic. 7 lookups over 3
    // files give 700 / 3 = 233, so the row shows 7 / 3 = 2, a point, and 233 % 100 = 33, that is
    // 2.33.
    const uint64_t hundredths = lookups * 100u / s.files;
    // uint64_t is not unsigned long long on every platform, so the casts make the arguments match
    // %llu. Each row format must take exactly these three values in this order.
    line(format, static_cast<unsigned long long>(lookups),
         static_cast<unsigned long long>(lookups / s.files),
         static_cast<unsigned long long>(hundredths % 100u));
  };
  row("TUI:       \t%llu     \t%llu.%02llu\n", s.tui);
  row("MUI:       \t%llu     \t%llu.%02llu\n", s.mui);
  row("Waveform:  \t%llu     \t%llu.%02llu\n", s.waveform);
  row("Text:      \t%llu     \t%llu.%02llu\n", s.text);
  row("TOC:       \t%llu     \t%llu.%02llu\n", s.toc);
  // The first operand is widened to 64 bits, which carries the whole sum along, so five large
  // 32-bit counters cannot wrap.
  row("Total:     \t%llu     \t%llu.%02llu\n",
      uint64_t{s.tui} + s.mui + s.waveform + s.text + s.toc);
  line("\n");
}

}  // namespace orvex
