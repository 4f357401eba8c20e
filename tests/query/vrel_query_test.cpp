// Query creation, defaults and destruction; the exports on a query that never ran; bad input
// (missing, foreign and released handles, invalid users); allocation failure during creation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/status_test.h"
#include "query/query_test_support.h"
#include "query/vrel_options.h"

namespace orvex::testing {
namespace {

// Keeps bits 0 to 16 of the manager's bad-handle code and ORs in this module's failure prefix, so
// the tests compare against the exact status the exports return, not the manager's own value.
constexpr uint32_t kBadHandle =
    (QUOR_MANAGER_E_BAD_HANDLE & 0x1FFFFu) | QUOR_ORVEXFILE_FAILURE_PREFIX;

class QueryLifecycleTest : public QueryTest {};

TEST_F(QueryLifecycleTest, NewQueryWithoutCallbacks) {
  Recorder recorder;
  // With false the query gets no callback pointers, but the recorder is still stored as its
  // callback data, which the checks below confirm.
  quor_orvexfile_query_handle_t query = create_query(&recorder, false);
  ASSERT_NE(query, nullptr);
  Query* record = record_of(query);
  EXPECT_EQ(record->magic, kQueryMagic);
  EXPECT_EQ(record->callback_status, nullptr);
  EXPECT_EQ(record->callback_get_fingerprint, nullptr);
  EXPECT_EQ(record->callback_get_metadata, nullptr);
  EXPECT_EQ(record->callback_result_available, nullptr);
  EXPECT_EQ(record->callback_result_not_found, nullptr);
  EXPECT_EQ(record->callback_orvex_complete, nullptr);
  EXPECT_EQ(record->callback_data, &recorder);
  EXPECT_EQ(record->run_flags.load(), RUN_FLAG_DEFAULT);
  // The internal run state is 0 here while the exported status value below is 1, so the two
  // numberings must not be mixed.
  EXPECT_EQ(record->run_state.load(), 0u);
  EXPECT_NE(record->textcorr, nullptr);
  EXPECT_EQ(record->groups, nullptr);

  uint32_t value = 0;
  // A start value that differs from the expected 0, so the check below passes only if the call
  // really wrote the result.
  quor_status_t result = 0xDEADBEEF;
  ASSERT_OK(quor_orvexfile_query_status(query, &value, &result));
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(result, 0u);
  // Both outs are optional.
  EXPECT_OK(quor_orvexfile_query_status(query, nullptr, nullptr));

  // The infinite limit must not block when no run was started: the call returns NOTHING_STARTED at
  // once and still overwrites the result with 0.
  quor_status_t waited = 0xDEADBEEF;
  EXPECT_STATUS(
      quor_orvexfile_query_wait_for_complete(query, QUOR_ORVEXFILE_WAIT_INFINITE, &waited),
      QUOR_ORVEXFILE_NOTHING_STARTED);
  EXPECT_EQ(waited, 0u);
  ErrorRecord error = error_record();
  EXPECT_STATUS(error.status, QUOR_ORVEXFILE_NOTHING_STARTED);
  EXPECT_EQ(error.api_name, "quor_orvexfile_query_wait_for_complete");
  EXPECT_FALSE(error.has_message);

  // A run without callbacks goes to its end.
  recorder.files.resize(3);
  // The status is read right after this call without a wait, so a default run has to be finished
  // when start_run returns. The three files produce no events because the query has no callback
  // through which the recorder could be reached.
  EXPECT_EQ(start_run(query, RUN_FLAG_DEFAULT), 0u);
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
  EXPECT_TRUE(recorder.snapshot().empty());

  EXPECT_OK(quor_orvexfile_query_release(query));
  EXPECT_EQ(manager_state().handles_registered, 0u);
}

TEST_F(QueryLifecycleTest, CreationCopiesTheCallbacksAndTracesThem) {
  // Clears whatever was logged before the creation, as the exact count of six trace records below
  // depends on it.
  manager_.clear_logs();
  Recorder recorder;
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  ASSERT_NE(query, nullptr);
  Query* record = record_of(query);
  EXPECT_EQ(record->callback_status, &on_status);
  EXPECT_EQ(record->callback_get_fingerprint, &on_get_fingerprint);
  EXPECT_EQ(record->callback_get_metadata, &on_get_metadata);
  EXPECT_EQ(record->callback_result_available, &on_result_available);
  EXPECT_EQ(record->callback_result_not_found, &on_result_not_found);
  EXPECT_EQ(record->callback_orvex_complete, &on_complete);
  EXPECT_EQ(record->callbacks_in_progress.load(), 0u);

  // The texts are compared index by index, so both the order of the trace calls and the padding
  // inside each format matter. The formats are stored unexpanded, with %p still in them, which
  // keeps the pointer values out of the comparison.
  const char* const kFormats[] = {"callback_status:           %p", "callback_get_fingerprint:  %p",
                                  "callback_get_metadata:     %p", "callback_result_available: %p",
                                  "callback_result_not_found: %p", "callback_orvex_complete: %p"};
  std::vector<std::string> formats;
  for (const LogRecord& log : manager_.logs()) {
    // rfind with position 0 can match only at the start of the string, so this is a prefix test.
    if (log.level == QUOR_LOG_LEVEL_TRACE && log.package_word == 0x820000u &&
        log.format.rfind("callback_", 0) == 0) {
      formats.push_back(log.format);
      EXPECT_FALSE(log.has_unit);
      EXPECT_EQ(log.line, 0u);
    }
  }
  // Has to be an ASSERT: with fewer than six records the loop below would index past the end of
  // the vector.
  ASSERT_EQ(formats.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(formats[i], kFormats[i]);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

TEST_F(QueryLifecycleTest, DefaultsAndTheUserLookupMode) {
  struct Case {
    const char* user_option;  // nullptr: not set
    const char* expected;     // nullptr: no mode
    bool module_text;         // the mode is the module's own copy of the text
  };
  // Covers no option at all, two modes for which the module has its own text, and a free text that
  // is passed through unchanged.
  const Case kCases[] = {
      {nullptr, nullptr, false},
      {QUOR_LOOKUPMODE_LOCAL, QUOR_LOOKUPMODE_LOCAL, true},
      {QUOR_LOOKUPMODE_ONLINE_NOCACHE, QUOR_LOOKUPMODE_ONLINE_NOCACHE, true},
      {"some other mode", "some other mode", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.user_option != nullptr ? c.user_option : "(none)");
    quor_user_handle_t user =
        c.user_option != nullptr
            ? manager_.create_user({{QUOR_USEROPTION_LOOKUP_MODE, c.user_option}})
            : manager_.create_user();
    // Baseline for the user's reference count: creating the query must add exactly one reference,
    // and releasing it must give that one back.
    uint32_t references = quor_manager_testing_user_references(user);
    quor_orvexfile_query_handle_t query = nullptr;
    ASSERT_EQ(quor_orvexfile_query_create(user, nullptr, nullptr, &query), 0u);
    EXPECT_EQ(quor_manager_testing_user_references(user), references + 1);

    // Starts as a non-null dummy address, so a null mode in the first case proves that the call
    // wrote it. It must not be read as a string before the call has succeeded.
    const char* mode = reinterpret_cast<const char*>(0x1);
    ASSERT_OK(quor_orvexfile_query_option_get(query, QUOR_VREL_OPTION_LOOKUPMODE, &mode));
    if (c.expected == nullptr) {
      EXPECT_EQ(mode, nullptr);
    } else {
      ASSERT_NE(mode, nullptr);
      EXPECT_STREQ(mode, c.expected);
      if (c.module_text) {
        // Compares the two addresses, not the characters, which is what shows that the module's
        // own copy is returned. EXPECT_STREQ above already covered the text.
        EXPECT_EQ(mode, lookup_mode_text(c.expected));
      }
    }
    const char* text = nullptr;
    ASSERT_OK(quor_orvexfile_query_option_get(query, QUOR_VREL_OPTION_BATCH_SIZE, &text));
    EXPECT_STREQ(text, "150");
    ASSERT_OK(quor_orvexfile_query_option_get(query, QUOR_VREL_OPTION_THREAD_PRIORITY, &text));
    EXPECT_STREQ(text, "-3");
    // Unlike the options around it, the result limit has no default, so reading it before it is
    // set gives NOT_FOUND instead of a text.
    EXPECT_STATUS(
        quor_orvexfile_query_option_get(query, QUOR_VREL_OPTION_QUERY_RESULT_LIMIT, &text),
        QUOR_ORVEXFILE_NOT_FOUND);
    ASSERT_OK(quor_orvexfile_query_option_get(query, QUOR_VREL_OPTION_ONLINE_PROCESSING, &text));
    EXPECT_STREQ(text, "0");

    // Runs for the free text alone. The other cases have either no mode or the module's own text,
    // which a change of the user's option could not alter.
    if (c.user_option != nullptr && !c.module_text) {
      // Changing the user's option afterwards leaves the query's mode as it was read.
      ASSERT_OK(quor_manager_user_option_set(user, QUOR_USEROPTION_LOOKUP_MODE, "changed"));
      ASSERT_OK(quor_orvexfile_query_option_get(query, QUOR_VREL_OPTION_LOOKUPMODE, &mode));
      EXPECT_STREQ(mode, c.expected);
    }
    EXPECT_OK(quor_orvexfile_query_release(query));
    EXPECT_EQ(quor_manager_testing_user_references(user), references);
  }
}

TEST_F(QueryLifecycleTest, ReleaseOfNullIsSuccess) {
  // Holds only while the module is initialized; NotInitialized makes the same call after a
  // shutdown and gets a failure.
  EXPECT_OK(quor_orvexfile_query_release(nullptr));
}

TEST_F(QueryLifecycleTest, CancelOnANewQueryDoesNotStopTheNextRun) {
  Recorder recorder;
  recorder.files.resize(2);
  quor_orvexfile_query_handle_t query = create_query(&recorder);
  EXPECT_STATUS(quor_orvexfile_query_cancel(query), QUOR_ORVEXFILE_NOTHING_STARTED);
  // Nothing started is not a failure: no error record is logged for it.
  EXPECT_EQ(count_failures("quor_orvexfile_query_cancel", QUOR_ORVEXFILE_NOTHING_STARTED), 0u);
  EXPECT_EQ(status_value(query), QUOR_ORVEXFILE_QUERY_STATUS_NOT_STARTED);

  EXPECT_EQ(start_run(query, RUN_FLAG_DEFAULT), 0u);
  // Starts at 1 so that the 0 expected below must come from the call.
  quor_status_t result = 1;
  EXPECT_EQ(status_value(query, &result), QUOR_ORVEXFILE_QUERY_STATUS_TRACKID_COMPLETE);
  EXPECT_EQ(result, 0u);
  std::vector<CallbackEvent> events = recorder.snapshot();
  size_t ends = 0;
  for (const CallbackEvent& event : events) {
    if (event.callback == Cb::kStatus && event.code == QUOR_ORVEXFILE_CALLBACK_STATUS_END) ++ends;
  }
  // Two files give two END events, one for each. A cancel request that stayed pending from before
  // the start would have cut the run short.
  EXPECT_EQ(ends, 2u);
  EXPECT_OK(quor_orvexfile_query_release(query));
}

// Every query export with a handle that is not a live query: a FileInfo's handle, a released
// query, an unregistered address. The handle manager's failure comes back under this module.
TEST_F(QueryLifecycleTest, ForeignAndReleasedHandlesAreRefused) {
  Recorder recorder;
  quor_orvexfile_query_handle_t released = create_query(&recorder);
  ASSERT_OK(quor_orvexfile_query_release(released));

  // The object's first word is a valid FileInfo magic and it is really registered, so the query
  // exports must refuse it for its type and not because it is unknown.
  static uint32_t fileinfo_object = kFileInfoMagic;
  ASSERT_EQ(module_handle_manager()->handle_register(module_package_token(), &fileinfo_object,
                                                     kFileInfoMagic, nullptr),
            0u);
  // Carries the right query magic but was never registered, so a matching magic alone must not be
  // enough to be accepted.
  uint32_t unregistered = kQueryMagic;

  struct Handle {
    const char* what;
    quor_orvexfile_query_handle_t handle;
  };
  const Handle kHandles[] = {
      {"fileinfo", reinterpret_cast<quor_orvexfile_query_handle_t>(&fileinfo_object)},
      {"released", released},
      {"unregistered", reinterpret_cast<quor_orvexfile_query_handle_t>(&unregistered)},
  };
  for (const Handle& h : kHandles) {
    SCOPED_TRACE(h.what);
    // Cleared for each handle because the counts at the end of the loop body are per handle;
    // without this the second handle would find 12 failures instead of 6.
    manager_.clear_logs();
    // These three values differ from anything a successful call would be expected to store, and
    // they must survive the refused calls: outputs are not written on a bad handle.
    uint32_t value = 77;
    quor_status_t result = 88;
    const char* text = "untouched";
    EXPECT_STATUS(quor_orvexfile_query_release(h.handle), kBadHandle);
    EXPECT_STATUS(quor_orvexfile_query_cancel(h.handle), kBadHandle);
    EXPECT_STATUS(quor_orvexfile_query_status(h.handle, &value, &result), kBadHandle);
    EXPECT_STATUS(quor_orvexfile_query_wait_for_complete(h.handle, 0, &result), kBadHandle);
    EXPECT_STATUS(quor_orvexfile_query_option_set(h.handle, QUOR_VREL_OPTION_BATCH_SIZE, "5"),
                  kBadHandle);
    EXPECT_STATUS(quor_orvexfile_query_option_get(h.handle, QUOR_VREL_OPTION_BATCH_SIZE, &text),
                  kBadHandle);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(result, 88u);
    EXPECT_STREQ(text, "untouched");
    // Found at the check (unit and line) and reported again by each export.
    EXPECT_EQ(count_failures("quor_orvex_file", kBadHandle), 6u);
    EXPECT_EQ(count_failures("quor_orvexfile_query_status", kBadHandle), 1u);
  }
  EXPECT_EQ(fileinfo_object, kFileInfoMagic);
  // Succeeds only if the object is still registered, so the refused quor_orvexfile_query_release
  // did not remove the foreign handle from the manager.
  EXPECT_EQ(module_handle_manager()->handle_release(&fileinfo_object), 0u);
}

TEST_F(QueryLifecycleTest, MissingHandlesAndArguments) {
  manager_.clear_logs();
  uint32_t value = 0;
  EXPECT_STATUS(quor_orvexfile_query_cancel(nullptr), QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_status(nullptr, &value, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_wait_for_complete(nullptr, 0, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_STATUS(quor_orvexfile_query_option_set(nullptr, QUOR_VREL_OPTION_BATCH_SIZE, "5"),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  // The missing handle itself is logged with the unit and its line.
  size_t at_check = 0;
  for (const LogRecord& log : manager_.logs()) {
    if (log.unit == "quor_orvex_file" && log.package_word == QUOR_ORVEXFILE_E_INVALID_ARG) {
      EXPECT_NE(log.line, 0u);
      ++at_check;
    }
  }
  // One record for each of the four calls above: cancel, status, wait and option_set. Release is
  // left out because a null handle is a success there.
  EXPECT_EQ(at_check, 4u);
}

TEST_F(QueryLifecycleTest, CreateRefusesBadArguments) {
  // An arbitrary non-null value that is never used as a query; it must still be there after all
  // the refused creations.
  quor_orvexfile_query_handle_t query = reinterpret_cast<quor_orvexfile_query_handle_t>(0x1234);
  const quor_orvexfile_query_handle_t untouched = query;

  manager_.clear_logs();
  EXPECT_STATUS(quor_orvexfile_query_create(user_, nullptr, nullptr, nullptr),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  // A missing output pointer is logged under the export's name and not under the unit, whereas the
  // missing user below is logged once under the unit.
  EXPECT_EQ(count_failures("quor_orvexfile_query_create", QUOR_ORVEXFILE_E_INVALID_ARG), 1u);
  EXPECT_EQ(count_failures("quor_orvex_file", QUOR_ORVEXFILE_E_INVALID_ARG), 0u);

  manager_.clear_logs();
  EXPECT_STATUS(quor_orvexfile_query_create(nullptr, nullptr, nullptr, &query),
                QUOR_ORVEXFILE_E_INVALID_ARG);
  EXPECT_EQ(count_failures("quor_orvex_file", QUOR_ORVEXFILE_E_INVALID_ARG), 1u);

  quor_user_handle_t dead = nullptr;
  ASSERT_OK(quor_manager_user_create(&dead));
  ASSERT_OK(quor_manager_user_release(dead));
  uint32_t garbage = 0;
  // One user that was valid and has been released, and one address that was never a user. Both are
  // non-null, so they get past the argument check and fail as bad handles instead of INVALID_ARG.
  for (quor_user_handle_t user : {dead, reinterpret_cast<quor_user_handle_t>(&garbage)}) {
    manager_.clear_logs();
    EXPECT_EQ(quor_orvexfile_query_create(user, &kRecorderCallbacks, nullptr, &query), kBadHandle);
    EXPECT_EQ(count_failures("quor_orvex_file", kBadHandle), 1u);
  }
  EXPECT_EQ(query, untouched);
  EXPECT_EQ(manager_state().handles_registered, 0u);
}

TEST_F(QueryLifecycleTest, NotInitialized) {
  ASSERT_OK(quor_orvexfile_shutdown());
  quor_orvexfile_query_handle_t query = nullptr;
  EXPECT_STATUS(quor_orvexfile_query_create(user_, nullptr, nullptr, &query),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(query, nullptr);
  ErrorRecord error = error_record();
  EXPECT_STATUS(error.status, QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_STATUS(error.source_status, QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_EQ(error.api_name, "quor_orvexfile_query_create");
  // The initialization check comes before the look at the arguments: a null release would
  // otherwise succeed, and the option_get below has three null arguments and still reports
  // NOT_INITIALIZED.
  EXPECT_STATUS(quor_orvexfile_query_release(nullptr), QUOR_ORVEXFILE_E_NOT_INITIALIZED);
  EXPECT_STATUS(quor_orvexfile_query_option_get(nullptr, nullptr, nullptr),
                QUOR_ORVEXFILE_E_NOT_INITIALIZED);
}

TEST_F(QueryLifecycleTest, CreationFailsCleanlyAtEveryAllocation) {
  // A mode that is not one of the module's own texts, so creation also goes through the handling
  // of a free text while allocations fail.
  quor_user_handle_t user = manager_.create_user({{QUOR_USEROPTION_LOOKUP_MODE, "custom mode"}});
  const uint32_t references = quor_manager_testing_user_references(user);
  const auto sentinel = reinterpret_cast<quor_orvexfile_query_handle_t>(0x5EA);
  quor_orvexfile_query_handle_t query = sentinel;
  Recorder recorder;

  // The first lambda is the attempt, the second checks its outcome. After an injected failure the
  // output, the user's references and the registered handles must all be as they were before the
  // attempt; a step without injection must succeed.
  uint64_t injected = for_each_alloc_failure(
      [&]() -> quor_status_t {
        // Reset before each attempt, so that a value left by an earlier one cannot be mistaken for
        // output of this one.
        query = sentinel;
        return quor_orvexfile_query_create(user, &kRecorderCallbacks, &recorder, &query);
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          EXPECT_STATUS(step.status, QUOR_ORVEXFILE_E_NO_MEMORY) << "allocation " << step.n;
          EXPECT_EQ(query, sentinel) << "allocation " << step.n;
          EXPECT_EQ(quor_manager_testing_user_references(user), references);
          EXPECT_EQ(manager_state().handles_registered, 0u);
        } else {
          EXPECT_EQ(step.status, 0u);
          EXPECT_NE(query, sentinel);
        }
      },
      {.cleanup = [&] {
        // Anything but the sentinel is a real query that has to be released. Putting the sentinel
        // back keeps a further cleanup from releasing the same handle twice.
        if (query != sentinel) {
          EXPECT_OK(quor_orvexfile_query_release(query));
          query = sentinel;
        }
      }});
  // Without at least one injected failure the checks above would pass without having tested any
  // failure path.
  EXPECT_GT(injected, 0u);
  EXPECT_EQ(quor_manager_testing_user_references(user), references);
}

}  // namespace
}  // namespace orvex::testing
