// LibraryID: a whole music library identified folder by folder. The files are ordered by path and
// cut into folders (files of one directory); a large folder is cut into batches of bounded size
// that keep alike-named files together, and each batch is identified as a single-result AlbumID
// run. The host receives the results through the callbacks of each batch; a batch's candidates are
// released once it is done, so that the memory held stays bounded by one batch. The export
// quor_orvexfile_query_do_libraryid starts the run on the calling thread or on the query's
// identification thread.
#pragma once

#include <cstdint>

#include "support/xrt_status.h"

namespace orvex {

struct Query;
struct FileInfo;
struct XrtVector;

// Unit name of LibraryID in log records.
inline constexpr const char* kUnitLibraryId = "vrel_libraryid";

// Files per batch when the query sets no batch size.
inline constexpr uint32_t kLibraryIdDefaultBatchSize = 150;
// Bytes of a directory compared when files are cut into folders.
inline constexpr uint32_t kLibraryIdDirectoryBytes = 259;
// Characters of the name keys compared when a large folder is cut into batches.
inline constexpr uint32_t kLibraryIdNameKeyChars = 5;

// The batch size of the query's option "quor_vrel_option_batch_size": 150 when absent, at least 1.
uint32_t libraryid_batch_size(Query* query);

// The name key of a path: its last component from the first letter on, without a leading "The ".
// Points into path; "" for no path.
const char* libraryid_name_key(const char* path);

// Order of the run's files (FileInfo pointers): by file name, ASCII letter case ignored, a file
// without a name first; files equal in that in their creation order.
int libraryid_path_compare(const void* a, const void* b);
// Order of the files of a large folder (FileInfo pointers): path template index, then the first
// five characters of the name key with ASCII letter case ignored. Files comparing equal stay in
// one batch.
int libraryid_batch_compare(const void* a, const void* b);
// The order a large folder is sorted in before it is cut: libraryid_batch_compare, then files equal
// in it in their creation order.
int libraryid_batch_order(const void* a, const void* b);

// True when two files lie in one folder: both have a path and their directories are equal (at most
// 259 bytes, ASCII letter case ignored), or neither has a path.
bool libraryid_same_folder(const FileInfo* a, const FileInfo* b);

// The size batches of a folder of n files aim at for batch size batch: n halved until it is not
// above batch (an even size t becomes t / 2 + 1, an odd one t / 2).
uint32_t libraryid_target_size(uint32_t n, uint32_t batch);

// Length of the batch of folder (FileInfo pointers in batch order) starting at start: target files,
// then every following file comparing equal to the one before it.
uint32_t libraryid_batch_length(XrtVector* folder, uint32_t start, uint32_t target);

// Identifies one batch of files (FileInfo pointers, not owned) as a single-result AlbumID run.
using LibraryIdBatchFn = Status (*)(Query* query, XrtVector* files);

// Processes the folder of count files starting at position first of files (the run's files in path
// order): cuts it into batches, numbers them, and runs core on each, releasing every batch's
// candidates after it. Ends at the first error of a batch.
Status libraryid_folder(Query* query, XrtVector* files, uint32_t first, uint32_t count,
                        LibraryIdBatchFn core);

// The run body (the identification thread calls it unchanged): libraryid_identify with the
// AlbumID batch core.
Status libraryid_run(Query* query);
// The run over the query's files in path order, folder by folder, with core identifying each
// batch. Returns the first error of a batch, else 0.
Status libraryid_identify(Query* query, LibraryIdBatchFn core);

}  // namespace orvex
