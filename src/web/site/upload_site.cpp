// What the upload receiver asks of the web server: the caller bound from
// the head by the authentication front's own steps, and where large bodies
// wait.
#include "foundation/net/socket.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"
#include "users/user_entry.h"
#include "web/login/auth_front.h"
#include "web/pages/stored_files.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

// The instance's default store and MIME table as an upload's target.
class SiteUploadTarget final : public UploadTarget {
 public:
  SiteUploadTarget(WebSiteHost& host, std::unique_ptr<Database>& main_database)
      : host_(host), main_database_(main_database) {}
  ReceivedUploadError Store(const ReceivedUpload& upload, std::u16string& url) override {
    StoredFiles* stores = host_.Stores();
    return stores == nullptr ? ReceivedUploadError::kCreate : stores->StoreUpload(main_database_, upload, url);
  }
  void LearnMimeType(std::u16string_view extension, std::string_view type) override {
    host_.LearnMimeType(extension, type);
  }

 private:
  WebSiteHost& host_;
  std::unique_ptr<Database>& main_database_;
};

}  // namespace

bool WebServer::BindUploadCaller(HttpRequest& request, NSquemot::RequestContext& identity,
                                 NSquemot::AbstractSocket* socket) {
  const auto* connection = dynamic_cast<const NSquemot::Socket*>(socket);
  if (connection == nullptr || socket == nullptr) return false;
  // The two steps write nothing: a refusal they note is answered by the
  // loop's gate, which finds the identity as they left it.
  std::size_t cursor = 0;
  char unused = 0;
  ResponseOutput silent(*socket, &unused, 0, cursor);
  AuthFront front(*this, silent, identity, connection->PeerAddress(), 0);
  front.PreAuthenticate(request);
  front.BindZoneUser(request);
  return (identity.flags & NSquemot::kContextHoldsUser) != 0;
}

UploadAnswer WebServer::AnswerReceivedUpload(HttpRequest& request, const NSquemot::RequestContext& identity,
                                             std::unique_ptr<Database>& main_database) {
  UploadAnswer answer;
  const auto* user = dynamic_cast<const UserEntry*>(identity.user_entry);
  const ServerSettings* settings = host_->Settings();
  if (request.upload_body == nullptr || user == nullptr || settings == nullptr) {
    answer.status = request.retry_after > 0 ? 503 : user == nullptr ? 403 : 500;
    return answer;
  }
  UploadOptions options;
  options.no_zero_size_files = settings->Flag(flag::no_zero_size_files);
  options.learn_mimes = settings->Flag(flag::learn_mimes);
  std::optional<std::string> page;
  if (template_pages_ != nullptr && template_pages_->LoadRetrievePage()) {
    (void)template_pages_->ReadText(TemplatePage::kRetrieve, [&](std::string_view text) { page.emplace(text); });
  }
  SiteUploadTarget target(*host_, main_database);
  answer = AnswerUpload(request.upload_body->bytes(), request.boundary, options, user->key(), target, page,
                        request.upload_body->file(), request.upload_body->delimiters());
  // The slot and a temporary file go with the body.
  request.upload_body.reset();
  return answer;
}

std::string WebServer::UploadStoreRoot() {
  StoredFiles* stores = host_->Stores();
  return stores != nullptr ? stores->DefaultStoreRoot() : std::string();
}

}  // namespace vantorel
