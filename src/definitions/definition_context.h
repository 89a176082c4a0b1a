#pragma once
// The definition side of an application context: what the definition model
// reads and writes of the context that owns it. The application context
// derives from it; tests build it alone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "definitions/definition_references.h"
#include "definitions/installation/user_bootstrap.h"
#include "definitions/rights/role_catalog.h"
#include "definitions/type_document_cache.h"
#include "foundation/crypto/string_key_hash.h"
#include "foundation/log/general_log.h"
#include "foundation/sync/basic_lock.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

class ArrayDefinition;
class Database;
class ExistingSchema;
class PreparationHost;
class SqlTableDef;
class DocumentType;
class FieldDefinition;
class NodeDefinition;

// State-byte bits of the definition side; the other bits belong to the
// application context and are changed by other threads.
inline constexpr uint8_t kStateDefinitionError = 0x01;
// Set once the databases and the users are usable.
inline constexpr uint8_t kStateReady = 0x02;
// Set while a generated or refused install script waits for a later pass.
inline constexpr uint8_t kStateSchemaPending = 0x08;

// The DAD version when the master definition names none.
inline constexpr std::u16string_view kDefaultDadVersion = u"00-00-00";

class DefinitionContext {
 public:
  DefinitionContext(const ServerSettings& settings, NSquemot::GeneralLog& log);
  DefinitionContext(const DefinitionContext&) = delete;
  DefinitionContext& operator=(const DefinitionContext&) = delete;
  virtual ~DefinitionContext();

