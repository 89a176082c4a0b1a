// The document-link reader over any text, as the query of a file link
// brings it: a link it accepts names a type of the registry, and written
// again in its plain form it reads back to the same parts; a refused link
// leaves the answer as it was.
//
// Input: UTF-16 code units, two bytes each (little-endian), so that the
// text may hold any unit, lone surrogates among them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/links/document_link.h"
#include "definitions/nodes/document_type.h"
#include "fuzz_expect.h"
#include "server_core/settings/server_settings.h"

namespace {

class LinkFuzzLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// Two types, one of them with a name outside ASCII.
struct Registry {
  Registry()
      : settings(vantorel::SettingsSource{&log, "/nonexistent-vantorel-fuzz/", "absent", false}),
        context(settings, log) {
    for (const char16_t* name : {u"invoice", u"f\u00e1ktura"}) {
      (void)context.AddDocumentType(std::make_unique<vantorel::DocumentType>(context, name, 0, false, false));
    }
  }
  LinkFuzzLog log;
  vantorel::ServerSettings settings;
  vantorel::DefinitionContext context;
};

std::u16string Decimal(int64_t value) {
  const std::string text = std::to_string(value);
  return {text.begin(), text.end()};
}

// The link of `parsed` with every part written out, the roles separated
// by "-" as a link carries them.
std::u16string PlainLink(const vantorel::DocumentLink& parsed) {
  std::u16string roles = parsed.roles;
  for (char16_t& unit : roles) {
    if (unit == u',') unit = u'-';
  }
  return u"type=" + std::u16string(parsed.type->name()) + u"~key=" + Decimal(parsed.key) + u"~arrayid=" +
         Decimal(parsed.array_id) + u"~fieldid=" + Decimal(parsed.field_id) + u"~arraykey=" +
         Decimal(parsed.array_key) + u"~histkey=" + Decimal(parsed.history_key) + u"~roles=" + roles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Registry* const registry = new Registry();  // lives for the whole run
  std::u16string link(size / 2, u'\0');
  for (std::size_t i = 0; i < link.size(); ++i) {
    link[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  vantorel::DocumentLink parsed;
  parsed.key = 11;
  if (!vantorel::ParseDocumentLink(link, registry->context, parsed)) {
    Expect(parsed.type == nullptr && parsed.key == 11, "a refused link changed the answer");
    return 0;
  }
  Expect(parsed.type != nullptr && registry->context.FindDocumentType(parsed.type->name()) == parsed.type,
         "an accepted link names no type of the registry");
  Expect(parsed.roles.find(u'-') == std::u16string::npos, "a role separator left as it came");
  Expect(parsed.roles.find(u'~') == std::u16string::npos, "roles running into the next part");
  vantorel::DocumentLink again;
  Expect(vantorel::ParseDocumentLink(PlainLink(parsed), registry->context, again), "the plain form does not read");
  Expect(again.type == parsed.type && again.key == parsed.key && again.array_id == parsed.array_id &&
             again.field_id == parsed.field_id && again.array_key == parsed.array_key &&
             again.history_key == parsed.history_key && again.roles == parsed.roles,
         "the plain form reads to other parts");
  return 0;
}
