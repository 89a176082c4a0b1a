// The entries a load read from the .vdd file, copied into the database as
// "x_item_shared" documents: one new document per virtual directory, then
// per security zone, all saved in one transaction on each database with
// their trigger procedures, so that the next load finds every entry there
// or none.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/statements/transaction_scope.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_outputs.h"
#include "documents/typed_field_value.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "users/user_manager.h"
#include "web/site/virtual_directory_table.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgDatabaseCooperation = 1000083;
constexpr std::u16string_view kImportNote = u"Imported virtual directories and security zones";

// The fields the import writes, in the order it looks for them.
enum SharedItemField : std::size_t {
  kRootType,
  kItemType,
  kDisplayLabel,
  kSiteName,
  kEntryType,
  kMappedTo,
  kPath,
  kUserMap,
  kSaveFile,
  kZoneUser,
  kItemId,
  kAnyUser,
  kHomePage,
  kDownload,
  kLoadFile,
  kDeleteAge,
  kNotRecursive,
  kNoDirectoryDeletion,
  kSharedItemFieldCount
};

constexpr std::array<std::u16string_view, kSharedItemFieldCount> kFieldNames = {
    u"gnrl_rttp",   u"gnrl_itmtp",   u"gnrl_dsplbl", u"gnrl_sstnm",     u"sstprp_type",  u"sstprp_mppt",
    u"sstprp_path", u"sstprp_usrmp", u"sstprp_svfl", u"sstprp_anznus",  u"sstprp_rfrid", u"sstprp_ath",
    u"sstprp_hmpg", u"sstprp_dwnld", u"sstprp_ldfl", u"sstprp_rmafnds", u"sstprp_ntrcr", u"sstprp_ntdrc"};

using SharedItemFields = std::array<const FieldDefinition*, kSharedItemFieldCount>;

// Writes the values of one new document's root record; false when a value
// does not take what it is given.
class EntryWriter {
 public:
  EntryWriter(ItemRecord& root, const SharedItemFields& fields) : root_(root), fields_(fields) {}

  void Text(SharedItemField field, std::u16string_view text) { Take(Value(field)->Parse(text)); }
  void Number(SharedItemField field, int64_t number) { Take(Value(field)->ConvertFromInt64(number)); }
  void Flag(SharedItemField field, bool set) { Take(Value(field)->ConvertFromBool(set)); }
  // A field of the other kind of entry: the value a new record starts with.
  void Initial(SharedItemField field) {
    FieldValue* value = Value(field);
    if (TypedFieldValue* typed = value->Typed()) {
      typed->SetInitial();
      value->MarkChanged();
    } else {
      Take(false);
    }
  }
  void Null(SharedItemField field) {
    FieldValue* value = Value(field);
    value->SetNull();
    value->MarkChanged();
  }
  // Texts that may be absent.
  void TextOrInitial(SharedItemField field, const std::optional<std::u16string>& text) {
    if (text) {
      Text(field, *text);
    } else {
      Initial(field);
    }
  }

  bool ok() const { return ok_; }

 private:
  FieldValue* Value(SharedItemField field) { return root_.Value(*fields_[field]); }
  void Take(bool taken) { ok_ = ok_ && taken; }

  ItemRecord& root_;
  const SharedItemFields& fields_;
  bool ok_ = true;
};

void WriteCommon(EntryWriter& writer, std::u16string_view entry_type, std::u16string_view prefix) {
  writer.Text(kRootType, u"shared");
  writer.Text(kItemType, u"v");
  writer.Text(kEntryType, entry_type);
  for (const SharedItemField field : {kDisplayLabel, kSiteName, kMappedTo}) writer.Text(field, prefix);
}

void WriteDirectory(EntryWriter& writer, const VirtualDirectory& directory) {
  const bool varnik = (directory.flags & kVirtualDirVarnikItem) != 0;
  WriteCommon(writer, varnik ? u"c" : u"v", directory.prefix);
  writer.TextOrInitial(kPath, directory.path);
  writer.TextOrInitial(kHomePage, directory.home_page);
  writer.Flag(kUserMap, (directory.flags & kVirtualDirUserMap) != 0);
  writer.Flag(kSaveFile, (directory.flags & kVirtualDirSaveFile) != 0);
  writer.Flag(kDownload, (directory.flags & kVirtualDirDownload) != 0);
  writer.Flag(kLoadFile, (directory.flags & kVirtualDirLoadFile) != 0);
  if (varnik) {
    writer.Number(kItemId, directory.varnik_item_id);
  } else {
    writer.Initial(kItemId);
  }
  if ((directory.flags & kVirtualDirDeleteAge) != 0) {
    writer.Number(kDeleteAge, directory.delete_age);
  } else {
    writer.Null(kDeleteAge);
  }
  writer.Flag(kNotRecursive, (directory.flags & kVirtualDirDeleteRecursive) == 0);
  writer.Flag(kNoDirectoryDeletion, (directory.flags & kVirtualDirDeleteDirectories) == 0);
  writer.Initial(kZoneUser);
  writer.Initial(kAnyUser);
}

