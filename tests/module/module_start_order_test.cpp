// The order in which the start sequence registers the packages and takes the manager's interface
// tables, and in which the teardown withdraws and gives them back. The manager context's
// operations are replaced by recorders that forward to the manager, and every table handed to the
// module is a copy whose release is recorded before it goes to the manager's own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/status_test.h"
#include "module/module_test_support.h"

namespace orvex::testing {
namespace {

// What the module asked of the manager, in order.
std::vector<std::string> g_calls;
quor_manager_context_t g_original;
std::map<quor_package_token_t, uint32_t> g_package_ids;

// A table handed to the module: a copy of the manager's table with its own release.
template <class Table>
struct WrappedTable {
  Table copy;  // first member: the module's pointer to the copy is a pointer to this record
  const Table* original;
  const char* name;
};

template <class Table>
quor_status_t release_wrapped(const Table* table) {
  const auto* wrapped = reinterpret_cast<const WrappedTable<Table>*>(table);
  g_calls.push_back(std::string("release ") + wrapped->name);
  const Table* original = wrapped->original;
  delete wrapped;
  return original->release(original);
}

template <class Table>
const void* wrap(const void* table, const char* name) {
  auto* wrapped = new WrappedTable<Table>{*static_cast<const Table*>(table),
                                          static_cast<const Table*>(table), name};
  wrapped->copy.release = release_wrapped<Table>;
  return &wrapped->copy;
}

quor_status_t record_register(uint32_t package_id, const char* package_name,
                              quor_package_shutdown_fn shutdown, quor_package_token_t* out_token) {
  g_calls.push_back("register " + std::to_string(package_id) + " " + package_name +
                    (shutdown != nullptr ? " with callback" : " without callback"));
  quor_status_t status = g_original.register_package(package_id, package_name, shutdown, out_token);
  if (status == 0) g_package_ids[*out_token] = package_id;
  return status;
}

quor_status_t record_unregister(quor_package_token_t token) {
  auto found = g_package_ids.find(token);
  g_calls.push_back("unregister " +
                    (found != g_package_ids.end() ? std::to_string(found->second) : "?"));
  return g_original.unregister_package(token);
}

quor_status_t record_get_interface(const char* name, uint32_t flags, uint32_t reserved,
                                   const void** out_table) {
  g_calls.push_back(std::string("get ") + name);
  const void* table = nullptr;
  quor_status_t status = g_original.get_interface(name, flags, reserved, &table);
  if (status != 0) return status;
  struct Kind {
    const char* name;
    const void* (*wrap)(const void*, const char*);
  };
  static const Kind kKinds[] = {
      {QUOR_IFACE_HANDLEMANAGER, wrap<quor_handlemanager_interface_t>},
      {QUOR_IFACE_USERINFO, wrap<quor_userinfo_interface_t>},
      {QUOR_IFACE_SERIALIZATION, wrap<quor_serialization_interface_t>},
      {QUOR_IFACE_GDO, wrap<quor_gdo_interface_t>},
      {QUOR_IFACE_LISTMANAGER, wrap<quor_listmanager_interface_t>},
      {QUOR_IFACE_ERRORINFO, wrap<quor_errorinfo_interface_t>},
      {QUOR_IFACE_DSP, wrap<quor_dsp_interface_t>},
  };
  for (const Kind& kind : kKinds) {
    if (std::strcmp(kind.name, name) == 0) {
      *out_table = kind.wrap(table, kind.name);
      return 0;
    }
  }
  *out_table = table;
  return 0;
}

class ModuleServiceOrderTest : public ModuleTest {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_package_ids.clear();
    g_original = *context();
    context()->register_package = record_register;
    context()->unregister_package = record_unregister;
    context()->get_interface = record_get_interface;
  }
  void TearDown() override {
    if (module_initialized()) {
      EXPECT_OK(quor_orvexfile_shutdown());
    }
    *context() = g_original;
    ModuleTest::TearDown();
  }
};

TEST_F(ModuleServiceOrderTest, StartAndTeardownTakeAndGiveBackInTheirOrder) {
  ASSERT_OK(quor_orvexfile_initialize(context()));
  EXPECT_EQ(g_calls, (std::vector<std::string>{
                         "register 130 QUOR VrelFile with callback",
                         "register 208 VREL Debug without callback",
                         "get _quor_handlemanager_interface",
                         "get _quor_userinfo_interface",
                         "get _quor_serialization_interface",
                         "get _quor_gdo_interface",
                         "get _quor_listmanager_interface",
                         "get _quor_errorinfo_interface",
                         "get _quor_dsp_interface",
                     }));

  // A counting initialize and shutdown ask nothing of the manager.
  g_calls.clear();
  ASSERT_OK(quor_orvexfile_initialize(context()));
  ASSERT_OK(quor_orvexfile_shutdown());
  EXPECT_TRUE(g_calls.empty());

  ASSERT_OK(quor_orvexfile_shutdown());
  EXPECT_EQ(g_calls, (std::vector<std::string>{
                         "unregister 130",
                         "unregister 208",
                         "release _quor_dsp_interface",
                         "release _quor_errorinfo_interface",
                         "release _quor_listmanager_interface",
                         "release _quor_gdo_interface",
                         "release _quor_serialization_interface",
                         "release _quor_handlemanager_interface",
                         "release _quor_userinfo_interface",
                     }));
  expect_nothing_held();
}

TEST_F(ModuleServiceOrderTest, UnwindingGivesBackWhatWasTakenInTheSameOrder) {
  // The GDO table is refused: the start stops there and gives back the three tables it holds.
  quor_manager_testing_fail_get_interface_named(QUOR_IFACE_GDO, 0x90010006u);
  EXPECT_STATUS(quor_orvexfile_initialize(context()), QUOR_ORVEXFILE_E_INIT_FAILED);
  EXPECT_EQ(g_calls, (std::vector<std::string>{
                         "register 130 QUOR VrelFile with callback",
                         "register 208 VREL Debug without callback",
                         "get _quor_handlemanager_interface",
                         "get _quor_userinfo_interface",
                         "get _quor_serialization_interface",
                         "get _quor_gdo_interface",
                         "unregister 130",
                         "unregister 208",
                         "release _quor_serialization_interface",
                         "release _quor_handlemanager_interface",
                         "release _quor_userinfo_interface",
                     }));
  expect_nothing_held();
}

}  // namespace
}  // namespace orvex::testing
