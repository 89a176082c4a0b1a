/*
 * Checks that the stylesheet cache unloads an entry before deleting it, and that a processor's
 * hold on an entry ends with its guard. The cache tests insert entries whose destructor appends to
 * a shared vector whether the stylesheet was already gone, so the vector's length counts the
 * deletions and its values tell the order of unloading and deleting. Each test declares that
 * vector before the cache or entry, because destructors still write to it.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxslt/xsltInternals.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "service_test_support.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"

namespace vantorel {
namespace {

constexpr char kStylesheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:param name=\"role\"/><xsl:template match=\"/\"><out/></xsl:template></xsl:stylesheet>";

XsltStylesheetHolder Compile() {
  xmlDoc* document = xmlReadMemory(kStylesheet, sizeof(kStylesheet) - 1, "t.xsl", nullptr, XML_PARSE_NONET);
  // A stylesheet that parses takes the document over and frees it with itself, so nothing frees it
  // here.
  return XsltStylesheetHolder(xsltParseStylesheetDoc(document));
}

// An entry that notes, when it goes, whether its stylesheet was already
// unloaded under its write lock.
class ObservedEntry : public XsltTemplateEntry {
 public:
  ObservedEntry(std::u16string path, std::vector<bool>& unloaded_when_deleted)
      : XsltTemplateEntry(std::move(path), Compile(), {"role"}), unloaded_when_deleted_(unloaded_when_deleted) {
    (void)UnlockWrite();  // the maker is done with it
  }
  // Runs before the base destructor, so a stylesheet that only the base would free is noted as
  // false.
  ~ObservedEntry() override { unloaded_when_deleted_.push_back(!HasStylesheet()); }

 private:
  std::vector<bool>& unloaded_when_deleted_;
};

TEST(XsltTemplateCacheTest, DestructorUnloadsEveryEntryFirstAndWaitsForItsReaders) {
  TestServiceInstance instance;
  std::vector<bool> unloaded_when_deleted;
  auto cache = std::make_unique<XsltTemplateCache>(instance, 7200);
  EXPECT_EQ(cache->threshold(), 7200U);
  cache->Insert(std::make_unique<ObservedEntry>(u"a.xsl", unloaded_when_deleted));
  XsltTemplateEntry* read = cache->Insert(std::make_unique<ObservedEntry>(u"b.xsl", unloaded_when_deleted));
  EXPECT_EQ(read->ParameterIndex("role"), 0);
  EXPECT_EQ(cache->EntryCount(), 2U);
  read->LockRead();  // a transformation still uses it

  auto destruction = std::async(std::launch::async, [&] { cache.reset(); });
  // The timeout is the passing result: the other thread is still blocked in the destructor, which
  // is also why `read` can still be used below.
  EXPECT_EQ(destruction.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the destructor must not take a stylesheet from under its reader";
  EXPECT_TRUE(read->HasStylesheet());

  // From here the destructor may go on and delete the entry, so `read` is not touched again.
  read->UnlockRead();
  // Waits for both deletions; the vector has no lock of its own and is read only after that.
  destruction.get();
  EXPECT_EQ(unloaded_when_deleted, (std::vector<bool>{true, true}));
}

TEST(XsltTemplateCacheTest, ClearEmptiesTheCacheWhichStaysUsable) {
  TestServiceInstance instance;
  std::vector<bool> unloaded_when_deleted;
  XsltTemplateCache cache(instance, 60);
  cache.Insert(std::make_unique<ObservedEntry>(u"a.xsl", unloaded_when_deleted));
  // The same path again replaces the first entry, so one deletion is noted before Clear and a
  // second one after it.
  cache.Insert(std::make_unique<ObservedEntry>(u"a.xsl", unloaded_when_deleted));
  EXPECT_EQ(unloaded_when_deleted, std::vector<bool>{true}) << "the replaced entry went unloaded";
  cache.Clear();
  EXPECT_EQ(cache.EntryCount(), 0U);
  EXPECT_EQ(unloaded_when_deleted, (std::vector<bool>{true, true}));
  cache.Insert(std::make_unique<ObservedEntry>(u"a.xsl", unloaded_when_deleted));
  EXPECT_EQ(cache.EntryCount(), 1U);
}

TEST(XsltProcessorGuardTest, HandsBackTheTemplateHoldWhenTheGuardGoes) {
  std::vector<bool> unloaded_when_deleted;
  ObservedEntry entry(u"a.xsl", unloaded_when_deleted);
  XsltProcessor processor;
  {
    const XsltProcessorGuard guard(processor);
    entry.LockRead();
    processor.HoldTemplate(entry);
    // The test never calls UnlockRead, so the way from 2 back to 0 is the work of the guard's end.
    EXPECT_EQ(entry.ReaderCounter(), 2);
  }
  EXPECT_EQ(processor.held_template(), nullptr);
  EXPECT_EQ(entry.ReaderCounter(), 0);
  EXPECT_TRUE(entry.CanDelete());
}

}  // namespace
}  // namespace vantorel
