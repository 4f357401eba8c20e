// The manager's context record, creation and destruction, start and stop, package registration
// and get_interface (with its injected failures).
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_manager.h"
#if ORVEX_HAVE_CHROMAPRINT
#include "dsp/chromaprint_dsp.h"
#endif
#include "quor_gdo_builder.h"
#include "quor_manager.h"
#include "quor_manager_testing.h"

namespace {

using orvex::testing::TestManager;
using orvex::testing::TestManagerOptions;

// Drives the manager through its context's function pointers and reads the effects back through
// the testing API: creation and destruction, counted starts, package registration, and interface
// lookup with injected failures. Most tests build a TestManager, which holds the one manager that
// may exist and destroys it at the end of its scope. A test that starts the manager, or registers
// a package with a shutdown callback, has to undo that first, because destruction answers busy
// while either remains. The state() helper gives the counters that the tests compare before and
// after each step.
quor_status_t no_shutdown_calls_expected() { return 0; }

// Kept at file scope because the shutdown callback takes no argument through which a counter could
// be passed. The test that uses it sets it to zero first.
int g_shutdown_calls = 0;
// Answers a status unlike 0 and the manager's own codes, so a test can tell that the callback's
// answer was passed back unchanged.
quor_status_t counting_shutdown() {
  ++g_shutdown_calls;
  return 0x1234u;
}

// Returns a snapshot: the counters do not follow later changes, so the tests call it again after
// each step they want to check.
quor_manager_testing_state_t state() {
  quor_manager_testing_state_t s{};
  quor_manager_testing_state(&s);
  return s;
}

TEST(ManagerContext, RecordCarriesMagicVersionAndOperations) {
  TestManager manager;
  const quor_manager_context_t* context = manager.context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->magic, 0x1EEEEEE1u);
  EXPECT_STREQ(context->version, "3.05.4");
  EXPECT_NE(context->register_package, nullptr);
  EXPECT_NE(context->unregister_package, nullptr);
  EXPECT_NE(context->get_interface, nullptr);
  // The two operations packages do not call answer without doing anything.
  EXPECT_EQ(context->reserved_operation_5(), QUOR_MANAGER_E_UNSUPPORTED);
  EXPECT_EQ(context->reserved_operation_6(), QUOR_MANAGER_E_UNSUPPORTED);
}

TEST(ManagerContext, OnlyOneManagerAtATime) {
  TestManager manager;
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  // Starts as null so that the last check can see whether the refused creation wrote to it.
  quor_manager_context_t* second = nullptr;
  EXPECT_EQ(quor_manager_create(&config, &second), QUOR_MANAGER_E_BUSY);
  EXPECT_EQ(second, nullptr);
}

