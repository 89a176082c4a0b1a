#pragma once
// The instance behind the set-metadata action: the context's document types
// and role count, the instance's main database, the admin filter counted on
// the request's role connection, the query-result cache and the log.
#include "actions/metadata/set_metadata.h"

namespace vantorel {

class AppContext;

class AppContextMetadata final : public MetadataServices {
 public:
  explicit AppContextMetadata(AppContext& context) : context_(context) {}

  const DocumentType* FindDocumentType(std::u16string_view name) override;
  uint16_t RoleCount() const override;
  Database* MainDatabase(std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog& log) override;
  RowVisibility CountKeyRows(RoleConnectionSlot& slot, const UserEntry* caller, const NodeDefinition& node, int64_t key,
                             uint16_t role, NSquemot::GeneralLog* log) override;
  void ClearQueryResults() override;
  void OAuthRegistrationsChanged() override;
  NSquemot::GeneralLog& InstanceLog() override;
  uint8_t MessageLanguage() const override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
