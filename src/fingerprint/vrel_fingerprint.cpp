// Fingerprint sessions of a FileInfo: the begin / write / end exports over the DSP component, the
// delivery function, closing a session, and obtaining a file's fingerprint through the host.
#include "fingerprint/vrel_fingerprint.h"

#include "fileinfo/vrel_fileinfo.h"
#include "frame/module_frame.h"
#include "frame/module_state.h"
#include "frame/module_status.h"
#include "query/vrel_callbacks.h"
#include "query/vrel_query.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_sync.h"

namespace orvex {

namespace {

constexpr const char* kUnit = kUnitFingerprint;

constexpr ExportEntry kApiBegin{"quor_orvexfile_fileinfo_fingerprint_begin", kUnitFingerprint};
constexpr ExportEntry kApiWrite{"quor_orvexfile_fileinfo_fingerprint_write", kUnitFingerprint};
constexpr ExportEntry kApiEnd{"quor_orvexfile_fileinfo_fingerprint_end", kUnitFingerprint};

// Kind of fingerprint asked of the DSP, and of the text rendered from its data.
constexpr uint32_t kFingerprintKind = 1;

// Time a thread waiting for another one's fingerprint sleeps between looks.
constexpr uint32_t kEnsurePollMs = 1;

void info(const char* text) { log_message(kLogInfo, kPackageModule, text); }

// DSP sample format of a sample width: 8, 16 and 32 bits; 0 for any other width.
uint32_t sample_format_of(uint32_t sample_bits) {
  switch (sample_bits) {
    case 8:
      return QUOR_DSP_SAMPLE_U8;
    case 16:
      return QUOR_DSP_SAMPLE_S16;
    case 32:
      return QUOR_DSP_SAMPLE_S32;
    default:
      return 0;
  }
}

// True when writes to fileinfo are refused: its query is cancelled or its gathering is stopping.
bool writes_refused(const FileInfo* fileinfo, bool* out_cancelled) {
  const Query* query = fileinfo->query;
  *out_cancelled = query != nullptr && query_cancelled(query);
  return *out_cancelled || (query != nullptr && query->fp_join.load() > 0);
}

}  // namespace

void fingerprint_deliver(void* context, void* source, quor_fp_data_t data) {
  auto* fileinfo = static_cast<FileInfo*>(context);
  const quor_dsp_interface_t* dsp = module_dsp();
  if (dsp == nullptr) return;
  if (fileinfo != nullptr) {
    // Normally called from inside fp_write or fp_finish, where the lock is already held.
    ScopedLock guard(fileinfo->lock);
    if (fileinfo->fp_discard == 0) {
      char* text = nullptr;
      if (dsp->fp_render(source, &data, kFingerprintKind, &text) == 0) {
        // The fingerprint comes from the file's own audio, not from a value the host gave.
        Status stored =
            value_set(fileinfo, QUOR_VREL_FILEINFO_VALUE_FINGERPRINT, text, kSourceFilename);
        if (stored.ok()) {
          fileinfo->fp_acquired = 1;
        } else {
          ORVEX_FAIL(stored).ignore();
        }
        static_cast<void>(dsp->fp_text_free(text));
      }
    }
  }
  static_cast<void>(dsp->fp_data_release(data));
}

Status fingerprint_close(FileInfo* fileinfo) {
  if (fileinfo == nullptr) return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  Status result = kOk;
  const quor_dsp_interface_t* dsp = module_dsp();
  if (fileinfo->fp_session != nullptr && dsp != nullptr) {
    quor_fp_session_t session = fileinfo->fp_session;
    // Its result is not used: a delivery it makes is what counts.
    static_cast<void>(dsp->fp_finish(session, &fileinfo->fp_result_flags));
    result = dsp->fp_release(session);
    fileinfo->fp_session = nullptr;
    fileinfo->fp_discard = 1;
  }
  // Writes refused by a cancel or a stop leave the attempt open for a later run.
  if (fileinfo->fp_write_aborted == 0) fileinfo->fp_finished = 1;
  return result;
}

Status fingerprint_ensure(Query* query, FileInfo* fileinfo) {
  if (query == nullptr || fileinfo == nullptr) {
    return ORVEX_FAIL(QUOR_ORVEXFILE_E_INVALID_ARG);
  }
  bool obtain = false;
  {
    ScopedLock guard(fileinfo->lock);
    if (fileinfo->fp_acquired != 0) return kOk;
    if (fileinfo->fp_finished != 0) return QUOR_ORVEXFILE_NOT_FOUND;
    if (fileinfo->fp_in_progress == 0) {
      fileinfo->fp_in_progress = 1;
      obtain = true;
    }
  }

  if (obtain) {
    // The host feeds audio (or sets the value) from inside the callback, without our lock.
    dispatch_get_fingerprint(query, fileinfo).ignore();
    ScopedLock guard(fileinfo->lock);
    Status closed = fingerprint_close(fileinfo);
    fileinfo->fp_in_progress = 0;
    if (fileinfo->fp_acquired == 0) return QUOR_ORVEXFILE_NOT_FOUND;
    if (!closed.ok()) return ORVEX_FAIL(map_error(closed));
    return kOk;
  }

  for (;;) {
    {
      ScopedLock guard(fileinfo->lock);
      if (fileinfo->fp_in_progress == 0) {
        return fileinfo->fp_acquired != 0 ? kOk : Status(QUOR_ORVEXFILE_NOT_FOUND);
      }
    }
    xrt_thread_sleep(kEnsurePollMs).ignore();
  }
}

}  // namespace orvex

