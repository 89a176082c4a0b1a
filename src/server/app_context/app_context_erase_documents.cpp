// The instance's side of erase-document and remove-document: the context's
// document types, the instance's databases and the password_hash digest for
// erased values.
#include "actions/erase/erase_documents.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// Lends the erase action the context for the length of one call. It keeps only a reference, so it
// can live on the stack but must not outlive the context.
class ContextEraseServices final : public EraseServices {
 public:
  explicit ContextEraseServices(AppContext& context) : context_(context) {}

  const DocumentType* FindDocumentType(std::u16string_view name) override { return context_.FindDocumentType(name); }
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return context_.OpenMainDatabase(holder, log);
  }
  // The archive is opened on the instance itself, so a context without an instance answers false
  // here; the main database goes through the context instead.
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    ServerInstance* instance = context_.instance();
    return instance != nullptr && instance->OpenArchiveDatabase(holder, &log, true);
  }
  NSquemot::DigestType ValueDigest() const override { return context_.settings().password_hash; }
  void OAuthRegistrationsChanged() override { context_.OAuthRegistrationsChanged(); }

 private:
  AppContext& context_;
};

}  // namespace

bool AppContext::EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply, NSquemot::GeneralLog& log,
                                std::unique_ptr<ServerDatabase>* main_database,
                                std::unique_ptr<ServerDatabase>* archive_database, int64_t user_key) {
  ContextEraseServices services(*this);
  // The namespace qualifier is needed: inside this member the plain name finds
  // AppContext::EraseDocuments and hides the free function. The services object lives until that
  // call returns.
  return vantorel::EraseDocuments(element, reply, log, main_database, archive_database, user_key, services);
}

}  // namespace vantorel
