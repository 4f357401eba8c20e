// The one place where orvex identify starts an identification mode of the library and reads what
// the library recorded for a file in error.
#include "orvex_identify.h"

namespace orvex::tool {

quor_status_t run_identify_mode(quor_orvexfile_query_handle_t query, IdentifyMode mode, bool all) {
  const uint32_t flags =
      QUOR_ORVEXFILE_RUN_FLAG_DEFAULT | (all ? QUOR_ORVEXFILE_RUN_FLAG_RETURN_ALL : 0u);
  switch (mode) {
    case IdentifyMode::kTrack:
      return quor_orvexfile_query_do_trackid(query, flags);
    case IdentifyMode::kAlbum:
      return quor_orvexfile_query_do_albumid(query, flags);
    case IdentifyMode::kLibrary:
      // LibraryID keeps one candidate per file: the caller refuses --all for it.
      return quor_orvexfile_query_do_libraryid(query, QUOR_ORVEXFILE_RUN_FLAG_DEFAULT);
  }
  return QUOR_ORVEXFILE_E_INVALID_ARG;
}

uint32_t file_error_status(quor_orvexfile_fileinfo_handle_t fileinfo) {
  int32_t file_status = 0;
  const quor_error_record_t* record = nullptr;
  if (quor_orvexfile_fileinfo_status(fileinfo, &file_status, &record) == 0 && record != nullptr &&
      record->status != 0) {
    return static_cast<uint32_t>(record->status);
  }
  return QUOR_ORVEXFILE_E_NO_DATA;
}

}  // namespace orvex::tool