using orvex::CallFrame;
using orvex::FileInfo;
using orvex::kFileInfoMagic;
using orvex::ScopedLock;
using orvex::Status;

extern "C" {

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_fingerprint_begin(
    quor_orvexfile_fileinfo_handle_t fileinfo, uint32_t sample_rate, uint32_t sample_bits,
    uint32_t channels) {
  return orvex::run_export(orvex::kApiBegin, [&](const CallFrame& frame) -> Status {
    // The format is checked before the handle: a refused format never reaches the FileInfo.
    ORVEX_TRY(frame.require_handle(fileinfo));
    ORVEX_TRY(CallFrame::require(sample_rate != 0 && sample_bits != 0 && channels != 0));
    const quor_dsp_interface_t* dsp = orvex::module_dsp();
    if (dsp == nullptr) return frame.fail(QUOR_ORVEXFILE_E_NO_DSP);
    const uint32_t format = orvex::sample_format_of(sample_bits);
    if (format == 0 || channels > 2) return frame.fail(QUOR_ORVEXFILE_E_UNSUPPORTED);
    ORVEX_TRY(frame.validate(fileinfo, kFileInfoMagic));

    FileInfo* record = orvex::fileinfo_of(fileinfo);
    ScopedLock guard(record->lock);
    // A session already open keeps its format.
    if (record->fp_session != nullptr) return orvex::kOk;
    quor_fp_session_t session = nullptr;
    Status status = dsp->fp_create(orvex::kFingerprintKind, sample_rate, format, channels, 0,
                                   orvex::fingerprint_deliver, record, &session);
    if (!status.ok()) return frame.fail(orvex::map_error(status));
    record->fp_session = session;
    record->fp_discard = 0;
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t quor_orvexfile_fileinfo_fingerprint_write(
    quor_orvexfile_fileinfo_handle_t fileinfo, const void* audio_data, size_t audio_data_size,
    uint8_t* out_complete) {
  return orvex::run_export(orvex::kApiWrite, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    const quor_dsp_interface_t* dsp = orvex::module_dsp();
    if (dsp == nullptr) return frame.fail(QUOR_ORVEXFILE_E_NO_DSP);

    FileInfo* record = orvex::fileinfo_of(fileinfo);
    ScopedLock guard(record->lock);
    if (record->fp_session == nullptr) return frame.fail(QUOR_ORVEXFILE_E_NO_SESSION);
    if (record->fp_acquired != 0) {
      if (out_complete != nullptr) *out_complete = 1;
      return orvex::kOk;
    }
    bool cancelled = false;
    if (orvex::writes_refused(record, &cancelled)) {
      record->fp_write_aborted = 1;
      if (out_complete != nullptr) *out_complete = 1;
      return cancelled ? Status(QUOR_ORVEXFILE_ABORTED) : orvex::kOk;
    }
    // The bytes go to the DSP unchanged; it may deliver the fingerprint before it returns.
    uint32_t scratch = 0;
    Status status = dsp->fp_write(record->fp_session, audio_data, audio_data_size, 0, 0, &scratch);
    if (!status.ok()) return frame.fail(orvex::map_error(status));
    if (out_complete != nullptr) *out_complete = record->fp_acquired;
    if (record->fp_acquired != 0) orvex::info("fingerprint acquired");
    return orvex::kOk;
  });
}

QUOR_ORVEXFILE_API quor_status_t
quor_orvexfile_fileinfo_fingerprint_end(quor_orvexfile_fileinfo_handle_t fileinfo) {
  return orvex::run_export(orvex::kApiEnd, [&](const CallFrame& frame) -> Status {
    ORVEX_TRY(frame.handle(fileinfo, kFileInfoMagic));
    if (orvex::module_dsp() == nullptr) return frame.fail(QUOR_ORVEXFILE_E_NO_DSP);

    FileInfo* record = orvex::fileinfo_of(fileinfo);
    ScopedLock guard(record->lock);
    if (record->fp_session == nullptr) return frame.fail(QUOR_ORVEXFILE_E_NO_SESSION);
    // A fingerprint that arrived during the writes leaves the session open until the FileInfo is
    // released or a close runs.
    if (record->fp_acquired != 0) return orvex::kOk;
    Status status = orvex::fingerprint_close(record);
    if (status.ok() && record->fp_acquired != 0) {
      if ((record->fp_result_flags & orvex::kFpResultReducedAudio) != 0) {
        orvex::info("fingerprint acquired with reduced audio");
      } else if ((record->fp_result_flags & orvex::kFpResultAllSilence) != 0) {
        orvex::info("fingerprint was all silence");
      } else {
        orvex::info("fingerprint acquired");
      }
    }
    if (record->fp_acquired == 0) orvex::info("fingerprint not acquired");
    if (!status.ok()) return frame.fail(orvex::map_error(status));
    return orvex::kOk;
  });
}

}  // extern "C"
