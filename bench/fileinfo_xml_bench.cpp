// Reading and writing the FILEINFO_LIST document of a large batch: files per second of
// quor_orvexfile_query_fileinfo_create_from_xml and quor_orvexfile_query_fileinfo_render_to_xml
// on documents of 1,000 to 100,000 files (and a document nested thousands of levels deep).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "quor_manager.h"
#include "quor_orvex_file.h"

namespace {

using bench::require;

// One manager and module for the whole program.
struct Module {
  quor_manager_context_t* context = nullptr;
  quor_user_handle_t user = nullptr;
  const quor_handlemanager_interface_t* handles = nullptr;

  // The order matters: the context has to exist before the library is initialized on it and before
  // the handle interface is asked of it. Each step is checked at once, so a failed set-up is
  // reported by its own name and not as a later benchmark error.
  Module() {
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    require(quor_manager_create(&config, &context) == 0, "manager create");
    require(quor_orvexfile_initialize(context) == 0, "initialize");
    require(quor_manager_user_create(&user) == 0, "user create");
    const void* table = nullptr;
    require(context->get_interface(QUOR_IFACE_HANDLEMANAGER, 0, 0, &table) == 0, "handles");
    handles = static_cast<const quor_handlemanager_interface_t*>(table);
  }
  // Teardown mirrors the constructor: the interface table and the user go first, then the library,
  // and the manager last because the rest was set up on it.
  ~Module() {
    handles->release(handles);
    quor_manager_user_release(user);
    quor_orvexfile_shutdown();
    quor_manager_destroy(context);
  }
};

// Built on the first call, which each benchmark makes before its timing loop, so set-up never
// counts as measured time. The destructor runs at program exit.
Module& module() {
  static Module m;
  return m;
}

// A realistic document: every file with a path, four tag texts, disc and track numbers.
std::string make_document(int files) {
  std::string doc = "<FILEINFO_LIST>\n";
  doc.reserve(static_cast<size_t>(files) * 420 + 64);
  char line[512];
  for (int i = 0; i < files; ++i) {
    // Twelve tracks make an album: file 25 gets album 2 and track 2.
    const int album = i / 12;
    const int track = i % 12 + 1;
    // A whole record must fit in the 512 bytes of line, since snprintf cuts off anything longer.
    // The title literal is split after \xB8 because the b and e of "benhavn" are hex digits and
    // would otherwise join the escape.
    std::snprintf(line, sizeof line,
                  "    <FILEINFO IDENT=\"file-%d\">\n"
                  "        <FILENAME>C:\\Music\\Artist %d\\Album %d &amp; Friends\\%02d - "
                  "Track %d.mp3</FILENAME>\n"
                  "        <ALBUM_ARTIST>Artist %d</ALBUM_ARTIST>\n"
                  "        <ALBUM_TITLE>Album %d &amp; Friends</ALBUM_TITLE>\n"
                  "        <TRACK_ARTIST>Artist %d feat. Guest</TRACK_ARTIST>\n"
                  "        <TRACK_TITLE>Track %d (Live in K\xC3\xB8"
                  "benhavn)</TRACK_TITLE>\n"
                  "        <DISC_NUM>1</DISC_NUM>\n"
                  "        <TRACK_NUM>%d</TRACK_NUM>\n"
                  "    </FILEINFO>\n",
                  i, album % 500, album, track, i, album % 500, album, album % 500, i, track);
    doc += line;
  }
  doc += "</FILEINFO_LIST>\n";
  return doc;
}

void BM_CreateFromXml(benchmark::State& state) {
  Module& m = module();
  const int files = static_cast<int>(state.range(0));
  const std::string doc = make_document(files);
  for (auto _ : state) {
    // Each iteration needs an empty query, or files from earlier rounds would pile up in it. Its
    // creation, the count check and its release stay outside the timed part.
    state.PauseTiming();
    quor_orvexfile_query_handle_t query = nullptr;
    require(quor_orvexfile_query_create(m.user, nullptr, nullptr, &query) == 0, "query create");
    state.ResumeTiming();
    uint32_t created = 0;
    require(quor_orvexfile_query_fileinfo_create_from_xml(query, doc.c_str(), &created) == 0,
            "create from xml");
    state.PauseTiming();
    require(created == static_cast<uint32_t>(files), "created count");
    require(quor_orvexfile_query_release(query) == 0, "query release");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * files);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
  state.counters["files"] = files;
}

// The query is filled once before the loop, and each iteration renders the same files again.
void BM_RenderToXml(benchmark::State& state) {
  Module& m = module();
  const int files = static_cast<int>(state.range(0));
  const std::string doc = make_document(files);
  quor_orvexfile_query_handle_t query = nullptr;
  require(quor_orvexfile_query_create(m.user, nullptr, nullptr, &query) == 0, "query create");
  uint32_t created = 0;
  require(quor_orvexfile_query_fileinfo_create_from_xml(query, doc.c_str(), &created) == 0,
          "create from xml");
  for (auto _ : state) {
    char* xml = nullptr;
    require(quor_orvexfile_query_fileinfo_render_to_xml(query, &xml) == 0, "render");
    benchmark::DoNotOptimize(xml);
    // The rendered text belongs to the caller. Releasing it here keeps memory flat over the
    // iterations, and its cost is part of the measured time.
    require(m.handles->handle_release(xml) == 0, "text release");
  }
  require(quor_orvexfile_query_release(query) == 0, "query release");
  state.SetItemsProcessed(state.iterations() * files);
  state.counters["files"] = files;
}

// One FILEINFO whose title sits inside thousands of nested unknown elements.
void BM_DeepNesting(benchmark::State& state) {
  Module& m = module();
  const int depth = static_cast<int>(state.range(0));
  // The title element closes before the nesting starts. Depth 2 appends <X><X>y</X></X> after it,
  // so each level adds 7 bytes.
  std::string doc = "<FILEINFO_LIST><FILEINFO IDENT=\"deep\"><TRACK_TITLE>t</TRACK_TITLE>";
  for (int i = 0; i < depth; ++i) doc += "<X>";
  doc += "y";
  for (int i = 0; i < depth; ++i) doc += "</X>";
  doc += "</FILEINFO></FILEINFO_LIST>";
  // Unlike in BM_CreateFromXml, creating and releasing the query is timed here too.
  for (auto _ : state) {
    quor_orvexfile_query_handle_t query = nullptr;
    require(quor_orvexfile_query_create(m.user, nullptr, nullptr, &query) == 0, "query create");
    uint32_t created = 0;
    require(quor_orvexfile_query_fileinfo_create_from_xml(query, doc.c_str(), &created) == 0,
            "create from xml");
    require(created == 1, "created count");
    require(quor_orvexfile_query_release(query) == 0, "query release");
  }
  // With bytes as the measure, parsing time proportional to depth shows as a steady rate, while
  // faster growth shows as a falling one.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

// Each Arg is a separate run and arrives as state.range(0).
BENCHMARK(BM_CreateFromXml)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderToXml)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepNesting)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
