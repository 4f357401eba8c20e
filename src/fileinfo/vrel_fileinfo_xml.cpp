// The FileInfo XML exchange: the writer of the FILEINFO_LIST document, the creation of FileInfos
// from a document's HDO tree, and the two exports.
#include "fileinfo/vrel_fileinfo_xml.h"

#include <cstddef>

#include "fileinfo/vrel_fileinfo.h"
#include "fileinfo/vrel_fileinfo_collection.h"
#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "hdo/xrt_hdo.h"
#include "query/vrel_query.h"
#include "support/xrt_log.h"
#include "support/xrt_strbuf.h"
#include "support/xrt_string.h"
#include "support/xrt_sync.h"
#include "support/xrt_vector.h"

namespace orvex {

namespace {

constexpr ExportEntry kApiRenderToXml{"quor_orvexfile_query_fileinfo_render_to_xml", kUnitModule};
constexpr ExportEntry kApiCreateFromXml{"quor_orvexfile_query_fileinfo_create_from_xml",
                                        kUnitModule};

constexpr const char* kListOpen = "<FILEINFO_LIST>\n";
constexpr const char* kListClose = "</FILEINFO_LIST>\n";
constexpr const char* kFileInfoOpenStart = "    <FILEINFO IDENT=\"";
constexpr const char* kFileInfoOpenEnd = "\">\n";
constexpr const char* kFileInfoClose = "    </FILEINFO>\n";
constexpr const char* kFieldIndent = "        ";
constexpr const char* kNumberLineFormat = "        <%s>%d</%s>\n";

constexpr const char* kElementFileInfo = "FILEINFO";
constexpr const char* kIdentPath = "@IDENT";

// Accepted element names of a FILEINFO element (compared ignoring ASCII letter case) and the value
// key each one sets.
struct AcceptedElement {
  const char* name;
  const char* key;
};

constexpr AcceptedElement kAcceptedElements[] = {
    {"FILENAME", QUOR_VREL_FILEINFO_VALUE_FILENAME},
    {"TRACK_NAME", QUOR_VREL_FILEINFO_VALUE_TRACKTITLE},
    {"TRACK_TITLE", QUOR_VREL_FILEINFO_VALUE_TRACKTITLE},
    {"TRACK_ARTIST", QUOR_VREL_FILEINFO_VALUE_TRACKARTIST},
    {"TRACK_ARTIST_NAME", QUOR_VREL_FILEINFO_VALUE_TRACKARTIST},
    {"ALBUM_ARTIST", QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST},
    {"ARTIST_NAME", QUOR_VREL_FILEINFO_VALUE_ALBUMARTIST},
    {"ALBUM_NAME", QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE},
    {"ALBUM_TITLE", QUOR_VREL_FILEINFO_VALUE_ALBUMTITLE},
    {"TRACK_NUM", QUOR_VREL_FILEINFO_VALUE_TRACKNUMBER},
    {"DISC_NUM", QUOR_VREL_FILEINFO_VALUE_DISCNUMBER},
    {"TUI_ID", QUOR_VREL_FILEINFO_VALUE_TUI},
    {"TUI_TAG", QUOR_VREL_FILEINFO_VALUE_TUITAG},
    {"MUI_ID", QUOR_VREL_FILEINFO_VALUE_MUI},
    {"MEDIA_ID", QUOR_VREL_FILEINFO_VALUE_MEDIAID},
    {"FP_DATA", QUOR_VREL_FILEINFO_VALUE_FINGERPRINT},
    {"FPDATA", QUOR_VREL_FILEINFO_VALUE_FINGERPRINT},
    {"TAG_ID", QUOR_VREL_FILEINFO_VALUE_TAGID},
    {"TAGID", QUOR_VREL_FILEINFO_VALUE_TAGID},
    {"KAVL_ID", QUOR_VREL_FILEINFO_VALUE_KAVL_IDS},
};

// The value key of an element name; NULL for elements that are ignored.
const char* key_of_element(const char* name) {
  for (const AcceptedElement& element : kAcceptedElements) {
    if (xrt_string_equal(name, element.name, true)) return element.key;
  }
  return nullptr;
}

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

// White space as the XML reader knows it.
bool is_reader_space(unsigned char c) { return (c >= 9 && c <= 13) || c == ' '; }

// Character references of the white-space bytes 9 to 13.
constexpr const char* kSpaceReferences[] = {"&#9;", "&#10;", "&#11;", "&#12;", "&#13;"};

enum class EscapeFor { kContent, kAttribute };

// The text written in place of the byte at text[0], or NULL to write the byte itself. leading
// tells whether no other byte of element content has been written yet.
const char* escape_of(unsigned char c, EscapeFor where, bool leading) {
  if (leading && is_reader_space(c)) return c == ' ' ? "&#32;" : kSpaceReferences[c - 9];
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return where == EscapeFor::kAttribute ? "&quot;" : nullptr;
    default:
      return nullptr;
  }
}

// Appends text escaped for element content or for a double-quoted attribute value. Runs of bytes
// that need no escape are appended in one piece.
Status append_escaped(XrtStrbuf* out, const char* text, EscapeFor where) {
  bool leading = where == EscapeFor::kContent;
  const char* run = text;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    const char* replacement = escape_of(c, where, leading);
    if (!is_reader_space(c)) leading = false;
    if (replacement == nullptr) continue;
    ORVEX_TRY(xrt_strbuf_append_bytes(out, run, static_cast<size_t>(p - run)));
    ORVEX_TRY(xrt_strbuf_append(out, replacement));
    run = p + 1;
  }
  return xrt_strbuf_append_bytes(out, run, static_cast<size_t>(p - run));
}