TEST(ManagerContext, CreateAndDestroyCheckArguments) {
  quor_manager_context_t* context = nullptr;
  // Each refused creation has one bad argument and one good one, so the status can be tied to the
  // null pointer being tested.
  EXPECT_EQ(quor_manager_create(nullptr, &context), QUOR_MANAGER_E_INVALID_ARG);
  quor_manager_config_t config;
  quor_manager_config_init(&config);
  EXPECT_EQ(quor_manager_create(&config, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  // With no manager in existence the answer is "not started", even though the pointer is null: the
  // missing manager decides before the argument does.
  EXPECT_EQ(quor_manager_destroy(nullptr), QUOR_MANAGER_E_NOT_STARTED);

  ASSERT_EQ(quor_manager_create(&config, &context), 0u);
  // The copy has the same magic, version and operations as the real context and differs only in
  // its address. Its refusal shows that destroy identifies the manager by address and not by
  // content.
  quor_manager_context_t fake = *context;
  EXPECT_EQ(quor_manager_destroy(&fake), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(quor_manager_destroy(context), 0u);
  // The context is gone by now, so this gets the same answer as the null pointer did before
  // creation.
  EXPECT_EQ(quor_manager_destroy(context), QUOR_MANAGER_E_NOT_STARTED);
}

TEST(ManagerContext, ConfigInitTurnsLoggingAndLookupsOffAndChoosesChromaprint) {
  quor_manager_config_t config;
  // Fills every byte with a nonzero value first. Each null or zero found below must then have been
  // written by the init call; a zeroed struct would hide a field that init forgot.
  std::memset(&config, 0xAB, sizeof config);
  quor_manager_config_init(&config);
  EXPECT_EQ(config.log_function, nullptr);
  for (uint32_t mask : config.log_masks) EXPECT_EQ(mask, 0u);
  EXPECT_EQ(config.lookup_online.create, nullptr);
  EXPECT_EQ(config.lookup_local.create, nullptr);
#if ORVEX_HAVE_CHROMAPRINT
  // Compares the factory's address only; no DSP component is created here.
  EXPECT_EQ(config.dsp.create, &quor_dsp_chromaprint_create);
#else
  // A tree without Chromaprint has no default DSP: the host plugs in the one it has.
  EXPECT_EQ(config.dsp.create, nullptr);
#endif
  EXPECT_EQ(config.dsp.context, nullptr);
}

TEST(ManagerContext, CreateInstallsLogFunctionAndMasksDestroyClearsThem) {
  {
    TestManagerOptions options;
    options.default_mask = 0x5;
    // Sets two entries apart from the default. Entries not listed, such as 0x00 and 0xFF below,
    // get the default mask 0x5.
    options.masks = {{0x82, 0xF}, {0x31, 0x1}};
    TestManager manager(options);
    EXPECT_EQ(quor_manager_log_function, &quor_manager_testing_log_capture);
    EXPECT_EQ(quor_manager_log_masks[0x82], 0xFu);
    EXPECT_EQ(quor_manager_log_masks[0x31], 0x1u);
    EXPECT_EQ(quor_manager_log_masks[0x00], 0x5u);
    EXPECT_EQ(quor_manager_log_masks[0xFF], 0x5u);
  }
  // The inner scope has ended and taken its TestManager with it, so these globals show what
  // destruction leaves behind.
  EXPECT_EQ(quor_manager_log_function, nullptr);
  EXPECT_EQ(quor_manager_log_masks[0x82], 0u);

  TestManagerOptions quiet;
  quiet.logging = false;
  // A second TestManager is possible here because the first was destroyed with the inner scope;
  // two alive together would make creation answer busy.
  TestManager manager(quiet);
  EXPECT_EQ(quor_manager_log_function, nullptr);
}

TEST(ManagerContext, StartAndStopAreCounted) {
  EXPECT_EQ(quor_manager_start(nullptr), QUOR_MANAGER_E_NOT_STARTED);  // no manager yet
  TestManager manager;
  // A manager exists here but has not been started, and stop gives the same status as when there
  // is no manager.
  EXPECT_EQ(quor_manager_stop(), QUOR_MANAGER_E_NOT_STARTED);
  EXPECT_EQ(quor_manager_start(manager.context()), 0u);
  // Null is accepted once a manager exists and raises the same count, from 1 to 2. The identical
  // call at the top of the test failed because there was no manager yet.
  EXPECT_EQ(quor_manager_start(nullptr), 0u);
  EXPECT_EQ(state().start_count, 2u);
  // A copy at another address is refused as in destroy, and the refusal must not raise the count:
  // the two stops below are enough to bring it from 2 to 0.
  quor_manager_context_t other = *manager.context();
  EXPECT_EQ(quor_manager_start(&other), QUOR_MANAGER_E_INVALID_ARG);

  // A started manager cannot be destroyed.
  EXPECT_EQ(quor_manager_destroy(manager.context()), QUOR_MANAGER_E_BUSY);
  // One stop for each successful start. The count goes 2, 1, 0, and the third stop finds nothing
  // left to undo. Without both stops the TestManager could not destroy its manager.
  EXPECT_EQ(quor_manager_stop(), 0u);
  EXPECT_EQ(quor_manager_stop(), 0u);
  EXPECT_EQ(quor_manager_stop(), QUOR_MANAGER_E_NOT_STARTED);
  EXPECT_EQ(state().start_count, 0u);
}

TEST(ManagerPackages, RegisterAndUnregister) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  quor_package_token_t token = nullptr;
  ASSERT_EQ(context->register_package(130, "QUOR VrelFile", no_shutdown_calls_expected, &token),
            0u);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(state().packages_registered, 1u);

  // The same id cannot be registered twice.
  quor_package_token_t again = nullptr;
  // Id, name and callback all match the first registration, and it is still refused. A repeat is
  // accepted only for a package without a shutdown callback, as a later test shows.
  EXPECT_EQ(context->register_package(130, "QUOR VrelFile", no_shutdown_calls_expected, &again),
            QUOR_MANAGER_E_BUSY);
  EXPECT_EQ(again, nullptr);

  // A registered package with a shutdown callback keeps the manager alive.
  EXPECT_EQ(quor_manager_destroy(context), QUOR_MANAGER_E_BUSY);

  // Also needed for the end of the test: with the package gone, the manager can be destroyed.
  EXPECT_EQ(context->unregister_package(token), 0u);
  // A token is good for one successful unregistration; afterwards it is treated like a pointer the
  // manager does not know.
  EXPECT_EQ(context->unregister_package(token), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(state().packages_registered, 0u);
}

TEST(ManagerPackages, RegisterRefusesBadArguments) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  quor_package_token_t token = nullptr;
  // The id and name are acceptable here, so the refusal comes from the missing place for the
  // token.
  EXPECT_EQ(context->register_package(130, "x", nullptr, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  // 256 is the first value that does not fit in eight bits. The name and the token pointer are
  // fine, so the id alone causes the refusal.
  EXPECT_EQ(context->register_package(256, "x", nullptr, &token), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(token, nullptr);
  // Its address serves as a token that is not null but was not handed out by the manager.
  int local = 0;
  EXPECT_EQ(context->unregister_package(nullptr), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(context->unregister_package(&local), QUOR_MANAGER_E_INVALID_ARG);
}

TEST(ManagerPackages, PackageWithoutShutdownIsRegisteredAgainAndDoesNotBlockDestroy) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  quor_package_token_t first = nullptr;
  quor_package_token_t second = nullptr;
  ASSERT_EQ(context->register_package(208, "VREL Debug", nullptr, &first), 0u);
  // Its owner never withdraws it; a later start registers it again and gets the same token.
  ASSERT_EQ(context->register_package(208, "VREL Debug", nullptr, &second), 0u);
  EXPECT_EQ(first, second);
  // Another name under the id is refused.
  quor_package_token_t other = nullptr;
  // Only the name differs from the accepted repeat above, so a repeat is matched by name as well
  // as by id.
  EXPECT_EQ(context->register_package(208, "Other", nullptr, &other), QUOR_MANAGER_E_BUSY);
  EXPECT_EQ(quor_manager_testing_package_registered(208), 1);
  EXPECT_EQ(quor_manager_testing_package_registered(130), 0);
  // The TestManager's destruction succeeds although the package is still registered.
}

TEST(ManagerPackages, ShutdownCallbackIsCalledByTheTestingApi) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  quor_package_token_t token = nullptr;
  ASSERT_EQ(context->register_package(130, "QUOR VrelFile", counting_shutdown, &token), 0u);
  // Reset directly before the call so that the count covers this call alone.
  g_shutdown_calls = 0;
  // The callback's own status comes back to the caller unchanged, even though it is not zero.
  EXPECT_EQ(quor_manager_testing_shutdown_package(130), 0x1234u);
  EXPECT_EQ(g_shutdown_calls, 1);
  // An id that is not registered is "not found", while 208 below is registered but has no callback
  // and is "unsupported". The two cases must stay distinguishable.
  EXPECT_EQ(quor_manager_testing_shutdown_package(131), QUOR_MANAGER_E_NOT_FOUND);
  quor_package_token_t debug = nullptr;
  ASSERT_EQ(context->register_package(208, "VREL Debug", nullptr, &debug), 0u);
  EXPECT_EQ(quor_manager_testing_shutdown_package(208), QUOR_MANAGER_E_UNSUPPORTED);
  // Running the shutdown callback did not unregister the package, so its token still works. It has
  // to be withdrawn here because its callback would block destruction; package 208 has none and
  // may stay.
  EXPECT_EQ(context->unregister_package(token), 0u);
}

TEST(ManagerPackages, RegisterFailsOnTheChosenCall) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  // The first argument counts registrations from here on. With 2, "A" succeeds, the first try of
  // "B" gets the injected status, and the next try of "B" succeeds because the failure strikes
  // once.
  quor_manager_testing_fail_register_package(2, 0x90010099u);
  quor_package_token_t a = nullptr;
  quor_package_token_t b = nullptr;
  quor_package_token_t c = nullptr;
  EXPECT_EQ(context->register_package(130, "A", nullptr, &a), 0u);
  EXPECT_EQ(context->register_package(131, "B", nullptr, &b), 0x90010099u);
  // An injected failure leaves the caller's token as it was.
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(context->register_package(131, "B", nullptr, &c), 0u);
  // Packages 130 and 131; the failed attempt added nothing to the count.
  EXPECT_EQ(state().packages_registered, 2u);
}

TEST(ManagerPackages, UnregisterReportsServicesInUse) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  quor_package_token_t token = nullptr;
  ASSERT_EQ(context->register_package(130, "QUOR VrelFile", no_shutdown_calls_expected, &token),
            0u);

  // Forced by the testing API: nothing is unregistered.
  quor_manager_testing_unregister_busy(0x90010006u);
  EXPECT_EQ(context->unregister_package(token), 0x90010006u);
  EXPECT_EQ(state().packages_registered, 1u);
  // Zero switches the forced answer off. Left on, it would hide the real reasons for refusal that
  // are tested next.
  quor_manager_testing_unregister_busy(0);

  // A handle of the package still registered.
  const void* table = nullptr;
  ASSERT_EQ(context->get_interface(QUOR_IFACE_HANDLEMANAGER, 0, 0, &table), 0u);
  const auto* handles = static_cast<const quor_handlemanager_interface_t*>(table);
  int object = 0;
  // Passing the token ties the handle to the package. The object's address is what identifies the
  // handle when it is released below.
  ASSERT_EQ(handles->handle_register(token, &object, 0x1EEEEEE7u, nullptr), 0u);
  EXPECT_EQ(context->unregister_package(token), QUOR_MANAGER_E_BUSY);
  // Must come before the final unregistration, which would otherwise still be refused on account
  // of this handle.
  EXPECT_EQ(handles->handle_release(&object), 0u);

  // A GDO created under the package still alive.
  ASSERT_EQ(context->get_interface(QUOR_IFACE_GDO, 0, 0, &table), 0u);
  const auto* gdos = static_cast<const quor_gdo_interface_t*>(table);
  // All callbacks are null, which is enough here: the GDO only has to be alive, and its release
  // works without a provider callback.
  static const quor_gdo_provider_t provider{};
  quor_gdo_handle_t gdo = nullptr;
  // The first argument ties the GDO to the package; tests without a package pass null there.
  ASSERT_EQ(gdos->gdo_create(token, nullptr, &provider, nullptr, nullptr, 0, &gdo), 0u);
  EXPECT_EQ(context->unregister_package(token), QUOR_MANAGER_E_BUSY);
  EXPECT_EQ(gdos->gdo_release(gdo), 0u);

  // The same token works once the handle and the GDO are gone, so the three refused attempts left
  // the registration intact.
  EXPECT_EQ(context->unregister_package(token), 0u);
  // The tables are given back last because the releases above still go through them.
  EXPECT_EQ(gdos->release(gdos), 0u);
  EXPECT_EQ(handles->release(handles), 0u);
}

TEST(ManagerInterfaces, ServesTheSixServiceTablesAndCountsThem) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  const char* names[] = {QUOR_IFACE_HANDLEMANAGER, QUOR_IFACE_USERINFO,
                         QUOR_IFACE_ERRORINFO,     QUOR_IFACE_GDO,
                         QUOR_IFACE_SERIALIZATION, QUOR_IFACE_LISTMANAGER};
  const void* tables[6] = {};
  for (int i = 0; i < 6; ++i) {
    // The name is added to the failure message, since the line number alone would not tell which
    // round of the loop failed.
    ASSERT_EQ(context->get_interface(names[i], 0, 0, &tables[i]), 0u) << names[i];
    ASSERT_NE(tables[i], nullptr);
  }
  EXPECT_EQ(state().interfaces_held, 6u);
  // Every table starts with its release operation.
  using ReleaseFn = quor_status_t (*)(const void*);
  for (const void* table : tables) {
    // Reads the first member of the table as a function pointer and passes it the table itself.
    // This lets one loop release six different struct types, and it depends on release staying the
    // first member of each.
    auto release = *static_cast<const ReleaseFn*>(table);
    EXPECT_EQ(release(table), 0u);
    // A second release of a table not held again is refused.
    EXPECT_EQ(release(table), QUOR_MANAGER_E_INVALID_ARG);
  }
  EXPECT_EQ(state().interfaces_held, 0u);
}

TEST(ManagerInterfaces, UnknownNamesAndBadArguments) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  // Shared by all the refused calls below; the check at the end proves that none of them wrote to
  // it.
  const void* table = nullptr;
  EXPECT_EQ(context->get_interface("_quor_nothing_interface", 0, 0, &table),
            QUOR_MANAGER_E_NOT_FOUND);
  EXPECT_EQ(context->get_interface(nullptr, 0, 0, &table), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(context->get_interface(QUOR_IFACE_GDO, 0, 0, nullptr), QUOR_MANAGER_E_INVALID_ARG);
  // Lookup flags must name exactly one of online and local.
  EXPECT_EQ(context->get_interface(QUOR_IFACE_LOOKUP, 0, 0, &table), QUOR_MANAGER_E_INVALID_ARG);
  // 3 sets both the online bit (1) and the local bit (2), whereas the call before set neither.
  EXPECT_EQ(context->get_interface(QUOR_IFACE_LOOKUP, 3, 0, &table), QUOR_MANAGER_E_INVALID_ARG);
  EXPECT_EQ(table, nullptr);
}

TEST(ManagerInterfaces, LookupTablesComeFromTheConfiguredComponents) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  // The two lookups get different capabilities so that tables handed out for the wrong source
  // would be noticed.
  manager.online_lookup().set_capabilities(QUOR_LOOKUP_CAP_TUI);
  manager.local_lookup().set_capabilities(QUOR_LOOKUP_CAP_TEXT | QUOR_LOOKUP_CAP_FINGERPRINT);

  const void* online = nullptr;
  const void* local = nullptr;
  ASSERT_EQ(context->get_interface(QUOR_IFACE_LOOKUP, QUOR_LOOKUP_FLAG_ONLINE, 0, &online), 0u);
  // The extra processing bit does not count as a source: 0x2 | 0x100000 = 0x100002 still names
  // local alone and is accepted.
  ASSERT_EQ(context->get_interface(QUOR_IFACE_LOOKUP,
                                   QUOR_LOOKUP_FLAG_LOCAL | QUOR_LOOKUP_FLAG_ONLINE_PROCESSING, 0,
                                   &local),
            0u);
  EXPECT_EQ(state().interfaces_held, 2u);
  const auto* online_table = static_cast<const quor_lookup_interface_t*>(online);
  const auto* local_table = static_cast<const quor_lookup_interface_t*>(local);
  uint32_t flags = 0;
  ASSERT_EQ(online_table->get_capabilities(online_table, &flags), 0u);
  EXPECT_EQ(flags, QUOR_LOOKUP_CAP_TUI);
  // The variable still holds the online answer, which differs from the expected one, so a call
  // that wrote nothing would fail the next check.
  ASSERT_EQ(local_table->get_capabilities(local_table, &flags), 0u);
  EXPECT_EQ(flags, QUOR_LOOKUP_CAP_TEXT | QUOR_LOOKUP_CAP_FINGERPRINT);

  // The factory sees the flags unchanged, 0x100000 included.
  EXPECT_EQ(manager.online_lookup().factory_flags(), std::vector<uint32_t>{1u});
  // Comparing the whole list also shows that the factory ran once, with no extra call.
  EXPECT_EQ(manager.local_lookup().factory_flags(), std::vector<uint32_t>{0x100002u});

  EXPECT_EQ(online_table->release(online_table), 0u);
  EXPECT_EQ(local_table->release(local_table), 0u);
  // The count is kept by the test component itself, so zero means that releasing the manager's
  // table reached the component's own.
  EXPECT_EQ(manager.online_lookup().tables_live(), 0u);
  EXPECT_EQ(manager.local_lookup().tables_live(), 0u);
  EXPECT_EQ(state().interfaces_held, 0u);
}

