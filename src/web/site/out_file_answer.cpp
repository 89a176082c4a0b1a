// The answer to a link below the out-file prefix: a stored file is handed
// out only to a caller with a web session, and only when the caller
// recorded the file itself (a query beginning with "_") or the query is a
// document link whose field, readable by the caller's role, holds the file.
#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "actions/documents/document_action_runner.h"
#include "definitions/links/document_link.h"
#include "definitions/nodes/document_type.h"
#include "documents/document_cache.h"
#include "foundation/text/text_checks.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"
#include "web/request/http_session_request.h"
#include "web/site/request_loop.h"
#include "web/site/stored_file_access.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// The file name a document's field holds, the out-file prefix and the
// path, has room for this many UTF-16 units (and a terminating zero).
constexpr std::size_t kOutFileNameMax = 259;

// The prefix the stores hand their files out under, when the settings give
// none.
constexpr std::u16string_view kDefaultOutFilePrefix = u"files/";

}  // namespace

bool RequestLoop::AnswerOutFile(HttpRequest& request) {
  site_.totals.frequests.fetch_add(1, std::memory_order_relaxed);
  if (request.query.empty() || !NSquemot::IsPathWithinRootW(request.path.c_str())) return Put(403, &request);
  const bool live = (request.method_flags & kMethodLive) != 0;
  // Every way out gives the session back unless the connection is live.
  const auto release_session = [&] {
    if (live || identity_.session == nullptr) return;
    identity_.session->UnlockRead();
    identity_.session = nullptr;
    identity_.flags &= static_cast<uint8_t>(~NSquemot::kContextHasSessionId);
  };
  const auto refuse = [&] {
    release_session();
    return Put(403, &request);
  };

  if (identity_.session == nullptr) {
    HttpSessionRequest session_request(request);
    SocketClientConnection connection(socket_);
    // A session whose proof fails is held all the same: it is refused.
    if (!site_.sessions().ResumeSession(session_request, identity_, &connection)) return refuse();
  }
  request.target_flags |= kTargetDownload;
  if (request.download_name.empty()) {
    const std::size_t slash = request.path.rfind(u'/');
    request.download_name = slash == std::u16string::npos ? request.path : request.path.substr(slash + 1);
  }
  const auto* user = dynamic_cast<const UserEntry*>(identity_.user_entry);
  StoredFileAccess* access = site_.host().FileAccess();
  if (identity_.session == nullptr || user == nullptr || access == nullptr) return refuse();

  if (request.query.front() == u'_') {
    bool allowed = false;
    if (!access->TestFileRecord(allowed, request.path, user->key(), action_main_) || !allowed) return refuse();
  } else {
    const DefinitionContext* types = site_.host().ReadyDefinitions();
    DocumentLink link;
    if (types == nullptr || !ParseDocumentLink(request.query, *types, link)) return refuse();
    auto* cache = dynamic_cast<DocumentCache*>(link.type->documents.get());
    if (cache == nullptr) return refuse();
    const ServerSettings* settings = site_.host().Settings();
    const std::u16string_view prefix = settings != nullptr && settings->outfileprefix
                                           ? std::u16string_view(*settings->outfileprefix)
                                           : kDefaultOutFilePrefix;
    // A name longer than a field's file name can be names no stored file.
    if (prefix.size() + request.path.size() > kOutFileNameMax) return refuse();
    std::u16string file_name(prefix);
    file_name += request.path;
    const uint16_t role = identity_.SelectRole(QString::fromStdU16String(link.roles));
    // The admin filter counts through the request's role connection, as the
    // document actions do; the count opens it for the link's role.
    DocumentActionContext* rows = access->RowFilterContext();
    if (rows == nullptr) return refuse();
    RequestRowFilter filter(*rows, action_query_, user, user->key());
    std::unique_ptr<ServerDatabase>& holder = link.history_key != 0 ? action_archive_ : action_main_;
    bool visible = true;
    if (!cache->CheckFileReference(&holder, &filter, visible, file_name, link.key, link.array_id, link.field_id,
                                   link.array_key, link.history_key, role, nullptr, &site_.host().Log()) ||
        !visible) {
      return refuse();
    }
  }

  const bool written = site_.ServeFile(output_, request, identity_, keep_alive_ != 0, main_database_);
  release_session();
  return written;
}

}  // namespace vantorel
