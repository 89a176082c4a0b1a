#pragma once
// What the live preparation tests share: the logins of roles 1 to 3 they
// create (the role-account lookup reads them through a plain function), a
// preparation host over a scratch main and archive database, and the count
// of everything a schema check queued.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "database/server_database.h"
#include "definitions/definition_context.h"
#include "definitions/installation/preparation_host.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/role_catalog.h"

namespace vantorel {

inline constexpr char16_t kLivePreparationPassword[] = u"Role-login-1";

inline std::array<std::u16string, 3>& LivePreparationLogins() {
  static std::array<std::u16string, 3> logins;
  return logins;
}

inline const char16_t* LivePreparationLoginOf(uint16_t role) {
  if (role < 1 || role > LivePreparationLogins().size()) return nullptr;
  return LivePreparationLogins()[role - 1].c_str();
}

class LivePreparationHost final : public PreparationHost {
 public:
  LivePreparationHost(ServerDatabase& main, std::u16string main_name, ServerDatabase& archive,
                      std::u16string archive_name, DbConnectParams& reconnect)
      : main_{&main, std::move(main_name), &reconnect, {}},
        archive_{&archive, std::move(archive_name), &reconnect, {}} {}
  PreparedDatabase MainDatabase() override { return main_; }
  PreparedDatabase ArchiveDatabase() override { return archive_; }
  bool RoleLoginOf(uint16_t role, RoleLogin& login) override {
    if (LivePreparationLoginOf(role) == nullptr) return false;
    login = {LivePreparationLoginOf(role), kLivePreparationPassword};
    return true;
  }

 private:
  PreparedDatabase main_;
  PreparedDatabase archive_;
};

// Every list a schema check fills, summed.
inline std::size_t QueuedSchemaCount(DefinitionContext& context) {
  RoleCatalog& catalog = context.role_catalog();
  const MainSchemaLists& m = catalog.main_lists();
  const ArchiveSchemaLists& a = catalog.archive_lists();
  std::size_t count = m.statements.Size() + m.views.Size() + m.functions.Size() + m.post_install_calls.Size() +
                      a.statements.Size() + a.views.Size() + a.post_install_calls.Size();
  for (DocumentType* type : context.document_types()) {
    count += type->settings->schema_lists.Size();
    for (auto& [id, node] : type->nodes_by_id) count += node->settings->schema_lists.Size();
  }
  return count;
}

}  // namespace vantorel