TEST(ManagerInterfaces, MissingComponentsAreNotFound) {
  TestManagerOptions options;
  options.dsp = false;
  options.lookups = false;
  TestManager manager(options);
  const void* table = nullptr;
  EXPECT_EQ(manager.context()->get_interface(QUOR_IFACE_DSP, 0, 0, &table),
            QUOR_MANAGER_E_NOT_FOUND);
  // Flag 1 alone is valid, so this answer is about the missing component. Bad flags would have
  // given "invalid argument".
  EXPECT_EQ(manager.context()->get_interface(QUOR_IFACE_LOOKUP, 1, 0, &table),
            QUOR_MANAGER_E_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

TEST(ManagerInterfaces, DspTableIsServedAndItsReleaseSeen) {
  TestManager manager;
  const void* table = nullptr;
  ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_DSP, 0, 0, &table), 0u);
  EXPECT_EQ(manager.dsp().tables_live(), 1u);
  const auto* dsp = static_cast<const quor_dsp_interface_t*>(table);
  EXPECT_NE(dsp->fp_create, nullptr);
  EXPECT_EQ(dsp->release(dsp), 0u);
  EXPECT_EQ(manager.dsp().tables_live(), 0u);
}

TEST(ManagerInterfaces, FailsTheChosenCallOrTheChosenName) {
  TestManager manager;
  quor_manager_context_t* context = manager.context();
  const void* table = nullptr;

  // Counts get_interface calls from here on: the third, for the GDO table, fails, and the fourth
  // succeeds again.
  quor_manager_testing_fail_get_interface(3, 0x90010055u);
  const char* order[] = {QUOR_IFACE_HANDLEMANAGER, QUOR_IFACE_USERINFO, QUOR_IFACE_GDO,
                         QUOR_IFACE_ERRORINFO};
  quor_status_t expected[] = {0u, 0u, 0x90010055u, 0u};
  for (int i = 0; i < 4; ++i) {
    // Cleared in each round because the pointer from the round before has already been released.
    // If it were kept, the failing round would release it a second time.
    table = nullptr;
    EXPECT_EQ(context->get_interface(order[i], 0, 0, &table), expected[i]) << order[i];
    if (table != nullptr) {
      auto release = *static_cast<quor_status_t (*const*)(const void*)>(table);
      EXPECT_EQ(release(table), 0u);
    } else {
      // A table left null is acceptable only in the round where a failure was injected.
      EXPECT_NE(expected[i], 0u);
    }
  }
  quor_manager_testing_reset_failures();

  // This failure depends on the name and not on a call count, so the GDO request below succeeds
  // while it is in force.
  quor_manager_testing_fail_get_interface_named(QUOR_IFACE_DSP, 0x90010056u);
  table = nullptr;
  EXPECT_EQ(context->get_interface(QUOR_IFACE_DSP, 0, 0, &table), 0x90010056u);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(manager.dsp().tables_live(), 0u);  // the component was not even asked
  ASSERT_EQ(context->get_interface(QUOR_IFACE_GDO, 0, 0, &table), 0u);
  EXPECT_EQ(static_cast<const quor_gdo_interface_t*>(table)->release(
                static_cast<const quor_gdo_interface_t*>(table)),
            0u);
  // A null name ends the failure by name, and the same DSP request then succeeds.
  quor_manager_testing_fail_get_interface_named(nullptr, 0);
  ASSERT_EQ(context->get_interface(QUOR_IFACE_DSP, 0, 0, &table), 0u);
  EXPECT_EQ(static_cast<const quor_dsp_interface_t*>(table)->release(
                static_cast<const quor_dsp_interface_t*>(table)),
            0u);
}