// "        <NAME>text</NAME>\n" when text is not empty.
Status append_text_line(XrtStrbuf* out, const char* name, const char* text) {
  if (!has_text(text)) return kOk;
  ORVEX_TRY(xrt_strbuf_append(out, kFieldIndent));
  ORVEX_TRY(xrt_strbuf_append(out, "<"));
  ORVEX_TRY(xrt_strbuf_append(out, name));
  ORVEX_TRY(xrt_strbuf_append(out, ">"));
  ORVEX_TRY(append_escaped(out, text, EscapeFor::kContent));
  ORVEX_TRY(xrt_strbuf_append(out, "</"));
  ORVEX_TRY(xrt_strbuf_append(out, name));
  return xrt_strbuf_append(out, ">\n");
}

// "        <NAME>number</NAME>\n" in signed decimal when number is not 0. The reader takes the text
// back as unsigned decimal with wrap-around, so numbers above 2^31 - 1 survive the round trip.
Status append_number_line(XrtStrbuf* out, const char* name, uint32_t number) {
  if (number == 0) return kOk;
  return xrt_strbuf_printf(out, kNumberLineFormat, name, static_cast<int32_t>(number), name);
}

// The lines of one FileInfo, read under its lock.
Status render_fileinfo(FileInfo* fileinfo, XrtStrbuf* out) {
  ScopedLock guard(fileinfo->lock);
  ORVEX_TRY(xrt_strbuf_append(out, kFileInfoOpenStart));
  ORVEX_TRY(append_escaped(out, fileinfo->ident != nullptr ? fileinfo->ident.get() : "",
                           EscapeFor::kAttribute));
  ORVEX_TRY(xrt_strbuf_append(out, kFileInfoOpenEnd));

  const MetadataBlock& tags = fileinfo->tags;
  ORVEX_TRY(append_text_line(out, "FILENAME", fileinfo->file_name));
  ORVEX_TRY(append_text_line(out, "ALBUM_ARTIST", tags.album_artist));
  ORVEX_TRY(append_text_line(out, "ALBUM_TITLE", tags.album_title));
  ORVEX_TRY(append_text_line(out, "TRACK_ARTIST", tags.track_artist));
  ORVEX_TRY(append_text_line(out, "TRACK_TITLE", tags.track_title));
  ORVEX_TRY(append_number_line(out, "DISC_NUM", tags.disc_number));
  ORVEX_TRY(append_number_line(out, "TRACK_NUM", tags.track_number));
  if (fileinfo->fp_acquired != 0) {
    const char* fingerprint = nullptr;
    if (value_get(fileinfo, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, &fingerprint, nullptr).ok()) {
      ORVEX_TRY(append_text_line(out, "FP_DATA", fingerprint));
    }
  }
  return xrt_strbuf_append(out, kFileInfoClose);
}

