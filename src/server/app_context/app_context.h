#pragma once
// The application context of an instance: its definitions and everything
// loaded from them, the compiled role stylesheets, the draft and query-result
// caches with the query statistics, and the instance-wide sub-objects of the
// user and service subsystems. The start-up builds it from the definition
// folder, which loads the definitions; it validates them, marks the context
// ready once the databases serve it, and frees what only the preparation
// needed. The instance's main loop runs the cache-trim pass on a thread of
// its own and serves the request bits of the state byte.
#include <QDomElement>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "actions/action_frame.h"
#include "actions/action_host.h"
#include "actions/action_registry.h"
#include "actions/login_sms.h"
#include "actions/run_action/run_action_nodes.h"
#include "actions/scan_files/scan_files_report.h"
#include "actions/server_info/component_versions.h"
#include "actions/service_call.h"
#include "actions/sql_query/sql_query_writer.h"
#include "actions/transform_services.h"
#include "definitions/definition_context.h"
#include "documents/document_context.h"
#include "documents/draft_cache.h"
#include "documents/query_result_cache.h"
#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/crypto/string_key_hash.h"
#include "foundation/sync/basic_lock.h"
#include "foundation/thread/thread_start.h"
#include "server/app_context/app_context_drafts.h"
#include "server/app_context/app_context_file_output.h"
#include "server/app_context/app_context_host.h"
#include "server/app_context/app_context_load_files.h"
#include "server/app_context/app_context_metadata.h"
#include "server/app_context/app_context_oauth.h"
#include "server/app_context/app_context_oauth_actions.h"
#include "server/app_context/app_context_outbound.h"
#include "server/app_context/app_context_password_change.h"
#include "server/app_context/app_context_registrations.h"
#include "server/app_context/app_context_seams.h"
#include "server/app_context/app_context_service_actions.h"
#include "server/app_context/app_context_settings_and_locks.h"
#include "server/app_context/app_context_sql_queries.h"
#include "server/app_context/app_context_transform.h"
#include "server/app_context/app_context_user_details.h"
#include "server/app_context/instance_document_actions.h"
#include "server/app_context/instance_document_loader.h"
#include "server/app_context/instance_file_roots.h"
#include "server/app_context/query_statistics.h"
#include "server/app_context/transform_cache_entry.h"
#include "server_core/statistics/intern_pool.h"
#include "services/service_instance.h"
#include "services/service_registry.h"
#include "services/xslt_template_cache.h"
#include "users/oauth_client_cache.h"
#include "users/oauth_client_load.h"
#include "users/oauth_token_cache.h"
#include "users/user_context.h"
#include "users/user_manager.h"
#include "users/user_seams.h"
#include "web/actions/web_actions.h"