TEST(ManagerInterfaces, ComponentTableWrapperFailsCleanlyOutOfMemory) {
  TestManager manager;
  const void* table = nullptr;
  // Makes allocations fail from the first one on. The component still supplies its table, and the
  // manager then has no memory for the wrapper it puts around it.
  quor_manager_testing_fail_alloc_from(1);
  EXPECT_EQ(manager.context()->get_interface(QUOR_IFACE_DSP, 0, 0, &table),
            QUOR_MANAGER_E_NO_MEMORY);
  // Ends the injected failure before anything else in the test or the fixture needs memory.
  quor_manager_testing_alloc_reset();
  EXPECT_EQ(table, nullptr);
  // The component's table was given back.
  EXPECT_EQ(manager.dsp().tables_live(), 0u);
  EXPECT_EQ(state().interfaces_held, 0u);
}

TEST(ManagerRelease, ReleasesGdosAndUsersAndRefusesOtherObjects) {
  TestManager manager;
  // Null counts as success, unlike a pointer to something the manager does not know.
  EXPECT_EQ(quor_manager_release(nullptr), 0u);
  int unrelated = 0;
  EXPECT_EQ(quor_manager_release(&unrelated), QUOR_MANAGER_E_INVALID_ARG);

  quor_user_handle_t user = nullptr;
  ASSERT_EQ(quor_manager_user_create(&user), 0u);
  // The same function takes users and GDOs, so it has to work out from the pointer which kind of
  // object it was given.
  EXPECT_EQ(quor_manager_release(user), 0u);
  EXPECT_EQ(state().users_live, 0u);

  static const quor_gdo_provider_t provider{};
  quor_gdo_handle_t gdo = nullptr;
  ASSERT_EQ(orvex::platform::gdo_table()->gdo_create(nullptr, nullptr, &provider, nullptr, nullptr,
                                                     0, &gdo),
            0u);
  EXPECT_EQ(quor_manager_release(gdo), 0u);
  EXPECT_EQ(state().gdos_live, 0u);
  // A dead GDO is an "invalid argument" here, while the GDO table's own gdo_release answers "bad
  // handle" for it.
  EXPECT_EQ(quor_manager_release(gdo), QUOR_MANAGER_E_INVALID_ARG);
}

