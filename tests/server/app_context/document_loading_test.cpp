// The context gives every type it loads a document cache that reads
// through the instance; without an instance nothing can be read.
#include <gtest/gtest.h>

#include "app_context_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"

namespace vantorel {
namespace {

using test_support::AppContextWorld;

TEST(ContextDocumentLoading, EveryTypeGetsACacheThatReadsThroughTheInstance) {
  AppContextWorld world;
  DocumentType& orders = world.AddType(u"orders");
  DocumentType& users = world.AddType(u"users");
  auto* order_cache = dynamic_cast<DocumentCache*>(orders.documents.get());
  auto* user_cache = dynamic_cast<DocumentCache*>(users.documents.get());
  ASSERT_NE(order_cache, nullptr);
  ASSERT_NE(user_cache, nullptr);
  ASSERT_NE(order_cache->loader(), nullptr);
  EXPECT_EQ(order_cache->loader(), user_cache->loader()) << "one loader for the context";
  EXPECT_EQ(order_cache->loader()->InstanceLog(), nullptr);

  // Without an instance there is no connection: the load fails and leaves
  // nothing behind.
  DocumentItem* item = nullptr;
  EXPECT_FALSE(order_cache->Acquire(nullptr, 7, item, nullptr));
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(order_cache->Find(7), nullptr);
}

}  // namespace
}  // namespace vantorel
