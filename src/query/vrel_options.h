// Options of a query: key/value texts set by the host before a run. The lookup mode, the content
// bits and the online-processing switch are typed fields of the query; the other options are texts
// in the query's option map. No query lock is taken: the typed fields are single atomic words (the
// content word is changed by atomic OR and AND, so that concurrent sets lose no bit) and the map is
// a thread-safe container.
#pragma once

#include "query/vrel_query.h"
#include "support/xrt_status.h"

namespace orvex {

// Defaults written into the option map at creation.
inline constexpr const char* kDefaultThreadPriority = "-3";
inline constexpr const char* kDefaultBatchSize = "150";

// Sets an option; QUOR_ORVEXFILE_E_INVALID_ARG for an unknown key or a refused value (the earlier
// setting stays). Not yet mapped or logged for the export.
Status query_option_set(Query* query, const char* key, const char* value);
// Reads an option: a text owned by the query or a constant of the module (NULL for a lookup mode
// never set). kContainerNotFound for a text option the map does not hold.
Status query_option_get(Query* query, const char* key, const char** out_value);

// The text of option key in the option map, or NULL when absent (for the units that read
// options).
const char* query_option_text(Query* query, const char* key);

// The module's own copy of a lookup mode text ("quor_lookupmode_online", "..._online_nocache",
// "..._online_norcache", "..._local", letter case must match), or NULL for any other text.
const char* lookup_mode_text(const char* text);

}  // namespace orvex
