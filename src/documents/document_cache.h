#pragma once
// The loaded documents of one document type by their key. This is the part
// the model needs: new documents file themselves here under the cache's
// write lock, and the cache counts them. Documents leaving the map while
// still held wait on the cache's release list until idle.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "definitions/links/file_reference_checker.h"
#include "definitions/type_document_cache.h"
#include "documents/item_statistics.h"
#include "documents/role_xml_entry.h"
#include "foundation/cache/managed_abstract_cache.h"
#include "foundation/cache/purge_cut_off.h"
#include "foundation/log/general_log.h"
#include "foundation/time/date_time_fields.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class Database;
class Document;
class DocumentContext;
class DocumentItem;
class DocumentLoader;
struct FileReferenceInfo;
class KeyRowFilter;
class ServerDatabase;
class DocumentType;
class LockWaitRegistry;
struct RecordReadPlans;
struct RecordSavePlans;

// The five kinds of data a document cache ages apart.
enum DocumentAgeGroup : int {
  kDocumentEntries = 0,  // document entries and their history-list texts
  kCurrentItems = 1,     // current root items
  kVersionItems = 2,     // history-version items
  kCurrentRoleXml = 3,   // role XML of current items
  kVersionRoleXml = 4,   // role XML of history-version items
  kDocumentAgeGroups = 5,
};

// Cut-off times of one purge, one per age group.
struct DocumentCutOffs {
  std::int64_t at[kDocumentAgeGroups] = {};
};

// The age sums of one statistics pass, one set per age group.
struct DocumentAgeSums {
  explicit DocumentAgeSums(const NSquemot::AgeThresholds (&limits)[kDocumentAgeGroups]);
  NSquemot::AgeSums group[kDocumentAgeGroups];
};

// One number per date-time that orders like the date-time, to the
// microsecond: what a history time is compared by.
std::uint64_t PackHistoryTime(const NSquemot::DateTimeFields& time);

inline constexpr std::uint64_t kDocumentCacheSizeLimit = 0xFFFFFFFF;
// What a purge leaves alone whatever the cut-off: data used this recently.
inline constexpr std::int64_t kDocumentPurgeGrace = 5;

