#pragma once
// A suite whose tests share one load of the canonical definitions, checked
// as the server checks them, made once before the suite's first test.
#include <gtest/gtest.h>

#include "canonical/canonical_folder.h"

namespace vantorel::test_support {

class CanonicalSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    load_ = new CanonicalLoad();
    ASSERT_TRUE(load_->Load());
    ASSERT_TRUE(load_->context().ValidateDocumentTypes(load_->log()));
  }
  static void TearDownTestSuite() {
    delete load_;
    load_ = nullptr;
  }

  static inline CanonicalLoad* load_ = nullptr;
};

}  // namespace vantorel::test_support
