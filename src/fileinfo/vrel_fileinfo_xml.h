// The FileInfo XML exchange: the FileInfos of a query written as a FILEINFO_LIST document, and
// FileInfos created from such a document.
//
// Written document (UTF-8, one element per line, each line ending with "\n"):
//
//   <FILEINFO_LIST>
//       <FILEINFO IDENT="ident">          one per FileInfo, in the order of the query's list
//           <FILENAME>...</FILENAME>      each line only when the FileInfo has the field:
//           <ALBUM_ARTIST>...             file name, then the tag block's album artist, album
//           <ALBUM_TITLE>...              title, track artist, track title, disc and track
//           <TRACK_ARTIST>...             number (not 0, signed decimal), and the fingerprint
//           <TRACK_TITLE>...              text when one is held
//           <DISC_NUM>...
//           <TRACK_NUM>...
//           <FP_DATA>...
//       </FILEINFO>
//   </FILEINFO_LIST>
//
// Texts are escaped: "&" "<" ">" everywhere, the double quote also in the IDENT attribute, and
// leading white space of element content as character references (the reader drops white space
// at the start of a text, so written raw it would be lost on the way back).
//
// Accepted document: any root element; its children named FILEINFO (any letter case) in document
// order, each with an IDENT attribute and leaf elements whose names (any letter case) map to value
// keys, with some alternative names (TRACK_NAME, ARTIST_NAME, ALBUM_NAME, FPDATA, ...) and some
// keys that are never written (TUI_ID, TUI_TAG, MUI_ID, MEDIA_ID, TAG_ID, KAVL_ID).
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

struct FileInfo;
struct Query;
struct XrtHdoNode;
struct XrtStrbuf;
struct XrtVector;

// Appends the FILEINFO_LIST document of the FileInfos in fileinfos (a query's FileInfo list) to
// out. Each FileInfo is read under its lock. A failure of the buffer is returned; out then holds
// part of the document.
Status fileinfo_list_render(XrtVector* fileinfos, XrtStrbuf* out);

// Creates one FileInfo of query from a FILEINFO element node: the ident from its IDENT attribute,
// then every accepted text value of the node in order, with the source
// "quor_vrel_fileinfo_value_source_application". Called with the query lock held.
//
// Returns 0 with the FileInfo in *out_fileinfo (may be NULL). An element without IDENT or with an
// empty one gives not found, one whose ident is already in the query
// QUOR_ORVEXFILE_E_DUPLICATE_IDENT, both without a failure record; a failed creation gives its
// failure. Values that fail are left out (a TAGID that does not parse, a text that is not valid
// UTF-8), except when memory runs out: then the out-of-memory status is returned and the FileInfo,
// already in the query, is left to the caller to discard (it is the last of the query's list).
Status fileinfo_from_element(Query* query, XrtHdoNode* element, FileInfo** out_fileinfo);

}  // namespace orvex