class DocumentCache final : public NSquemot::ManagedAbstractCache,
                            public TypeDocumentCache,
                            public FileReferenceChecker {
 public:
  // Without a context (or a context without a registry) no thread is ever
  // registered, so no lock wait is recorded and nobody is made to give up.
  explicit DocumentCache(DocumentType& type, DocumentContext* context = nullptr);
  DocumentCache(const DocumentCache&) = delete;
  DocumentCache& operator=(const DocumentCache&) = delete;
  ~DocumentCache() override;

  // Files `document` under `dkey` unless a document of that key is there
  // already, which stays; the refused one is retired. Answers the filed
  // document. Counts a created document.
  Document& FileNew(std::int64_t dkey, std::unique_ptr<Document> document);
  // The document of `dkey`, or null. The caller takes its own hold.
  Document* Find(std::int64_t dkey);

  // The document of `dkey`, read-held, or write-held when this call created
  // it (empty, no root item) or the caller write-holds it. Null when the
  // deadlock check makes the caller give up.
  Document* GetOrAddDocument(std::int64_t dkey);
  // The root item of the current version (`version` 0) or of a history
  // version of `dkey`, locked with the items it links, read from the
  // database when it is not in memory. True with a null item when there is
  // no such document or version (nothing is left in the cache then); false
  // on failure, reported into `sink`. The caller gets the item with one
  // more write level when it write-held it already; an item this call read
  // comes back as the loader's linking leaves it (the records' own linking
  // turns the tree into read holds; a loader that links nothing leaves it
  // write-held); otherwise read-held. With `try_flag` the call never waits for an
  // item held elsewhere: such an item comes back only pinned, the flag
  // cleared. `holder` (or, when null, the instance's shared connections)
  // serves the reads.
  [[nodiscard]] bool Acquire(std::unique_ptr<ServerDatabase>* holder, std::int64_t dkey, DocumentItem*& item,
                             NSquemot::GeneralLog* sink, std::int64_t version = 0, std::uint8_t* try_flag = nullptr);
  // The current version for the save preparation of a type's documents:
  // read-held (`read_hold` set) or, when another thread write-holds it or
  // the caller held it for writing already, only pinned. The request is not
  // read.
  [[nodiscard]] bool Acquire(RequestContext* request, int64_t key, CachedDocument*& document, NSquemot::GeneralLog& log,
                             bool& read_hold) override;
  void ReleaseContent() override { (void)Clear(); }

  // The version of `dkey` that was current at `at` (the current version when
  // null), for the read of linked documents: the last version whose history
  // time is not after `at`. A version already in memory comes back
  // write-locked with its tree, a version read here write-held. False with
  // 1002018 (sink and instance log) when no version is that old.
  // `item_was_held`, when given, tells whether the caller write-held the item
  // already (the answer then carries one more write level of it).
  [[nodiscard]] bool AcquireAt(Database& connection, std::int64_t dkey, DocumentItem*& item, NSquemot::GeneralLog* sink,
                               const NSquemot::DateTimeFields* at, bool* item_was_held = nullptr);

  // Appends the XML of `dkey`'s current version (`version` 0) or of a
  // history version for role number `role` to `buffer`, without copying:
  // the role's XML entry stays read-held by the buffer's segment until the
  // buffer lets it go. True with nothing appended when there is no such
  // document or version, when the role is above the highest role, or when
  // `filter` hides the row (1002004 to the instance log); false on a
  // failed load or a failed filter check.
  [[nodiscard]] bool AppendDocumentXml(NSquemot::GeneralLog* sink, NSquemot::Buffer& buffer,
                                       std::unique_ptr<ServerDatabase>* holder, std::int64_t dkey, KeyRowFilter* filter,
                                       std::uint16_t role, std::int64_t version = 0);

  // Appends `dkey`'s <history-list> for role number `role` to `buffer`,
  // reading the version map from the archive (through `holder`) when it is
  // empty. An empty list when there are no versions, when the role lacks
  // the type's history right, or when `filter` hides the row (1002004 with
  // "hlist" to the instance log). False when the read or the filter check
  // failed (reported into `sink`); nothing is appended then.
  [[nodiscard]] bool AppendHistoryList(NSquemot::GeneralLog* sink, NSquemot::Buffer& buffer,
                                       std::unique_ptr<ServerDatabase>* holder, std::int64_t dkey, KeyRowFilter* filter,
                                       std::uint16_t role);

  // Whether role number `role` may read the file `file_text` named by field
  // `field_id` of node `node_id` (row `row_key`, -1 for any) in `dkey`'s
  // current version (`version` 0) or a history version: `visible` comes
  // back set when it may. With `filter`, the row must be visible to the
  // role too (without one `visible` is taken as given). False when the
  // document is not there (1002109 into `sink`), fails to load or the
  // filter cannot be asked.
  [[nodiscard]] bool CheckFileReference(std::unique_ptr<ServerDatabase>* holder, KeyRowFilter* filter, bool& visible,
                                        std::u16string_view file_text, std::int64_t dkey, std::uint32_t node_id,
                                        std::uint32_t field_id, std::int64_t row_key, std::int64_t version,
                                        std::uint16_t role, FileReferenceInfo* info, NSquemot::GeneralLog* sink);
  // The same for a link of a save, on the instance's shared connections.
  FileReferenceState CheckFileReference(const DocumentLink& link, uint16_t role, const QString& field_text,
                                        NSquemot::MessageCollector& messages) override;
  FileReferenceChecker* FileReferences() override { return this; }

  // Retires the document of `dkey` and unloads its items (and the documents
  // linking them); false when the key has none.
  bool Remove(std::int64_t dkey);

  // Empties the cache; answers the bytes freed now.
  uint64_t Clear() override;
  // The age purge: documents and items unused since their group's cut-off
  // (`cut_off`, or chosen by how full the cache is when 0) go, unless used
  // within the last 5 s; documents without data go at once. Unless
  // `ignore_writers`, the walk stops for a thread waiting for the cache's
  // write lock: with `interrupted` it sets it and returns, without it runs
  // again after a back-off. Answers the bytes freed.
  uint64_t Purge(int64_t cut_off, bool* interrupted, bool ignore_writers);
  using NSquemot::SizedAbstractCache::Purge;
  // The same for the context's trim pass; `stopped_early` is only ever set.
  uint64_t Purge(int64_t cut_off, bool& stopped_early, bool force) override {
    return Purge(cut_off, &stopped_early, force);
  }
  uint64_t PurgeByAge(int64_t cut_off) override { return Purge(cut_off, nullptr, false); }
  // The total size of the cache; adds each piece of data to the sums of its
  // group by its last use. The last sum of a group counts the data aged L or
  // more, which is what the cut-off now - L removes.
  uint64_t CollectAgeSizes(DocumentAgeSums* sums, std::int64_t now);
  // All groups' sums added up per threshold.
  uint64_t SizeByAge(int64_t now, NSquemot::AgeSums* sums) override;
  uint64_t EntryCount() override { return CountEntries(documents_); }
  uint64_t SizeLimit() const override { return size_limit_.load(std::memory_order_relaxed); }
  void SetSizeLimit(uint64_t limit) { size_limit_.store(limit, std::memory_order_relaxed); }
  // The first group's limit.
  uint16_t AgeLimit() const override;
  // The limits of the five groups, in seconds, each with its thresholds.
  void SetAgeLimits(uint16_t documents, uint16_t current_items, uint16_t version_items, uint16_t current_role_xml,
                    uint16_t version_role_xml);
  NSquemot::AgeThresholds Thresholds(int group) const;

  // A document was found again `seconds` after its previous access (at
  // `now`): more than a second joins the running mean re-access interval,
  // its count and its sum of squares, which move together.
  void RecordReaccess(std::int64_t seconds, std::int64_t now = std::time(nullptr));
  std::uint64_t created_count() const { return created_count_.load(std::memory_order_relaxed); }
  // The documents loaded and the cache's own hit statistics, with the hits,
  // misses, mean re-access intervals and their deviations of the current
  // and history items (state caches) and of their role XML (view caches),
  // as differences to `earlier` when given, and the age limits of the item
  // and role-XML groups as the limits of the state and view caches.
  void StatisticsDelta(NSquemot::StatRecord& out, const NSquemot::StatRecord* earlier) override;
  DocumentType& type() const { return type_; }
  // The instance's lock-wait registry, or null.
  LockWaitRegistry* lock_waits() const;
  ItemHitStatistics& item_statistics() { return item_statistics_; }
  // The writer that fills new role-XML entries of this cache's items; set
  // once before the cache is used. Without one the item's own XML writer
  // fills them.
  void set_role_xml_writer(RoleXmlWriter writer) { role_xml_writer_ = std::move(writer); }
  const RoleXmlWriter& role_xml_writer() const { return role_xml_writer_; }
  // What reads documents from the database; set once before the cache is
  // used. Without one, nothing can be read and an acquisition that needs a
  // read fails.
  void set_loader(DocumentLoader* loader) { loader_ = loader; }
  DocumentLoader* loader() const { return loader_; }
  // The read plans of the type's arrays, kept from their first read.
  RecordReadPlans& read_plans() { return *read_plans_; }
  // The save plans of the type's arrays, kept from their first save.
  RecordSavePlans& save_plans() { return *save_plans_; }
  DocumentContext* context() const { return context_; }

 private:
  // One pass of Purge; false when it stopped for a waiting writer.
  bool PurgePass(int64_t cut_off, bool ignore_writers, uint64_t& freed);
  // Takes the documents out of the map into the release list, pinned, and
  // unloads them there.
  void RetireDocuments(std::vector<std::unique_ptr<Document>>& removed);

  std::unordered_map<std::int64_t, std::unique_ptr<Document>> documents_;  // lock words
  std::atomic<std::uint64_t> size_limit_{kDocumentCacheSizeLimit};
  std::atomic<uint16_t> age_limits_[kDocumentAgeGroups][NSquemot::AgeThresholds::kCount] = {};
  std::atomic<std::uint64_t> created_count_{0};
  ItemHitStatistics item_statistics_;
  RoleXmlWriter role_xml_writer_;
  DocumentLoader* loader_ = nullptr;
  std::unique_ptr<RecordReadPlans> read_plans_;
  std::unique_ptr<RecordSavePlans> save_plans_;
  DocumentType& type_;
  DocumentContext* context_;
};

}  // namespace vantorel
