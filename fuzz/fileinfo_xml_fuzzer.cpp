// Fuzz target of the FileInfo XML exchange through the public API. The input (up to its first NUL
// byte) is handed to quor_orvexfile_query_fileinfo_create_from_xml on a query of an initialized
// module. When the document is taken, the query is rendered, the rendering is read into a second
// query, and that query is rendered again.
// A document that is taken is then read once more with one of the allocations of that reading
// made to fail (chosen from the input's bytes): the reading must then fail with out of memory and
// create nothing, or succeed with the same count.
// Aborts when a failed document created anything or gave a status other than the reader's, when
// the count differs from the query's FileInfos, when the rendering does not parse or gives another
// count, when the second rendering differs from the first, when the reading under allocation
// failure breaks its rule, and when a rendered text stays registered with the handle manager. The
// queries are reused: their FileInfos are removed after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quor_manager.h"
#include "quor_manager_testing.h"
#include "quor_orvex_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Fixture {
  quor_manager_context_t* context = nullptr;
  quor_user_handle_t user = nullptr;
  quor_orvexfile_query_handle_t query = nullptr;
  quor_orvexfile_query_handle_t second = nullptr;
  const quor_handlemanager_interface_t* handles = nullptr;
  uint32_t handles_registered = 0;  // with both queries and no rendered text
};

void ignore_log(uint32_t, const char*, uint32_t, uint32_t, const char*, ...) {}

// Releases what the fixture holds when the process ends, so leak checks see only real leaks.
void tear_down(Fixture* f) {
  check(quor_orvexfile_query_release(f->query) == 0);
  check(quor_orvexfile_query_release(f->second) == 0);
  f->handles->release(f->handles);
  check(quor_manager_user_release(f->user) == 0);
  check(quor_orvexfile_shutdown() == 0);
  check(quor_manager_destroy(f->context) == 0);
  delete f;
}

const Fixture* fixture() {
  static Fixture* made = [] {
    quor_manager_config_t config;
    quor_manager_config_init(&config);
    // Failure records are written (to nowhere), so that their paths run too.
    config.log_function = ignore_log;
    for (uint32_t& mask : config.log_masks) mask = QUOR_LOG_LEVEL_ERROR;
    quor_manager_context_t* context = nullptr;
    check(quor_manager_create(&config, &context) == 0);
    check(quor_orvexfile_initialize(context) == 0);
    quor_user_handle_t user = nullptr;
    check(quor_manager_user_create(&user) == 0);
    auto* f = new Fixture;
    f->context = context;
    f->user = user;
    check(quor_orvexfile_query_create(user, nullptr, nullptr, &f->query) == 0);
    check(quor_orvexfile_query_create(user, nullptr, nullptr, &f->second) == 0);
    const void* table = nullptr;
    check(context->get_interface(QUOR_IFACE_HANDLEMANAGER, 0, 0, &table) == 0);
    f->handles = static_cast<const quor_handlemanager_interface_t*>(table);
    quor_manager_testing_state_t state{};
    quor_manager_testing_state(&state);
    f->handles_registered = state.handles_registered;
    std::atexit([] { tear_down(made); });
    return f;
  }();
  return made;
}

uint32_t count_of(quor_orvexfile_query_handle_t query) {
  uint32_t count = 0;
  check(quor_orvexfile_query_fileinfo_count(query, &count) == 0);
  return count;
}

void remove_all(quor_orvexfile_query_handle_t query) {
  for (uint32_t n = count_of(query); n > 0; --n) {
    quor_orvexfile_fileinfo_handle_t file = nullptr;
    check(quor_orvexfile_query_fileinfo_get_by_index(query, n - 1, &file) == 0);
    check(quor_orvexfile_query_fileinfo_remove(query, file) == 0);
  }
}

// The statuses a document can fail with: empty input, and the XML reader's failures mapped into
// the module's codes.
bool is_document_status(uint32_t code) {
  switch (code) {
    case QUOR_ORVEXFILE_E_INVALID_ARG:
    case 0x9082000Bu:  // "<!" not followed by a hyphen
    case 0x90820120u:  // syntax error
    case 0x90820121u:  // a byte that cannot start a token
    case 0x90820122u:  // input ends inside a comment
      return true;
    default:
      return false;
  }
}

std::string render(const Fixture* f, quor_orvexfile_query_handle_t query) {
  char* xml = nullptr;
  check(quor_orvexfile_query_fileinfo_render_to_xml(query, &xml) == 0);
  check(xml != nullptr);
  std::string text = xml;
  check(f->handles->handle_release(xml) == 0);
  return text;
}

// Reads document again with allocation n of the reading made to fail.
void read_under_allocation_failure(const Fixture* f, const char* document, uint64_t n,
                                   uint32_t expected) {
  quor_manager_testing_alloc_reset();
  quor_manager_testing_fail_alloc_at(n);
  uint32_t created = 0xC0FFEEu;
  quor_status_t status =
      quor_orvexfile_query_fileinfo_create_from_xml(f->query, document, &created);
  quor_manager_testing_alloc_reset();
  if (status == 0) {
    check(created == expected);
  } else {
    check(status == QUOR_ORVEXFILE_E_NO_MEMORY);
    check(created == 0);
  }
  check(count_of(f->query) == created);
  remove_all(f->query);
}

// FNV-1a over the input, to choose the allocation that fails.
uint64_t hash_of(const uint8_t* data, size_t size) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture* f = fixture();
  // A terminated copy of its own, so that a read past the document's end is caught.
  std::vector<char> document(data, data + size);
  document.push_back('\0');

  uint32_t created = 0xC0FFEEu;
  quor_manager_testing_alloc_reset();
  quor_status_t status =
      quor_orvexfile_query_fileinfo_create_from_xml(f->query, document.data(), &created);
  const uint64_t allocations = quor_manager_testing_alloc_count();
  if (status != 0) {
    check(is_document_status(status));
    check(count_of(f->query) == 0);
    check(created == (status == QUOR_ORVEXFILE_E_INVALID_ARG ? 0xC0FFEEu : 0u));
    return 0;
  }
  check(created == count_of(f->query));

  const std::string first = render(f, f->query);
  uint32_t again = 0xC0FFEEu;
  check(quor_orvexfile_query_fileinfo_create_from_xml(f->second, first.c_str(), &again) == 0);
  check(again == created);
  check(count_of(f->second) == created);
  const std::string second = render(f, f->second);
  check(second == first);

  remove_all(f->query);
  remove_all(f->second);
  if (allocations > 0) {
    read_under_allocation_failure(f, document.data(), 1 + hash_of(data, size) % allocations,
                                  created);
  }
  quor_manager_testing_state_t state{};
  quor_manager_testing_state(&state);
  check(state.handles_registered == f->handles_registered);
  return 0;
}
