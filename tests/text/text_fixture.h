// Fixture of the text matching suites: a test manager with the container and paths packages
// started (the caches of text correlation and the path maps are containers).
#pragma once

#include <gtest/gtest.h>

#include "common/status_test.h"
#include "support/xrt_package.h"
#include "test_manager.h"
#include "text/xrt_paths.h"

namespace orvex::testing {

class TextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    ASSERT_OK(xrt_datatypes_initialize());
    datatypes_started_ = true;
    ASSERT_OK(xrt_paths_initialize());
    paths_started_ = true;
  }
  void TearDown() override {
    if (paths_started_) {
      EXPECT_OK(xrt_paths_shutdown());
    }
    if (datatypes_started_) {
      EXPECT_OK(xrt_datatypes_shutdown());
    }
  }

  TestManager manager_;

 private:
  bool datatypes_started_ = false;
  bool paths_started_ = false;
};

}  // namespace orvex::testing