// Stands in for a DSP component. The context is the caller's int, which is raised by one for each
// table requested.
quor_status_t other_dsp_factory(void* context, uint32_t flags, const void** out_table) {
  static_cast<void>(flags);
  *static_cast<int*>(context) += 1;
  // Static, so the table outlives the call and is shared by later ones. That is why its release
  // frees nothing. All other operations are null and must not be called.
  static const quor_dsp_interface_t table = [] {
    quor_dsp_interface_t t{};
    t.release = [](const quor_dsp_interface_t*) -> quor_status_t { return 0; };
    return t;
  }();
  *out_table = &table;
  return 0;
}

TEST(ManagerInterfaces, FixtureCanServeOtherComponents) {
  int created = 0;
  TestManagerOptions options;
  // The component keeps a pointer to the counter. The counter is declared before the manager, so
  // it is destroyed after it and the pointer stays valid throughout.
  options.dsp_component = quor_manager_component_t{other_dsp_factory, &created};
  TestManager manager(options);
  const void* table = nullptr;
  ASSERT_EQ(manager.context()->get_interface(QUOR_IFACE_DSP, 0, 0, &table), 0u);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(manager.dsp().tables_live(), 0u);  // the test DSP was not asked
  const auto* dsp = static_cast<const quor_dsp_interface_t*>(table);
  EXPECT_EQ(dsp->release(dsp), 0u);
}

// Builds no TestManager, so it reads the index as it stands without a manager.
TEST(ManagerTls, IndexStartsWithoutASlot) {
  EXPECT_EQ(quor_manager_tls_index, QUOR_MANAGER_TLS_NONE);
}

}  // namespace
