// Deterministic test DSP. fp_create receives no table, so each TestDsp takes one of a fixed
// number of slots and hands out a table whose functions are bound to that slot. Deliveries run
// without the DSP's lock held: the receiver calls fp_render and fp_data_release from inside them.
#include "dsp/test_dsp.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "component_slots.h"

namespace orvex::platform {

namespace {

// A slot is held from construction to destruction, so this caps how many TestDsp objects can each
// have one at once. State::slot starts at this value, one past the last index.
constexpr size_t kSlots = 8;
// This is also the hash of zero bytes, so an empty session's text ends in cbf29ce484222325.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the running hash, so chunks chain: hashing "a" and then "b" gives the same value as
// hashing "ab" at once. With length 0 the hash comes back unchanged and bytes is not read, so a
// null pointer is fine there.
uint64_t fnv1a(uint64_t hash, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

// Used both for deliveries and by fingerprint_of, which keeps expected and delivered texts
// identical. The longest text is 7 characters of prefix, three numbers of up to 10 digits, three
// colons and 16 hex digits: 56 characters plus the terminator, well within the 96 bytes.
std::string format_fingerprint(uint32_t sample_format, uint32_t sample_rate, uint32_t channels,
                               uint64_t hash) {
  char text[96];
  std::snprintf(text, sizeof text, "TESTFP:%u:%u:%u:%016llx", sample_format, sample_rate, channels,
                static_cast<unsigned long long>(hash));
  return text;
}

// Lives in raw memory from quor_mem_alloc and is freed without a destructor call, so its members
// must stay trivially destructible. Its address is the session handle.
struct Session {
  uint32_t sample_rate;
  uint32_t sample_format;
  uint32_t channels;
  quor_fp_deliver_fn deliver;
  void* context;
  uint64_t hash;
  // Bytes that went into hash, which can be fewer than were written: bytes past the delivery point
  // are left out.
  uint64_t hashed_bytes;
  bool delivered;
};

// Same size as the buffer in format_fingerprint, so copying a text here cannot cut it. Its address
// is the data handle.
struct Data {
  char text[96];
};

}  // namespace

// Everything behind one TestDsp. The mutex guards the settings, the counters and the three sets of
// live blocks; the slot and the table are set once by the constructor.
struct TestDsp::State {
  mutable std::mutex mutex;
  size_t slot = kSlots;
  size_t deliver_after = 0;
  bool deliver_empty = false;
  bool never_deliver = false;
  uint32_t result_flags = 0;
  quor_status_t create_status = 0;
  quor_status_t write_status = 0;
  quor_status_t finish_status = 0;
  quor_status_t release_status = 0;
  quor_status_t render_status = 0;
  uint32_t sessions_created = 0;
  uint32_t deliveries = 0;
  uint32_t writes = 0;
  uint64_t bytes_written = 0;
  uint32_t finishes = 0;
  // Handouts by factory minus accepted releases; all handouts share the one table below.
  uint32_t tables_live = 0;
  CreateArgs last_create;
  // The live handles. An incoming handle is looked up here before it is cast and dereferenced, so
  // an unknown or already released one is rejected without touching its memory.
  std::set<const void*> sessions;
  std::set<const void*> data;
  std::set<const void*> texts;
  quor_dsp_interface_t table{};

  // A delivery to make once the lock is dropped.
  struct Pending {
    quor_fp_deliver_fn deliver = nullptr;
    void* context = nullptr;
    void* source = nullptr;
    quor_fp_data_t data = nullptr;
  };

  // Prepares the session's delivery (called with the lock held); false when the data could not
  // be allocated (the session may deliver later).
  bool prepare_delivery(Session* session, Pending* out) {
    // Allocation comes first: when it fails, delivered and the counter are still unchanged, so a
    // later call can try again.
    auto* block = static_cast<Data*>(quor_mem_alloc(sizeof(Data)));
    if (block == nullptr) return false;
    std::string text = format_fingerprint(session->sample_format, session->sample_rate,
                                          session->channels, session->hash);
    std::snprintf(block->text, sizeof block->text, "%s", text.c_str());
    // Must be registered before the callback runs, because the receiver may render or release the
    // data from inside it.
    data.insert(block);
    session->delivered = true;
    deliveries += 1;
    *out = Pending{session->deliver, session->context, session,
                   reinterpret_cast<quor_fp_data_t>(block)};
    return true;
  }

  // Works from the copied callback and context rather than from the session, which another thread
  // may release once the lock is dropped.
  static void run(const Pending& pending) {
    if (pending.deliver != nullptr) pending.deliver(pending.context, pending.source, pending.data);
  }