  uint8_t State() const { return state_.load(std::memory_order_acquire); }
  void SetStateBits(uint8_t bits) { state_.fetch_or(bits, std::memory_order_acq_rel); }
  void ClearStateBits(uint8_t bits) { state_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel); }
  bool HasDefinitionError() const { return (State() & kStateDefinitionError) != 0; }
  // Logs a definition error with its detail and sets the definition-error bit,
  // which fails the whole load.
  void ReportDefinitionError(NSquemot::GeneralLog& log, uint32_t message_id, uint64_t detail);
  void ReportDefinitionError(NSquemot::GeneralLog& log, uint32_t message_id, std::u16string_view detail);

  // Loads the definitions of an instance from `definition_directory` (with
  // or without a trailing separator): the role count from
  // existing-roles.xrl, then for every role its history.dad and role.dad
  // (folders R0000001, R0000002, ...), document element by document element;
  // from the master the DAD version, which may become the stored folder
  // version (`settings` is then written back with that key alone); and the
  // checks that close the load. Every failure is logged and sets the
  // definition-error bit; the answer is false when that bit is set.
  [[nodiscard]] bool LoadDefinitions(NSquemot::GeneralLog& log, std::u16string_view definition_directory,
                                     ServerSettings& settings);
  // Links and checks the loaded model, in passes over all types in
  // registration order, each pass over every type before the next: the
  // nodes' Link, their InheritLocations (which links the fields), CheckKeys,
  // then each type's rights and its nodes' Finish; then the node and field
  // ids and the table names must be unique across the instance, and the
  // users area must be known. Every failure is logged and sets the
  // definition-error bit (the two warnings only log); false at the first.
  [[nodiscard]] bool ValidateDocumentTypes(NSquemot::GeneralLog& log);
  // Reads highest-role-id of the root element of the existing-roles file at
  // `path` into the role count. False, and the count unchanged, when the file
  // cannot be read, is not well-formed XML, or the value is not a number from
  // 1 to 65535.
  [[nodiscard]] bool LoadExistingRoles(std::u16string_view path);

  uint16_t role_count() const { return role_count_; }
  void set_role_count(uint16_t role_count) { role_count_ = role_count; }
  const std::u16string& dad_version() const { return dad_version_; }

  // Reads one document element of a definition text (src/definitions/reader/).
  // The master file (history.dad of role 1) creates the type with its nodes
  // and fields; role.dad of every role and history.dad of roles 2 and higher
  // record that role's view on the objects that exist. `document_start` points
  // at "<document ", `document_end` at the "</document>" that closes it; the
  // text is the whole lower-cased buffer and is left byte for byte as it was.
  // False means the caller stops reading the file; the definition-error bit
  // tells whether the load failed. A failed master call leaves nothing of its
  // type behind.
  [[nodiscard]] bool ParseDocumentType(NSquemot::GeneralLog& log, char* document_start, char* document_end,
                                       bool is_history_file, uint16_t role);
  // Reads one array element of `type` and, depth-first, the arrays whose
  // previous= names it. `array_start` points at "<array ", `array_end` at its
  // "</array>", `document_text` at the start of the enclosing document
  // element, where the children are searched; `parent_node` is null for the
  // root.
  [[nodiscard]] bool ParseArrayDefinition(NSquemot::GeneralLog& log, DocumentType& type, char* array_start,
                                          char* array_end, char* document_text, bool is_history_file, uint16_t role,
                                          NodeDefinition* parent_node);
  void set_dad_version(std::u16string version) { dad_version_ = std::move(version); }

  // Takes the type into the registry under its name and appends it to the
  // registration order. False (and the type destroyed) when the name is taken.
  [[nodiscard]] bool AddDocumentType(std::unique_ptr<DocumentType> type);
  DocumentType* FindDocumentType(std::u16string_view name) const;
  // The types in registration order.
  const std::vector<DocumentType*>& document_types() const { return type_order_; }
  // The first array, in registration order, whose type registers the table
  // name; null when none does.
  ArrayDefinition* FindArrayByTable(std::u16string_view table_name) const;
  // Destroys a type that failed to load and first drops every reference into
  // it: the registries of the context, the recorded references, the role
  // catalogue and the query-field usage. The first form takes a registered
  // type out of the registry (and does nothing for a type it does not hold);
  // the second destroys a type the caller has not registered.
  void DiscardType(DocumentType& type);
  void DiscardType(std::unique_ptr<DocumentType> type);

  // The end of the definitions, for an owner that must free them before its
  // own parts: the array registry emptied first (ClearArrayRegistry); then
  // ReleaseDefinitions frees the stored default texts of every char, varc
  // and text field (each once: the field's flag goes with its text), destroys
  // every type in reverse registration order, frees the DAD version unless it
  // is the shared default and deletes the role catalogue, telling
  // `step_done` after each of the three steps ("default texts", "types",
  // "catalogue"). Nothing may use the definitions afterwards; the destructor
  // then finds nothing left to free.
  void ClearArrayRegistry() { arrays_by_stem_.clear(); }
  void ReleaseDefinitions(const std::function<void(std::string_view step)>& step_done);

  // Arrays by table stem (the table name without "rt_"); the first
  // registration of a stem wins. True when entered.
  [[nodiscard]] bool RegisterArray(std::u16string_view stem, ArrayDefinition* array);
  void UnregisterArray(std::u16string_view stem, const ArrayDefinition* array);
  ArrayDefinition* FindArray(std::u16string_view stem) const;
  std::size_t array_count() const { return arrays_by_stem_.size(); }
  // Fields with ids of 100 and more, instance-wide. True when entered.
  [[nodiscard]] bool RegisterField(uint32_t id, FieldDefinition* field);
  void UnregisterField(uint32_t id, const FieldDefinition* field);
  FieldDefinition* FindField(uint32_t id) const;
  std::size_t field_count() const { return fields_by_id_.size(); }

  // Only until ReleaseDefinitions.
  RoleCatalog& role_catalog() { return *role_catalog_; }
  DefinitionReferences& references() { return references_; }
  const DefinitionReferences& references() const { return references_; }

  // Finds by plain text scanning which fields of which arrays a free SQL text
  // uses: every table named after FROM or JOIN ("dbo." and "rt_" optional,
  // a trailing "-!-" ignored) whose stem is a registered array and that has
  // an " AS " alias, then every "alias.column" from the end of the first
  // table name on. With `mark` set, every eligible field found is flagged
  // indexed and index-requested (linking, before the definitions are
  // shared); with `mark` clear, its count in the query-field usage is raised
  // by one under the usage lock (request threads). Eligible: not indexed,
  // not a primary, foreign or owner key, not an author or reading-author
  // field. True when at least one eligible field was found.
  bool FindSqlTables(std::u16string_view sql_text, bool mark);
  // The query-field usage as text, one line per counted field:
  // table.column (node path.field path) count; then empties the usage.
  std::u16string ListQueryFieldUsage();
  // Logs the query-field usage with message 1000035 through the instance's
  // log when it holds counts, and empties it; silent when it is empty. Runs
  // when the context ends, before any type is destroyed.
  void ReportQueryFieldUsage();

  // How often each field was found in a query; guarded by
  // query_field_usage_lock().
  std::unordered_map<const FieldDefinition*, uint64_t>& query_field_usage() { return query_field_usage_; }
  NSquemot::BasicLock& query_field_usage_lock() { return query_field_usage_lock_; }

  const ServerSettings& settings() const { return settings_; }
  // The log of the instance, for what the context reports when it ends.
  NSquemot::GeneralLog& log() const { return log_; }

  // The size of a password digest under the setting password_hash.
  std::size_t PasswordHashSize() const;
  // The digest of the text's 2 x count bytes (UTF-16LE) into `out`
  // (PasswordHashSize bytes); true when a digest was produced.
  [[nodiscard]] bool HashPassword(const char16_t* text, std::size_t count, unsigned char* out) const;

  // The user bootstrap that closes a database preparation: converts plain
  // passwords once, refills the allocators, loads the users, seeds the
  // key-0 rows of a users document never initialised, removes the logon
  // rows of earlier runs and sets the ready bit. False at the first failure.
  [[nodiscard]] bool BootstrapUsers(NSquemot::GeneralLog& log, Database& main, Database& archive);
  // Writes the key-0 rows of the users-register type's root and of its users
  // area in both databases, in one transaction on each; false (both rolled
  // back) at the first failed statement.
  [[nodiscard]] bool SeedKeyZeroRows(NSquemot::GeneralLog& log, Database& main, Database& archive);
  // The preparation of the main and the archive database at start-up
  // (src/definitions/installation/): creates what is missing (databases,
  // role logins, on PostgreSQL the instance's login group), generates the
  // whole schema against snapshots of both databases, decides whether the
  // difference may be installed now, installs it and ends with the user
  // bootstrap. `defer_allowed` on the first start-up of the instance. True
  // when the pass completed (the ready bit set) or a setting postponed it;
  // false, logged, when it failed. Needs the preparation host.
  [[nodiscard]] bool PrepareDatabase(NSquemot::GeneralLog& log, bool defer_allowed);
  // Fills the role catalogue's lists and the per-type lists of one check:
  // every type's generator in registration order, the system tables, the
  // view drops a retype needs, the system views, procedures and functions,
  // then the SMS store. `changed` is set when anything was queued. False
  // when a generator failed (logged); the caller then logs 1000059.
  [[nodiscard]] bool GenerateSchema(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                    ExistingSchema& archive_snapshot, bool& changed);
  // Queues `table` against the snapshot of its database into that
  // database's lists: the comparison's statements for a table it holds,
  // CREATE TABLE with its keys and indexes for one it lacks. True when
  // anything was queued. A definition the checks refuse (logged) queues
  // nothing and fails the generation under way.
  bool SyncMainTable(SqlTableDef& table, ExistingSchema& main_snapshot);
  bool SyncArchiveTable(SqlTableDef& table, ExistingSchema& archive_snapshot);
  // Runs the generated script in its fixed order of steps and phases, then
  // seeds the key-0 rows when the users table has none and makes the
  // post-install calls. Every statement runs on its own; the first failure
  // ends the installation with false and what ran stays.
  [[nodiscard]] bool InstallSchema(NSquemot::GeneralLog& log, Database& main, Database& archive);
  // Empties the lists of one check: the role catalogue's and those of every
  // type and node.
  void FreeSchemaLists();
  // Where the preparation finds the connections, database names and role
  // logins; not owned.
  void set_preparation_host(PreparationHost* host) { preparation_host_ = host; }
  // The NOLOGIN role of which every role login is a member (PostgreSQL;
  // empty elsewhere): the grantee of the functions and views for "public".
  const std::u16string& login_group() const { return login_group_; }
  void set_login_group(std::u16string group) { login_group_ = std::move(group); }

  void set_user_bootstrap_hooks(UserBootstrapHooks hooks) { user_bootstrap_hooks_ = std::move(hooks); }
  const UserBootstrapHooks& user_bootstrap_hooks() const { return user_bootstrap_hooks_; }

  // The document store installs the factory of the types' document caches.
  void set_document_cache_factory(DocumentCacheFactory factory) { document_cache_factory_ = std::move(factory); }
  const DocumentCacheFactory& document_cache_factory() const { return document_cache_factory_; }

 private:
  // Reads one history.dad or role.dad and hands its document elements to
  // ParseDocumentType; false when the load ends.
  [[nodiscard]] bool LoadDefinitionFile(NSquemot::GeneralLog& log, const std::u16string& path, bool is_history_file,
                                        uint16_t role, ServerSettings& settings);

  const ServerSettings& settings_;
  NSquemot::GeneralLog& log_;
  std::atomic<uint8_t> state_{0};
  uint16_t role_count_ = 0;
  std::u16string dad_version_{kDefaultDadVersion};
  std::unique_ptr<RoleCatalog> role_catalog_;
  DefinitionReferences references_;
  std::unordered_map<std::u16string, ArrayDefinition*, NSquemot::Crc64KeyHash, std::equal_to<>> arrays_by_stem_;
  std::unordered_map<uint32_t, FieldDefinition*> fields_by_id_;
  // Keyed by a view of the type's own name.
  std::unordered_map<std::u16string_view, std::unique_ptr<DocumentType>, NSquemot::Crc64KeyHash> types_;
  std::vector<DocumentType*> type_order_;
  NSquemot::BasicLock query_field_usage_lock_;
  std::unordered_map<const FieldDefinition*, uint64_t> query_field_usage_;  // guarded by query_field_usage_lock_
  DocumentCacheFactory document_cache_factory_;
  UserBootstrapHooks user_bootstrap_hooks_;
  PreparationHost* preparation_host_ = nullptr;
  std::u16string login_group_;
  // A table definition refused by SyncMainTable / SyncArchiveTable during
  // the generation under way.
  bool table_refused_ = false;
};

}  // namespace vantorel