// Creates a FileInfo for every FILEINFO child of root, in order. On success *out_created is the
// number created. When memory runs out, every FileInfo this call created is discarded again and
// the failure returned, so that the query is left as it was.
Status fileinfos_from_document(Query* query, XrtHdoNode* root, uint32_t* out_created) {
  uint32_t before = 0;
  Status status = xrt_vector_count(query->fileinfos, &before);
  if (!status.ok()) return status;
  uint32_t created = 0;
  for (uint32_t position = 0;; ++position) {
    XrtHdoNode* element = nullptr;
    Status found = xrt_hdo_child_get(root, kElementFileInfo, position, &element);
    if (!found.ok()) {
      if (found.failed()) status = found;
      break;
    }
    Status made = fileinfo_from_element(query, element, nullptr);
    xrt_hdo_release(element).ignore();
    if (made.ok()) {
      ++created;
    } else if (made.is_out_of_memory()) {
      status = made;
      break;
    }
    // Other failures (no IDENT, an ident already in the query) skip the element.
  }
  if (status.failed()) {
    uint32_t count = 0;
    xrt_vector_count(query->fileinfos, &count).ignore();
    while (count > before) fileinfo_discard_at(query, --count);
    return status;
  }
  *out_created = created;
  return kOk;
}

// Destructor of a rendered document registered with the handle manager.
quor_status_t free_rendered_text(void* text) {
  xrt_string_free(static_cast<char*>(text));
  return 0;
}

Query* query_of(quor_orvexfile_query_handle_t handle) { return reinterpret_cast<Query*>(handle); }

// Initial size of the document buffer: a guess of the size of a typical FileInfo's lines, so that
// most documents need no growth (the buffer still grows when they do).
constexpr size_t kRenderBytesPerFileInfo = 192;
constexpr size_t kRenderInitialLimit = size_t{1} << 24;

}  // namespace

Status fileinfo_list_render(XrtVector* fileinfos, XrtStrbuf* out) {
  uint32_t count = 0;
  Status status = xrt_vector_count(fileinfos, &count);
  if (!status.ok()) return status;
  ORVEX_TRY(xrt_strbuf_append(out, kListOpen));
  for (uint32_t i = 0; i < count; ++i) {
    void* element = nullptr;
    if (!xrt_vector_get(fileinfos, i, &element).ok() || element == nullptr) continue;
    ORVEX_TRY(render_fileinfo(static_cast<FileInfo*>(element), out));
  }
  return xrt_strbuf_append(out, kListClose);
}