  quor_status_t on_release_table(const quor_dsp_interface_t* released) {
    std::lock_guard<std::mutex> guard(mutex);
    if (released != &table || tables_live == 0) return QUOR_MANAGER_E_INVALID_ARG;
    tables_live -= 1;
    return 0;
  }

  quor_status_t on_create(uint32_t kind, uint32_t sample_rate, uint32_t sample_format,
                          uint32_t channels, uint32_t reserved, quor_fp_deliver_fn deliver,
                          void* context, quor_fp_session_t* out_session) {
    std::lock_guard<std::mutex> guard(mutex);
    // Recorded before any check, so last_create also shows the arguments of calls that fail.
    last_create = CreateArgs{kind, sample_rate, sample_format, channels, reserved, context};
    if (create_status != 0) return create_status;
    if (out_session == nullptr || deliver == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
    auto* session = static_cast<Session*>(quor_mem_alloc(sizeof(Session)));
    if (session == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
    *session =
        Session{sample_rate, sample_format, channels, deliver, context, kFnvOffset, 0, false};
    sessions.insert(session);
    sessions_created += 1;
    *out_session = reinterpret_cast<quor_fp_session_t>(session);
    return 0;
  }

  // Counts the write, hashes the part of it that belongs to the fingerprint and, once
  // deliver_after bytes are hashed, prepares the delivery under the lock and makes it after the
  // inner scope ends.
  quor_status_t on_write(quor_fp_session_t handle, const void* pcm, size_t byte_count,
                         uint32_t* out_word) {
    Pending pending;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (sessions.count(handle) == 0) return QUOR_MANAGER_E_INVALID_ARG;
      // A forced failure returns before the counters, so such a write changes neither writes nor
      // bytes_written.
      if (write_status != 0) return write_status;
      if (pcm == nullptr && byte_count != 0) return QUOR_MANAGER_E_INVALID_ARG;
      auto* session = reinterpret_cast<Session*>(handle);
      writes += 1;
      bytes_written += byte_count;
      if (out_word != nullptr) *out_word = 0;
      // Bytes that come after the delivery are still counted above but no longer hashed.
      if (session->delivered || never_deliver) return 0;
      const auto* bytes = static_cast<const uint8_t*>(pcm);
      if (deliver_after == 0) {
        session->hash = fnv1a(session->hash, bytes, byte_count);
        session->hashed_bytes += byte_count;
        return 0;
      }
      auto hashed = static_cast<size_t>(session->hashed_bytes);
      // With deliver_after 10 and 6 bytes hashed, a write of 8 has 4 wanted: 4 are hashed, the
      // other 4 are ignored and the delivery follows. The comparison keeps the unsigned
      // subtraction from wrapping when the threshold was lowered during the session.
      size_t wanted = hashed < deliver_after ? deliver_after - hashed : 0;
      size_t taken = byte_count < wanted ? byte_count : wanted;
      session->hash = fnv1a(session->hash, bytes, taken);
      session->hashed_bytes += taken;
      if (session->hashed_bytes < deliver_after) return 0;
      // A failed allocation is not reported to the writer. The next write, even an empty one,
      // finds the threshold already reached and tries again.
      if (!prepare_delivery(session, &pending)) return 0;
    }
    run(pending);
    return 0;
  }

  quor_status_t on_finish(quor_fp_session_t handle, uint32_t* out_result_flags) {
    Pending pending;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (sessions.count(handle) == 0) return QUOR_MANAGER_E_INVALID_ARG;
      // Unlike on_write, this counts the call before the forced status is checked, so failed
      // finishes are included.
      finishes += 1;
      if (finish_status != 0) return finish_status;
      auto* session = reinterpret_cast<Session*>(handle);
      if (out_result_flags != nullptr) *out_result_flags = result_flags;
      // A nonzero deliver_after rules out delivery here, so a session that stayed short of its
      // threshold ends without one.
      bool wanted = !session->delivered && !never_deliver && deliver_after == 0 &&
                    (session->hashed_bytes != 0 || deliver_empty);
      if (!wanted || !prepare_delivery(session, &pending)) return 0;
    }
    run(pending);
    return 0;
  }

  quor_status_t on_release(quor_fp_session_t handle) {
    std::lock_guard<std::mutex> guard(mutex);
    // Erasing first makes a second release of the same handle fail instead of freeing the block
    // twice.
    if (sessions.erase(handle) == 0) return QUOR_MANAGER_E_INVALID_ARG;
    quor_mem_free(handle);
    return release_status;
  }