void WriteZone(EntryWriter& writer, const SecurityZone& zone) {
  // Stored without its closing "/", which the load adds back; the zone
  // over every path is stored with an empty prefix, which loads as none.
  std::u16string_view prefix = zone.prefix ? std::u16string_view(*zone.prefix) : std::u16string_view();
  if (!prefix.empty() && prefix.back() == u'/') prefix.remove_suffix(1);
  WriteCommon(writer, u"z", prefix);
  writer.Number(kZoneUser, zone.user_id);
  writer.Flag(kAnyUser, (zone.flags & kSecurityZoneAnyUser) != 0);
  for (const SharedItemField field :
       {kPath, kHomePage, kUserMap, kSaveFile, kDownload, kLoadFile, kItemId, kNotRecursive, kNoDirectoryDeletion}) {
    writer.Initial(field);
  }
  writer.Null(kDeleteAge);
}

// The new documents, write-held and pinned by their creator until they go:
// released as they are, or first dropped from their cache when the import
// failed.
class NewDocuments {
 public:
  explicit NewDocuments(DocumentCache& cache) : cache_(cache) {}
  ~NewDocuments() {
    for (auto [document, item] : documents_) {
      // Removing unloads the item, which stays held until released here.
      if (drop_) (void)cache_.Remove(document->dkey());
      (void)item->UnlockWrite();
      (void)document->UnlockWrite();
      document->Unpin();
    }
  }
  NewDocuments(const NewDocuments&) = delete;
  NewDocuments& operator=(const NewDocuments&) = delete;

  DocumentItem& Create() {
    Document& document = Document::CreateNew(cache_);
    DocumentItem* item = document.current_item();
    documents_.emplace_back(&document, item);
    return *item;
  }
  // Their rows were rolled back: nobody may find them in the cache.
  void DropOnRelease() { drop_ = true; }

 private:
  DocumentCache& cache_;
  std::vector<std::pair<Document*, DocumentItem*>> documents_;
  bool drop_ = false;
};

}  // namespace

bool VirtualDirectoryTable::ImportFileEntries(Database& main_database, Database& archive_database) {
  WebSiteHost& host = web_server_->host();
  NSquemot::GeneralLog* log = &host.Log();
  const DefinitionContext* definitions = host.ReadyDefinitions();
  const DocumentType* type = definitions != nullptr ? definitions->FindDocumentType(u"x_item_shared") : nullptr;
  if (type == nullptr || type->root_array == nullptr) {
    LogProblem(kMsgSharedItemTypeMissing, nullptr);
    return false;
  }
  SharedItemFields fields{};
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    fields[i] = type->root_array->FieldByName(kFieldNames[i]);
    if (fields[i] == nullptr) {
      LogProblem(kMsgSharedItemFieldMissing, NSquemot::ToUtf8(kFieldNames[i]).c_str());
      return false;
    }
  }
  // A type the document store has not taken in holds no documents.
  auto* cache = dynamic_cast<DocumentCache*>(type->documents.get());
  if (cache == nullptr) {
    LogProblem(kMsgSharedItemTypeMissing, nullptr);
    return false;
  }

  // Scopes still active when they go roll their transactions back.
  TransactionScope main_transaction(main_database, log, true);
  if (!main_transaction.active()) return false;
  TransactionScope archive_transaction(archive_database, log, true);
  if (!archive_transaction.active()) return false;
  // The import is the server's own act. When the user cache holds no user
  // of key 0, the unbound context saves as user 0 all the same.
  NSquemot::RequestContext context(host.UserCache());
  if (UserManager* users = host.Users()) (void)users->BindUser(context, 0);
  const SaveCaller caller = SaveCallerOf(context);
  HistoryAttributes attributes;
  attributes.label = std::u16string(kImportNote);
  SaveOutputs outputs;

  NewDocuments documents(*cache);
  const auto save = [&](const auto& entry, auto write) {
    DocumentItem& item = documents.Create();
    EntryWriter writer(item.root_record(), fields);
    write(writer, entry);
    return writer.ok() && item.Save(main_database, archive_database, log, caller, outputs, attributes, true);
  };
  bool saved = true;
  for (const VirtualDirectory& directory : directories_) {
    saved = saved && save(directory, WriteDirectory);
  }
  for (const SecurityZone& zone : zones_) {
    saved = saved && save(zone, WriteZone);
  }
  if (!saved || !host.RunTriggerProcedures(main_database, outputs.triggers, log) || !main_transaction.Commit()) {
    (void)archive_transaction.Rollback();
    (void)main_transaction.Rollback();
    documents.DropOnRelease();
    return false;
  }
  // The main database holds every entry now and the next load reads them
  // from there; importing again would only store them twice.
  if (!archive_transaction.Commit()) (void)log->LogText(kMsgDatabaseCooperation, "archive");
  return true;
}

}  // namespace vantorel