Status fileinfo_from_element(Query* query, XrtHdoNode* element, FileInfo** out_fileinfo) {
  const char* ident = nullptr;
  ORVEX_TRY(xrt_hdo_gpath_get(element, kIdentPath, nullptr, 0, &ident));
  // Elements without a usable ident are skipped silently: a skip is no failure, so the creation
  // is not asked (it would log its refusal).
  if (xrt_string_is_empty(ident)) return QUOR_ORVEXFILE_NOT_FOUND;
  if (fileinfo_find_by_ident(query, ident, nullptr).ok()) return QUOR_ORVEXFILE_E_DUPLICATE_IDENT;
  FileInfo* fileinfo = nullptr;
  ORVEX_TRY(fileinfo_create(query, ident, nullptr, nullptr, &fileinfo));

  ScopedLock guard(fileinfo->lock);
  Status status = kOk;
  for (uint32_t i = 0; status.ok(); ++i) {
    const char* name = nullptr;
    XrtHdoValueHandle* handle = nullptr;
    Status got = xrt_hdo_value_get_by_index(element, i, &name, &handle);
    if (!got.ok()) {
      // Past the last value; a lack of memory for the handle fails the element.
      if (got.is_out_of_memory()) status = got;
      break;
    }
    const char* key = key_of_element(name);
    const char* text = nullptr;
    // Texts that are not valid UTF-8 are refused as the exported setter refuses them.
    if (key != nullptr && xrt_hdo_value_get_string(handle, &text).ok() &&
        xrt_string_is_valid_utf8(text)) {
      Status set = value_set(fileinfo, key, text, kSourceApplication);
      if (set.is_out_of_memory()) status = set;
    }
    xrt_hdo_value_release(handle).ignore();
  }
  if (!status.ok()) return status;
  if (out_fileinfo != nullptr) *out_fileinfo = fileinfo;
  return kOk;
}

}  // namespace orvex

using orvex::CallFrame;
using orvex::kQueryMagic;
using orvex::Query;
using orvex::ScopedLock;
using orvex::Status;

extern "C" {

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_query_fileinfo_render_to_xml(quor_orvexfile_query_handle_t query, char** out_xml) {
  return orvex::run_export(orvex::kApiRenderToXml, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(out_xml != nullptr));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);

    uint32_t count = 0;
    orvex::xrt_vector_count(record->fileinfos, &count).ignore();
    size_t initial = orvex::kRenderBytesPerFileInfo * (static_cast<size_t>(count) + 1);
    if (initial > orvex::kRenderInitialLimit) initial = orvex::kRenderInitialLimit;
    orvex::XrtStrbuf* buffer = nullptr;
    Status status = orvex::xrt_strbuf_create(&buffer, nullptr, initial);
    if (!status.ok()) return status;
    status = orvex::fileinfo_list_render(record->fileinfos, buffer);
    char* text = nullptr;
    if (status.ok()) status = orvex::xrt_strbuf_detach(buffer, &text, nullptr);
    orvex::xrt_strbuf_destroy(buffer).ignore();
    if (!status.ok()) return status;

    status = orvex::module_handle_manager()->handle_register(orvex::module_package_token(), text, 0,
                                                             orvex::free_rendered_text);
    if (!status.ok()) {
      orvex::xrt_string_free(text);
      return frame.fail(status);
    }
    *out_xml = text;
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_query_fileinfo_create_from_xml(
    quor_orvexfile_query_handle_t query, const char* xml, uint32_t* out_created) {
  return orvex::run_export(orvex::kApiCreateFromXml, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(CallFrame::require(xml != nullptr && xml[0] != '\0'));
    ORVEX_TRY(frame.handle(query, kQueryMagic));
    Query* record = orvex::query_of(query);
    ScopedLock guard(record->lock);
    // As for the creation of single FileInfos: a run reads the list while it goes on.
    if ((record->run_state.load() & orvex::kRunStateRunning) != 0) {
      return frame.fail(QUOR_ORVEXFILE_E_BUSY);
    }

    orvex::XrtHdoNode* root = nullptr;
    Status status = orvex::xrt_hdo_create_from_xml(xml, &root, nullptr);
    uint32_t created = 0;
    if (status.ok()) {
      status = orvex::fileinfos_from_document(record, root, &created);
      orvex::xrt_hdo_release(root).ignore();
    }
    // A document that failed created nothing: the count says so.
    if (out_created != nullptr) *out_created = status.ok() ? created : 0;
    return status;
  });
}

}  // extern "C"