  quor_status_t on_data_release(quor_fp_data_t data_handle) {
    if (data_handle == nullptr) return 0;
    std::lock_guard<std::mutex> guard(mutex);
    if (data.erase(data_handle) == 0) return QUOR_MANAGER_E_INVALID_ARG;
    quor_mem_free(data_handle);
    return 0;
  }

  quor_status_t on_render(void* source, quor_fp_data_t* data_handle, uint32_t kind,
                          char** out_text) {
    static_cast<void>(source);
    static_cast<void>(kind);
    std::lock_guard<std::mutex> guard(mutex);
    // The forced status wins over argument checks, so it is returned even for an invalid data
    // handle.
    if (render_status != 0) return render_status;
    if (data_handle == nullptr || data.count(*data_handle) == 0 || out_text == nullptr) {
      return QUOR_MANAGER_E_INVALID_ARG;
    }
    const Data* source_data = reinterpret_cast<const Data*>(*data_handle);
    size_t size = std::strlen(source_data->text) + 1;
    // The text is a separate block with its own set, so it stays valid after the data is released
    // and must be freed through on_text_free.
    auto* text = static_cast<char*>(quor_mem_alloc(size));
    if (text == nullptr) return QUOR_MANAGER_E_NO_MEMORY;
    std::memcpy(text, source_data->text, size);
    texts.insert(text);
    *out_text = text;
    return 0;
  }

