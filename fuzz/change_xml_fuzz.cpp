// Change XML of any shape applied to a saved invoice with two items and an
// attached customer, and to a saved user with one additional role whose
// cached entry a users cache holds: the apply never crashes, a refused
// change always left a message for the reply, the invoice and the user's
// document stay write-held by this thread at the level its caller took,
// and the user's entry and the users cache are free again (back to the
// request's read hold), whatever the change did.
//
// Input: the content of the document's element, as UTF-8 text; input that
// is no well-formed XML is passed over.
#include <QDomDocument>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "change/change_fixture.h"
#include "change/mirror_users_fixture.h"
#include "documents/change/change_transaction.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/node_record.h"
#include "documents/save/save_outputs.h"
#include "documents/visited_items.h"
#include "fuzz_expect.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace {

void ApplyToInvoice(const QDomElement& change) {
  vantorel::test_support::ChangeFixture fixture;
  const std::int64_t acme = fixture.AddCustomer(u"Acme");
  vantorel::Document& invoice = vantorel::Document::CreateNew(*fixture.cache);
  vantorel::DocumentItem& item = *invoice.current_item();
  vantorel::ItemRecord& root = item.root_record();
  for (int i = 0; i < 2; ++i) {
    auto row = std::make_unique<vantorel::ItemRecord>(&item, *fixture.items, &root, vantorel::ItemRecord::WithValues{});
    const std::int64_t key = *row->Key();
    root.ChildSetOf(*fixture.items).Add(key, std::move(row));
  }
  root.Value(*fixture.fdk1)->SetInt64(acme);
  auto link = std::make_unique<vantorel::AttachedRecord>(
      &item, *fixture.customer_link, &root, root.Value(*fixture.fdk1), nullptr, fixture.transaction.acquired_items(),
      &fixture.log, nullptr, 1);
  root.ChildSetOf(*fixture.customer_link).Add(acme, std::move(link));
  item.ClearChanged();

  vantorel::ChangeArguments arguments = fixture.Arguments();
  const bool applied = root.ApplyChangeXml(change, arguments, nullptr);
  Expect(applied || !fixture.log.entries.empty(), "a refused change left no message");
  Expect(item.IsWriteLockedByMe(), "the invoice is no longer write-held");

  {
    vantorel::ThreadVisitedItems visited;
    item.ReleaseWriteLevelTree(*visited);
  }
  (void)invoice.UnlockWrite();
  fixture.ReleaseAcquired();
  (void)fixture.customer_cache->Clear();
  (void)fixture.cache->Clear();
}

// Role 1 sees the field and writes it, in an element named as the field.
void PlaceUnderItsName(vantorel::FieldDefinition& field) {
  vantorel::test_support::PlaceField(field, {});
  field.element_path = {QString::fromStdU16String(std::u16string(field.Name()))};
}

// The users type as a save request shows it to role 1: every field in an
// element of its name, the additional roles as roles/role.
void PlaceUsersType(vantorel::test_support::MirrorUsersType& type) {
  vantorel::test_support::ShowNode(*type.root, {});
  for (vantorel::DataFieldDefinition* field :
       {type.pdk, type.login, type.role, type.display, type.notes, type.password, type.mail_profile, type.division,
        type.internal_id, type.sms_auth, type.language, type.deleted, type.archived}) {
    PlaceUnderItsName(*field);
  }
  for (vantorel::DataFieldDefinition* right : type.rights) PlaceUnderItsName(*right);
  vantorel::test_support::ShowNode(*type.roles, {"roles", "role"});
  PlaceUnderItsName(*type.role_psk);
  PlaceUnderItsName(*type.add_role);
}

void ApplyToUser(const QDomElement& change) {
  vantorel::test_support::MirrorUsersType type;
  PlaceUsersType(type);
  vantorel::test_support::MirrorUsers users;  // read-held as a bound request holds it
  const std::int32_t manager_readers = users.manager->ReaderCounter();
  vantorel::UserEntry& bob = users.Entry(vantorel::test_support::kMirrorBob);

  vantorel::DocumentCache cache(*type.document_type);
  vantorel::Document& document = vantorel::Document::CreateNew(cache);
  vantorel::DocumentItem& item = *document.current_item();
  vantorel::ItemRecord& root = item.root_record();
  root.Value(*type.pdk)->SetInt64(vantorel::test_support::kMirrorBob);
  auto role_row = std::make_unique<vantorel::ItemRecord>(&item, *type.roles, &root, vantorel::ItemRecord::WithValues{});
  role_row->Value(*type.role_psk)->SetInt64(1);
  role_row->Value(*type.add_role)->SetInt64(2);
  root.ChildSetOf(*type.roles).Add(1, std::move(role_row));
  item.ClearChanged();

  vantorel::SaveOutputs outputs;
  vantorel::ChangeTransaction transaction(outputs, nullptr);
  vantorel::ChangeRequestEffects effects;
  vantorel::test_support::DefinitionLog log;
  vantorel::test_support::DefinitionLog instance_log;
  vantorel::ChangeArguments arguments{transaction, effects};
  arguments.role = 1;
  arguments.user_key = vantorel::test_support::kMirrorAlice;
  arguments.log = &log;
  arguments.instance_log = &instance_log;
  arguments.users = users.manager.get();
  const bool applied = root.ApplyChangeXml(change, arguments, nullptr);
  Expect(applied || !log.entries.empty(), "a refused user change left no message");
  Expect(item.IsWriteLockedByMe(), "the user's document is no longer write-held");
  // Taken at once and as a new hold: neither another holder nor a hold of
  // this thread's own is left on the entry.
  bool new_hold = false;
  Expect(bob.TryLockWrite(&new_hold) && new_hold, "the user's entry is still held");
  (void)bob.UnlockWrite();
  Expect(users.manager->Guard() == 0 && users.manager->ReaderCounter() == manager_readers,
         "the users cache is not back to the request's read hold");

  {
    vantorel::ThreadVisitedItems visited;
    item.ReleaseWriteLevelTree(*visited);
  }
  (void)document.UnlockWrite();
  (void)cache.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QDomDocument dom;
  const QString text = QStringLiteral("<doc>") +
                       QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)) +
                       QStringLiteral("</doc>");
  if (!dom.setContent(text)) return 0;
  ApplyToInvoice(dom.documentElement());
  ApplyToUser(dom.documentElement());
  return 0;
}