namespace vantorel {

class ServerInstance;

// State-byte bits of the application context (the definition-error, ready
// and schema-pending bits belong to the definition side).
inline constexpr uint8_t kAppContextReady = kStateReady;
inline constexpr uint8_t kAppContextUserBootstrap = 0x04;
inline constexpr uint8_t kAppContextReloadKeyCounters = 0x10;
inline constexpr uint8_t kAppContextTrimEnded = 0x20;
inline constexpr uint8_t kAppContextPurgeRegistrations = 0x80;

// Compiled role stylesheets: by stylesheet name, then by role number.
using RoleTemplateMap =
    std::unordered_map<std::u16string, std::unordered_map<uint16_t, std::unique_ptr<TransformCacheEntry>>,
                       NSquemot::Crc64KeyHash, std::equal_to<>>;

class AppContext final : public DefinitionContext,
                         public DocumentContext,
                         public UserContext,
                         public ServiceContext,
                         public OAuthClientContext,
                         public ActionHost,
                         public TransformServices,
                         public ServiceCallExecutor {
 public:
  // Builds the context of `instance` (which owns it; may be null in tests)
  // and loads the definitions of `definition_directory`, reporting to
  // `load_log`; `log` is the instance's log for what the context reports
  // later; `seams` what higher subsystems will supply. The caller tests
  // HasDefinitionError.
  AppContext(ServerInstance* instance, ServerSettings& settings, NSquemot::GeneralLog& log,
             std::u16string_view definition_directory, NSquemot::GeneralLog& load_log,
             AppContextSeams seams = StandInAppContextSeams());
  // The same with a host and seams of the caller's own.
  AppContext(AppContextHost* host, ServerSettings& settings, NSquemot::GeneralLog& log,
             std::u16string_view definition_directory, NSquemot::GeneralLog& load_log, AppContextSeams seams);
  // Builds the context without loading any definitions (tests).
  AppContext(ServerSettings& settings, NSquemot::GeneralLog& log, AppContextHost* host = nullptr,
             AppContextSeams seams = StandInAppContextSeams());
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  // Waits for the run-action threads and stops and joins a running trim pass,
  // reports the query-field usage, then frees the role stylesheets, the
  // definitions and the sub-objects.
  ~AppContext() override;

  bool IsReady() const { return (State() & kAppContextReady) != 0; }
  void MarkReady() { SetStateBits(kAppContextReady); }
  ServerInstance* instance() const { return instance_; }

  // Frees what only the preparation of the databases reads: the role
  // settings of every type and of its node tree, and the role lists of the
  // role catalogue. The rights built from them stay.
  void FreeParseTimeData();
  // Empties the lists of one schema check: the install lists and initial
  // bindings of the role catalogue and the lists of every type and node.
  void FreeSchemaBuffers();
  // Whether the OAuth-identity area, its oauth_profile and oauth_negative
  // fields, the OAuth-scope area and its oauth_scope field are all bound.
  bool HasOAuthUserTable() const;

  // The query statistics and the index uses; read and written only between
  // LockQueryStats and UnlockQueryStats. Type names in the keys are interned
  // by the instance's statistics.
  void LockQueryStats() { query_stats_lock_.Lock(); }
  void UnlockQueryStats() { query_stats_lock_.Unlock(); }
  QueryStatisticsMap& query_statistics() { return query_statistics_; }
  IndexUseMap& index_uses() { return index_uses_; }
  // One run of a query, both durations in µs, when the setting
  // query_duration is on; takes the query-statistics lock itself.
  void RecordQueryDurations(const QueryStatKey& key, uint64_t query_us, uint64_t fetch_us);

  // The context's reader/writer lock words: the role-template readers take a
  // read hold, ClearRoleTemplates the write lock.
  NSquemot::LockWords& lock_words() { return lock_words_; }
  RoleTemplateMap& role_templates() { return role_templates_; }
  // Frees every compiled role stylesheet under the write lock.
  void ClearRoleTemplates();

  // The web components' versions get-versions reports.
  ComponentVersionCache& component_versions() { return component_versions_; }
  // The get-scan-files report of the last file-store scan on the request's
  // archive connection, opened into `archive` when the request has none;
  // false on failure, with nothing of the report left in `reply`.
  [[nodiscard]] bool WriteScanFiles(NSquemot::GeneralLog& log, std::unique_ptr<ServerDatabase>* archive,
                                    NSquemot::Buffer& reply, bool verbose);

  // Refills the number allocators of the numbered fields of every array's
  // current fields, logging 1000176 before and 1000177 after. Unless `all`,
  // a field whose allocator keeps its counter across reloads (gappy
  // numbering) is skipped. False at the first field that fails, without
  // 1000177.
  [[nodiscard]] bool ReloadKeyCounters(NSquemot::GeneralLog& log, Database& database, bool all);

  // save-document's work for one transaction (actions/documents/
  // document_save.h) with the instance's file stores, attached-file
  // registration, trigger procedures and users cache.
  [[nodiscard]] bool SaveDocument(const SaveDocumentRequest& request);

  // get-user's handlers (actions/users/get_user_handlers.h) over the users
  // cache, the web server's live state and the main database: the
  // user-details element of a user as `caller` sees it, and a user's
  // document key.
  [[nodiscard]] bool WriteUserDetails(NSquemot::GeneralLog& log, NSquemot::Buffer& reply, int64_t user_key,
                                      const UserEntry* caller, std::optional<uint16_t> current_role,
                                      std::unique_ptr<ServerDatabase>* main_database,
                                      std::optional<int64_t> impersonator);
  [[nodiscard]] bool GetUserRecordKey(NSquemot::GeneralLog& log, int64_t user_key,
                                      std::unique_ptr<ServerDatabase>& main_database, int64_t& record_key);
  UserDetailsHost& user_details() { return user_details_; }

  // The request's role connection for `role` (actions/role_rows/
  // role_connection_slot.h): a LogonDatabase on the main database under the
  // role's account from the process's role-account table, registered for
  // `caller`; another role's connection is deleted first. False for role 0,
  // a role above the account count, no instance and a connection that is not
  // fully open (its report in `log`), with the slot left empty.
  [[nodiscard]] bool OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* caller,
                                        NSquemot::GeneralLog* log);
  // Whether `role` sees the row of `key` in `node`'s table, counted on
  // `slot` (actions/role_rows/key_row_count.h).
  [[nodiscard]] RowVisibility CountKeyRows(RoleConnectionSlot& slot, const UserEntry* caller,
                                           const NodeDefinition& node, int64_t key, uint16_t role,
                                           NSquemot::GeneralLog* log);
  // erase-document and remove-document (actions/erase/erase_documents.h)
  // with the context's document types, the instance's databases and the
  // password_hash digest for erased values.
  [[nodiscard]] bool EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply, NSquemot::GeneralLog& log,
                                    std::unique_ptr<ServerDatabase>* main_database,
                                    std::unique_ptr<ServerDatabase>* archive_database, int64_t user_key);

  // One cache-trim pass: purges the draft and query-result caches by age,
  // then the document caches of every type in passes until no purge gave way
  // (forced from pass 2 x helper_thread_count on); adds every freed byte to
  // the host's counter, sets the trim-ended bit and answers the bytes freed
  // (low 32 bits). Ends early when the context is being destroyed.
  uint32_t TrimCachesThread();
  // Starts TrimCachesThread on a thread of its own unless one is held; true
  // when started.
  [[nodiscard]] bool StartTrimThread();
  // Joins a trim thread whose pass has ended and clears the trim-ended bit;
  // true when one was closed.
  bool CloseEndedTrimThread();
  bool HasTrimThread() const { return static_cast<bool>(trim_thread_); }
  // Ends a trim pass that is still running at its next type and joins it.
  void StopTrimThread();
  // Empties the query-result cache, the draft cache, the document cache
  // of every type and the kept client registrations; answers the bytes
  // freed (the registrations' not counted).
  uint64_t ClearCaches();

  // DocumentContext.
  uint64_t QueryCacheCapacity() const override { return settings().max_query_cache_size; }
  LockWaitRegistry* DocumentLockWaits() const override;
  QueryResultCache* QueryResults() const override { return query_result_cache_.get(); }

  // UserContext. The web server's view comes from the instance's web server,
  // the mail-synchronisation service's from the instance's service (none
  // while it has none).
  UserWebServer* UsersWebServer() const override;
  UserMailSync* UsersMailSync() const override;
  // While a live user's entry is being write-locked, that user's long-polls
  // give up their holds.
  bool NotifyingUserSessions() const override;
  bool UsersReloading() const override { return user_manager_->IsReloading(); }
  uint16_t UsersRoleCount() const override { return role_count(); }
  UserTextLengths UsersTextLengths() const override;
  std::size_t UsersDigestSize() const override { return PasswordHashSize(); }
  NSquemot::DigestType UsersPasswordDigest() const override { return settings().password_hash; }
  uint8_t UsersAuthentication() const override { return settings().authentication; }
  bool UsersAsArrayRows() const override;
  bool UsersAdditionalRolesMapped() const override;
  bool MessagesForEveryone() const override;
  bool MessagesAvoidUserZero() const override;
  NSquemot::GeneralLog* UsersLog() const override { return &log(); }
  MainDatabaseHold HoldMainDatabase() override;
  // Message ids from the user manager's counter; the instance's stop;
  // unicodedb. The message clock is the system's.
  int64_t NextMessageId() override { return user_manager_->NextMessageId(); }
  bool InstanceStopping() const override;
  // Wakes the instance's main loop for an idle pass now (a requested user
  // reload is served there).
  void WakeServiceLoop() override;
  bool UnicodeTexts() const override;

  // Reads one client registration of the server's own OAuth endpoints on the
  // main database in `holder` (users/oauth_client_load.h).
  [[nodiscard]] bool LoadOAuthClient(NSquemot::GeneralLog& log, std::unique_ptr<ServerDatabase>& holder,
                                     std::string_view client_id, std::unique_ptr<OAuthGrant>& grant,
                                     std::optional<int64_t> user_id) {
    return vantorel::LoadOAuthClient(*this, log, holder, client_id, grant, user_id);
  }
  // UserContext and ServiceContext: the instance's main database into
  // `holder`.
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override;
  // OAuthClientContext: the instance's pooled main-database connections; the
  // service clients' registrations cache; the declared sizes of the
  // registration fields the definitions hold (the defaults otherwise); the
  // system clock and random source.
  ServerDatabasePool* MainDatabasePool() override;
  OAuthClientCache* ClientCache() override { return &oauth_client_registrations_; }
  OAuthRegistrationSizes RegistrationSizes() const override;
  // A commit wrote (or may have written) a row of the OAuth registrations'
  // tables: the cached registrations go, the next grant reads its own.
  void OAuthRegistrationsChanged() { oauth_client_registrations_.Invalidate(); }
  const OAuthSources& oauth_sources() const override { return OAuthSources::System(); }

  XsltTemplateCache& stylesheet_cache() const { return *stylesheet_cache_; }
  // ServiceContext: the stylesheet cache, the declared widths of the
  // service register's name and folder fields, this context as the host of
  // the calls' actions requests, the settings' message language (the
  // main database opens as for the users) and the instance statistics'
  // names, which the call statistics intern in.
  XsltTemplateCache* TemplateCache() override { return stylesheet_cache_.get(); }
  size_t ServiceNameWidth() const override;
  size_t ServiceFolderWidth() const override;
  InternPool* StatisticsNames() override;
  ActionHost* ServiceActionHost() override { return this; }
  uint8_t ServiceMessageLanguage() const override { return settings().lang; }

  // ServiceCallExecutor (app_context_service_calls.cpp): the calls run over
  // the context's service registry and write their messages to its log.
  [[nodiscard]] ServiceCallResult ExecuteServiceCall(HttpRequest& request, NSquemot::Buffer& output,
                                                     const ServiceCallFrame& frame) override;
  [[nodiscard]] ServiceCallResult ExecuteInProcessCall(std::u16string_view name, std::string_view body,
                                                       NSquemot::RequestContext& caller, uint16_t role, uint8_t depth,
                                                       std::string& reply) override;
  UserManager& user_manager() const { return *user_manager_; }
  DraftCache& draft_cache() const { return *draft_cache_; }
  QueryResultCache& query_result_cache() const { return *query_result_cache_; }
  ServiceRegistry& service_registry() const { return *service_registry_; }
  OAuthTokenCache& oauth_token_cache() const { return *oauth_token_cache_; }
  // What the OAuth client's profile reads, token requests and bearers ask
  // of the context.
  AppContextOAuth& oauth_client() { return oauth_client_; }
  // Sends an outgoing request with its Authorization chosen by kind (bearers
  // from the token cache, server-authentication profiles from the main
  // database); false without sending when none can be had.
  [[nodiscard]] bool SendAuthorizedRequest(HttpClientMessage& message, AuthorizedRequest request,
                                           NSquemot::GeneralLog* log) {
    return vantorel::SendAuthorizedRequest(oauth_client_, message, std::move(request), log);
  }
  // The login tokens of the instance's web site; null without one.
  LoginTokenSeams* LoginTokens() const;

  // The actions requests. The registry holds every handler the composition
  // root registered when the context was built.
  ActionRegistry& action_registry() { return action_registry_; }
  // Starts the run-action workers of `documents` (see RunActionHook): none
  // while the registrations lack the columns prgetnode reads. The workers
  // log to the context's log.
  void RunActionForDocuments(RunActionDocuments& documents, std::unique_ptr<ServerDatabase>& main_database,
                             UserEntry* caller, uint8_t depth = 0);
  // Joins the run-action workers that have ended; true when none is left.
  bool ReapActionThreads() { return run_action_workers_.Reap(); }
  RunActionWorkers& run_action_workers() { return run_action_workers_; }

  // Runs the actions request of `frame` (whose host is this context).
  [[nodiscard]] bool ExecuteActions(RequestFrame& frame);
  // Runs the first element child of `node` (text and comments skipped) as
  // the request element of `frame`.
  [[nodiscard]] bool RunActionsOfFirstChild(const QDomNode& node, RequestFrame& frame);
  // While set, the live action refuses new LIVE connections.
  void set_live_connections_disabled(bool disabled) { live_disabled_.store(disabled, std::memory_order_release); }

  // ActionHost. The MIME table, the web site and the services are the
  // instance's: without an instance the MIME table is empty and unchanged
  // and nobody is notified.
  const ActionRegistry& Actions() const override { return action_registry_; }
  DefinitionContext& ActionDefinitions() override { return *this; }
  [[nodiscard]] bool AddMimeType(std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log,
                                 std::string_view type, std::u16string_view extension, bool replace) override;
  [[nodiscard]] bool DeleteMimeType(std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log,
                                    std::u16string_view extension) override;
  std::vector<MimeEntry> MimeEntries() const override;
  bool LiveConnectionsDisabled() const override { return live_disabled_.load(std::memory_order_acquire); }
  void WakeMainService() override { WakeServiceLoop(); }
  void RequestVirtualDirReload() override;
  UserWebServer* ActionsWebServer() override { return UsersWebServer(); }
  UserMailSync* ActionsUserMailSync() override { return UsersMailSync(); }
  ActionMailSync* ActionsMailSync() override;
  RunActionHook* ActionsRunActionHook() override { return &run_action_; }
  const FileRootDirectories* ActionsFileRoots() const override { return &file_roots_; }
  NSquemot::GeneralLog& InstanceLog() override { return log(); }
  UserEntry* FindActionUser(int64_t user_key) override { return user_manager_->FindUserByKey(user_key); }
  void RequestUserReload() override { user_manager_->RequestReload(); }
  void ReloadUserMessages(int64_t user_key) override;
  void SendUserMessage(UserEntry& recipient, const ChangeNotification& message,
                       std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log) override;

  // TransformServices (app_context_transforms.cpp): the stylesheet cache
  // under the web root, the role stylesheets of the pseudo documents in the
  // role-template map, and the query statistics.
  [[nodiscard]] bool ResolveStylesheetPath(const NSquemot::RequestContext& caller, std::u16string_view name,
                                           std::u16string& path) override;
  [[nodiscard]] bool RunStylesheet(StylesheetRun& run, NSquemot::Buffer& input, NSquemot::Buffer& output,
                                   NSquemot::GeneralLog* log) override;
  [[nodiscard]] RoleTemplateState GetRoleTemplate(std::u16string_view name, uint16_t role, RoleTemplatePair pair,
                                                  RoleTemplateHold& hold) override;
  [[nodiscard]] bool TransformWithRoleTemplate(const RoleTemplateHold& hold, NSquemot::Buffer& input,
                                               NSquemot::Buffer& output, std::string& error) override;
  bool UnloadRoleTemplate(std::u16string_view name, uint16_t role) override;
  void RecordQueryStatistics(const QueryRunFigures& figures) override;

  // The builder the sql-query action and the pseudo documents run queries
  // with.
  SqlQueryBuilder& sql_query_builder() { return sql_queries_; }
  SqlQueryWriter& sql_query_writer() { return sql_queries_; }

  // The document actions' side of the instance, which the web server's
  // file links ask for the admin filter too.
  DocumentActionContext& document_actions() { return document_actions_; }

 private:
  // TransformServices: gives back the read hold GetRoleTemplate took.
  void ReleaseRoleTemplates() override;
  // The role stylesheets of (`name`, `role`), or null; under a hold of
  // lock_words_.
  TransformCacheEntry* FindRoleTemplate(std::u16string_view name, uint16_t role) const;
  // Drops the entry of (`name`, `role`) under the write lock; true when the
  // name left the map with it.
  bool UnloadRoleTemplateLocked(std::u16string_view name, uint16_t role);
  // Construction steps 1 to 3; the load follows.
  void BuildParts();
  // Fills the action registry: the handlers of the actions subsystem and
  // those every higher subsystem registers.
  void RegisterActionHandlers();
  // The handlers of the subsystems the instance owns (its job scheduler, its
  // statistics); once instance_ is set, still before the first request.
  void RegisterInstanceActionHandlers();
  void Step(std::string_view step) const {
    if (seams_.step_hook) seams_.step_hook(step, *this);
  }
  // Steps 5 to 7 of the destruction, on the definition side and ours.
  void ReleaseDefinitionsAndVersions();

  // The instance's mail-synchronisation service as the end of a request
  // reaches it.
  class MailSyncOfInstance final : public ActionMailSync {
   public:
    explicit MailSyncOfInstance(AppContext& context) : context_(context) {}
    void QueueWorkerRemoval(int64_t profile_key) override;
    void ReloadProfiles() override;
    void Wake() override;

   private:
    AppContext& context_;
  };

  // The instance's mail-synchronisation service as a user change reaches
  // it; each call holds the service while it runs.
  class UserMailOfInstance final : public UserMailSync {
   public:
    explicit UserMailOfInstance(const AppContext& context) : context_(context) {}
    void NotifyUserChanged(int64_t user_key) override;
    void FlagWorkers(uint8_t flag) override;

   private:
    const AppContext& context_;
  };

  // What login and logout reach of the instance's web site; the SMS
  // second factor goes through the instance's SMS service, none while it
  // has none that can send.
  class WebActionsOfInstance final : public WebActionSite {
   public:
    explicit WebActionsOfInstance(AppContext& context) : context_(context) {}
    WebSessionTable* ActionSessions() override;
    LoginTokenSeams* ActionLoginTokens() override { return context_.LoginTokens(); }
    LoginSmsService* ActionLoginSms() override;

   private:
    AppContext& context_;
  };

  // The instance's SMS service as a login's second factor reaches it. Each
  // call holds the service, so one that stops meanwhile is not freed under
  // it; a service gone by then is faulty and sends nothing.
  class LoginSmsOfInstance final : public LoginSmsService {
   public:
    explicit LoginSmsOfInstance(AppContext& context) : context_(context) {}
    ~LoginSmsOfInstance() = default;
    bool Faulty() override;
    bool AnyTransportOpen() override;
    [[nodiscard]] bool Send(std::string_view recipient, std::string_view text) override;

   private:
    AppContext& context_;
  };

  // What get-scan-files asks of the instance: whether its scheduler runs a
  // scan-files job, and the report.
  class ScanFilesOfInstance final : public ScanFilesHost {
   public:
    explicit ScanFilesOfInstance(AppContext& context) : context_(context) {}
    ~ScanFilesOfInstance() = default;
    bool IsScanFilesRunning() override;
    [[nodiscard]] bool WriteScanFiles(NSquemot::GeneralLog& log, std::unique_ptr<ServerDatabase>* archive,
                                      NSquemot::Buffer& reply, bool verbose) override {
      return context_.WriteScanFiles(log, archive, reply, verbose);
    }

   private:
    AppContext& context_;
  };

  // The run-action hook of the end of a request, and the binding of a
  // worker's user.
  class RunActionOfContext final : public RunActionHook, public RunActionUsers {
   public:
    explicit RunActionOfContext(AppContext& context) : context_(context) {}
    void RunActionForDocuments(RunActionDocuments& documents, std::unique_ptr<ServerDatabase>& main_database,
                               UserEntry* caller, uint8_t depth, NSquemot::GeneralLog& /*log*/) override {
      context_.RunActionForDocuments(documents, main_database, caller, depth);
    }
    bool BindRunActionUser(NSquemot::RequestContext& context, int64_t user_key) override {
      return context_.user_manager().BindUser(context, user_key);
    }

   private:
    AppContext& context_;
  };

  ServerInstance* instance_ = nullptr;
  // How the types' document caches read; outlives the types.
  std::unique_ptr<InstanceDocumentLoader> document_loader_;
  // The registry's document actions call it.
  InstanceDocumentActions document_actions_{*this};
  // The registry's load-files action calls it.
  AppContextLoadFiles load_files_{*this};
  // The registry's save-file, save-files and update-dad actions call it.
  AppContextFileOutput file_output_{*this};
  // The get-user handlers call it.
  AppContextUserDetails user_details_{*this};
  // The registry's draft actions call it.
  AppContextDrafts drafts_{*this};
  // The registry's sql-query action calls it.
  AppContextSqlQueries sql_query_services_{*this};
  SqlQueryWriter sql_queries_{sql_query_services_, *this};
  // The registry's set-metadata action calls it.
  AppContextMetadata metadata_{*this};
  // The registry's send-request action calls it.
  AppContextOutbound outbound_{*this, file_output_};
  // The settings and lock actions call it.
  AppContextSettingsAndLocks settings_and_locks_{*this};
  ActionRegistry action_registry_;
  MailSyncOfInstance mail_sync_of_instance_{*this};
  mutable UserMailOfInstance user_mail_of_instance_{*this};
  RunActionOfContext run_action_{*this};
  // Reaped until empty before anything the workers use goes.
  RunActionWorkers run_action_workers_;
  InstanceFileRoots file_roots_{*this};
  std::atomic<bool> live_disabled_{false};
  AppContextHost* host_ = nullptr;
  AppContextSeams seams_;
  NSquemot::AbsoluteAbstractCache lock_words_;
  RoleTemplateMap role_templates_;  // guarded by lock_words_
  NSquemot::BasicLock query_stats_lock_;
  ComponentVersionCache component_versions_;
  NSquemot::ThreadHandle trim_thread_;
  std::atomic<bool> trim_stop_{false};
  // The sub-objects, built in this order and destroyed in reverse.
  std::unique_ptr<XsltTemplateCache> stylesheet_cache_;
  std::unique_ptr<UserManager> user_manager_;
  std::unique_ptr<DraftCache> draft_cache_;
  std::unique_ptr<QueryResultCache> query_result_cache_;
  QueryStatisticsMap query_statistics_;  // guarded by query_stats_lock_
  IndexUseMap index_uses_;               // guarded by query_stats_lock_
  // The query types' names while no instance statistics intern them
  // (a context built without an instance).
  InternPool query_type_names_;
  std::unique_ptr<ServiceRegistry> service_registry_;
  // Outlives the token cache, which calls it.
  AppContextOAuth oauth_client_{*this};
  std::unique_ptr<OAuthTokenCache> oauth_token_cache_;
  OAuthClientCache oauth_client_registrations_;
  // The registry's login and logout call it.
  WebActionsOfInstance web_actions_{*this};
  LoginSmsOfInstance login_sms_of_instance_{*this};
  // The registry's change-password calls it.
  AppContextPasswordChange password_change_{*this};
  AppContextOAuthActions oauth_actions_{*this};
  // The registry's get-user and registration actions call it.
  AppContextRegistrations registrations_{*this};
  // The registry's transform calls it.
  AppContextTransform transform_{*this};
  // The registry's get-scan-files calls it.
  ScanFilesOfInstance scan_files_{*this};
  // The registry's action, service and service-cache actions call it.
  AppContextServiceActions service_actions_{*this};
};

}  // namespace vantorel