  quor_status_t on_text_free(char* text) {
    if (text == nullptr) return 0;
    std::lock_guard<std::mutex> guard(mutex);
    if (texts.erase(text) == 0) return QUOR_MANAGER_E_INVALID_ARG;
    quor_mem_free(text);
    return 0;
  }
};

namespace {

// Maps a slot number to the State that holds it; null means that the slot has no TestDsp.
ComponentSlots<TestDsp::State, kSlots> g_slots{};

// The table functions for slot S. The slot number is compiled into each function, which is how a
// call such as fp_data_release, given no context, finds its State. Once the slot is cleared, calls
// return QUOR_MANAGER_E_INVALID_ARG.
template <size_t S>
struct SlotThunks {
  static TestDsp::State* state() { return g_slots[S].load(); }
  static quor_status_t release(const quor_dsp_interface_t* table) {
    TestDsp::State* s = state();
    return s != nullptr ? s->on_release_table(table) : QUOR_MANAGER_E_INVALID_ARG;
  }
  static quor_status_t create(uint32_t kind, uint32_t rate, uint32_t format, uint32_t channels,
                              uint32_t reserved, quor_fp_deliver_fn deliver, void* context,
                              quor_fp_session_t* out) {
    TestDsp::State* s = state();
    return s != nullptr
               ? s->on_create(kind, rate, format, channels, reserved, deliver, context, out)
               : QUOR_MANAGER_E_INVALID_ARG;
  }
  static quor_status_t write(quor_fp_session_t session, const void* pcm, size_t count, uint32_t a,
                             uint32_t b, uint32_t* out_word) {
    static_cast<void>(a);
    static_cast<void>(b);
    TestDsp::State* s = state();
    return s != nullptr ? s->on_write(session, pcm, count, out_word) : QUOR_MANAGER_E_INVALID_ARG;
  }
  static quor_status_t finish(quor_fp_session_t session, uint32_t* out_flags) {
    TestDsp::State* s = state();
    return s != nullptr ? s->on_finish(session, out_flags) : QUOR_MANAGER_E_INVALID_ARG;
  }
  static quor_status_t session_release(quor_fp_session_t session) {
    TestDsp::State* s = state();
    return s != nullptr ? s->on_release(session) : QUOR_MANAGER_E_INVALID_ARG;
  }
  static quor_status_t data_release(quor_fp_data_t data) {
    TestDsp::State* s = state();
    return s != nullptr ? s->on_data_release(data) : QUOR_MANAGER_E_INVALID_ARG;
  }
  static quor_status_t render(void* source, quor_fp_data_t* data, uint32_t kind, char** out) {
    TestDsp::State* s = state();
    return s != nullptr ? s->on_render(source, data, kind, out) : QUOR_MANAGER_E_INVALID_ARG;
  }
  static quor_status_t text_free(char* text) {
    TestDsp::State* s = state();
    return s != nullptr ? s->on_text_free(text) : QUOR_MANAGER_E_INVALID_ARG;
  }
  static quor_dsp_interface_t table() {
    quor_dsp_interface_t t{};
    t.release = release;
    t.fp_create = create;
    t.fp_write = write;
    t.fp_finish = finish;
    t.fp_release = session_release;
    t.fp_data_release = data_release;
    t.fp_render = render;
    t.fp_text_free = text_free;
    return t;
  }
};

}  // namespace

TestDsp::TestDsp() : state_(std::make_unique<State>()) {
  // The slot must be known before the table is built, since the table's functions are chosen by
  // it.
  state_->slot = claim_slot(g_slots, state_.get(), "TestDsp");
  state_->table = slot_table<quor_dsp_interface_t, SlotThunks>(state_->slot,
                                                               std::make_index_sequence<kSlots>{});
}

TestDsp::~TestDsp() {
  // Cleared before anything is freed, so a later call through an old table finds null. Nothing
  // here waits for calls already running; they must have ended.
  g_slots[state_->slot].store(nullptr);
  // What the library never released: free it (the leak was already visible as live blocks).
  for (const void* block : state_->sessions) quor_mem_free(const_cast<void*>(block));
  for (const void* block : state_->data) quor_mem_free(const_cast<void*>(block));
  for (const void* block : state_->texts) quor_mem_free(const_cast<void*>(block));
}

// A new value also applies to sessions that already exist, from their next call on.
#define TEST_DSP_SETTER(name, field, type)            \
  void TestDsp::name(type value) {                    \
    std::lock_guard<std::mutex> guard(state_->mutex); \
    state_->field = value;                            \
  }
TEST_DSP_SETTER(set_deliver_after_bytes, deliver_after, size_t)
TEST_DSP_SETTER(set_deliver_empty, deliver_empty, bool)
TEST_DSP_SETTER(set_never_deliver, never_deliver, bool)
TEST_DSP_SETTER(set_result_flags, result_flags, uint32_t)
TEST_DSP_SETTER(set_create_status, create_status, quor_status_t)
TEST_DSP_SETTER(set_write_status, write_status, quor_status_t)
TEST_DSP_SETTER(set_finish_status, finish_status, quor_status_t)
TEST_DSP_SETTER(set_release_status, release_status, quor_status_t)
TEST_DSP_SETTER(set_render_status, render_status, quor_status_t)
#undef TEST_DSP_SETTER

std::string TestDsp::fingerprint_of(uint32_t sample_format, uint32_t sample_rate, uint32_t channels,
                                    const void* bytes, size_t length) {
  // Same starting value as a new session, so the result equals the delivered text. With a delivery
  // threshold of n, pass just the first n bytes.
  uint64_t hash = fnv1a(kFnvOffset, static_cast<const uint8_t*>(bytes), length);
  return format_fingerprint(sample_format, sample_rate, channels, hash);
}

// The result is copied while the lock is still held, as the guard is destroyed after the return
// value is made.
#define TEST_DSP_GETTER(type, name, expression)       \
  type TestDsp::name() const {                        \
    std::lock_guard<std::mutex> guard(state_->mutex); \
    return expression;                                \
  }
TEST_DSP_GETTER(uint32_t, sessions_created, state_->sessions_created)
TEST_DSP_GETTER(uint32_t, sessions_live, static_cast<uint32_t>(state_->sessions.size()))
TEST_DSP_GETTER(uint32_t, deliveries, state_->deliveries)
TEST_DSP_GETTER(uint32_t, writes, state_->writes)
TEST_DSP_GETTER(uint64_t, bytes_written, state_->bytes_written)
TEST_DSP_GETTER(uint32_t, finishes, state_->finishes)
TEST_DSP_GETTER(uint32_t, data_live, static_cast<uint32_t>(state_->data.size()))
TEST_DSP_GETTER(uint32_t, texts_live, static_cast<uint32_t>(state_->texts.size()))
TEST_DSP_GETTER(uint32_t, tables_live, state_->tables_live)
TEST_DSP_GETTER(TestDsp::CreateArgs, last_create, state_->last_create)
#undef TEST_DSP_GETTER

quor_manager_component_t TestDsp::component() {
  // Carries a plain pointer to this object, which must therefore outlive every use of the
  // component.
  return quor_manager_component_t{&TestDsp::factory, this};
}

quor_status_t TestDsp::factory(void* context, uint32_t flags, const void** out_table) {
  static_cast<void>(flags);
  if (context == nullptr || out_table == nullptr) return QUOR_MANAGER_E_INVALID_ARG;
  State* state = static_cast<TestDsp*>(context)->state_.get();
  std::lock_guard<std::mutex> guard(state->mutex);
  // Each successful call needs its own release, although the table's address is the same every
  // time.
  state->tables_live += 1;
  *out_table = &state->table;
  return 0;
}

}  // namespace orvex::platform
