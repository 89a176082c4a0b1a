// The application context as the actions' way to the stylesheets and the
// query statistics.
#include <cstdio>

#include "definitions/fields/field_definition.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "services/resolve_role_path.h"
#include "services/xslt_engine.h"
#include "services/xslt_processor.h"
#include "services/xslt_run_gate.h"
#include "statistics/statistics.h"

namespace vantorel {
namespace {

// The load and save stylesheets of one name and role share a cache entry, one in each slot.
TransformCacheEntry::Slot RoleTemplateSlot(RoleTemplatePair pair) {
  return pair == RoleTemplatePair::kLoad ? TransformCacheEntry::kFirst : TransformCacheEntry::kSecond;
}

// A pseudo-document name is one folder of the role folder.
bool IsRoleTemplateFolderName(std::u16string_view name) {
  // The name becomes part of a file path, so separators, two dots in a row and an embedded null
  // are refused: "a.b" passes, "a..b" and "a/b" do not.
  return !name.empty() && name.find(u'/') == std::u16string_view::npos &&
         name.find(u'\\') == std::u16string_view::npos && name.find(u"..") == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

}  // namespace

bool AppContext::ResolveStylesheetPath(const NSquemot::RequestContext& caller, std::u16string_view name,
                                       std::u16string& path) {
  return ResolveRolePath(caller, stylesheet_cache_->instance().WebRoot(), name, path);
}

bool AppContext::RunStylesheet(StylesheetRun& run, NSquemot::Buffer& input, NSquemot::Buffer& output,
                               NSquemot::GeneralLog* log) {
  // The result fields are cleared first so that a reused run shows nothing of an earlier one.
  run.failure = StylesheetFailure::kNone;
  run.failed_parameter = 0;
  run.skipped_parameters = 0;
  run.template_name.clear();
  run.message = {};
  XsltProcessor processor(log);
  const XsltProcessorGuard guard(processor);
  XsltTemplateEntry* entry = stylesheet_cache_->Get(std::u16string(run.path), log);
  // Set before the processor is created, so a failure after this point can still name its
  // template.
  if (entry != nullptr) run.template_name = entry->RelativePath();
  // The loop below uses entry without a null test and so relies on Create refusing a null entry.
  if (!processor.Create(entry)) {
    run.failure = entry != nullptr ? StylesheetFailure::kProcessor : StylesheetFailure::kTemplate;
    run.message = processor.message();
    return false;
  }
  for (std::size_t i = 0; i < run.parameters.size(); ++i) {
    const StylesheetParameter& parameter = run.parameters[i];
    // An undeclared parameter is never handed to the processor. Unless the run stops on parameter
    // errors, it is only counted and the transformation still takes place.
    const bool declared = entry->ParameterIndex(std::string(parameter.name)) >= 0;
    if (declared && processor.SetParameter(parameter.name, parameter.value)) continue;
    ++run.skipped_parameters;
    if (run.stop_on_parameter_error) {
      run.failure = declared ? StylesheetFailure::kParameter : StylesheetFailure::kUndeclaredParameter;
      run.failed_parameter = i;
      run.message = processor.message();
      return false;
    }
  }
  if (!processor.Transform(input, output, true)) {
    run.failure = StylesheetFailure::kTransform;
    run.message = processor.message();
    return false;
  }
  // False here does not mean there is no output: with one of three parameters skipped the output
  // is written, failure stays kNone and skipped_parameters is 1.
  return run.skipped_parameters == 0;
}

// The caller must hold lock_words_ for reading or writing, and the pointer is good only as long as
// that hold lasts. Uses find, since operator[] would insert into the map.
TransformCacheEntry* AppContext::FindRoleTemplate(std::u16string_view name, uint16_t role) const {
  const auto named = role_templates_.find(name);
  if (named == role_templates_.end()) return nullptr;
  const auto entry = named->second.find(role);
  return entry != named->second.end() ? entry->second.get() : nullptr;
}

// On kReady the read hold on lock_words_ is still taken and now belongs to the caller's hold;
// ReleaseRoleTemplates gives it back. On kNotLoaded no lock is kept.
RoleTemplateState AppContext::GetRoleTemplate(std::u16string_view name, uint16_t role, RoleTemplatePair pair,
                                              RoleTemplateHold& hold) {
  // Must come before any locking: a read hold left from an earlier call would make this thread
  // wait for itself when it asks for the write hold.
  hold.Release();
  const std::u16string_view web_root = stylesheet_cache_->instance().WebRoot();
  // A name that could leave the role folder, or no web root to join it to,
  // loads nothing and leaves the map alone.
  if (!IsRoleTemplateFolderName(name) || web_root.empty()) return RoleTemplateState::kNotLoaded;
  const TransformCacheEntry::Slot slot = RoleTemplateSlot(pair);
  lock_words_.LockRead();
  TransformCacheEntry* entry = FindRoleTemplate(name, role);
  if (entry == nullptr || entry->stylesheet(slot) == nullptr) {
    // Never wait for the write hold while holding a read hold: two loaders
    // would wait for each other. Failing the try, queue for it afresh; the
    // entry may have changed meanwhile, so it is looked up again.
    if (!lock_words_.TryUpgradeToWrite()) {
      lock_words_.UnlockRead();
      lock_words_.LockWrite();
    }
    std::unique_ptr<TransformCacheEntry>& held = role_templates_[std::u16string(name)][role];
    if (held == nullptr) held = std::make_unique<TransformCacheEntry>();
    entry = held.get();
    // Tested again because another thread may have loaded the stylesheet while this one queued for
    // the write hold.
    if (entry->stylesheet(slot) == nullptr) {
      entry->SetDocument(slot, nullptr);  // a half-filled pair goes
      char tail[64];
      std::snprintf(tail, sizeof(tail), "/%s", pair == RoleTemplatePair::kLoad ? "load-pseudo.xsl" : "save-pseudo.xsl");
      // Role 12 gives "roles/R0000012/". That is 15 characters and the closing null, which fill
      // the buffer exactly; a longer prefix needs a larger one.
      char folder[16];
      std::snprintf(folder, sizeof(folder), "roles/R%.7hu/", role);
      const std::string path = NSquemot::ToUtf8(web_root) + folder + NSquemot::ToUtf8(name) + tail;
      // Loaded under the write hold, so threads wanting the same template wait and then find it,
      // instead of loading it twice.
      XsltStylesheetHolder stylesheet = LoadXslTemplate(path, NSquemot::ToUtf8(web_root), nullptr, &log());
      if (stylesheet == nullptr) {
        const TransformCacheEntry::Slot other =
            slot == TransformCacheEntry::kFirst ? TransformCacheEntry::kSecond : TransformCacheEntry::kFirst;
        // A failed load must not leave an entry with nothing in it, but one whose other slot has a
        // document stays. After the unload entry and held point to a destroyed object and must not
        // be used.
        if (entry->document(other) == nullptr) (void)UnloadRoleTemplateLocked(name, role);
        lock_words_.UnlockWrite();
        return RoleTemplateState::kNotLoaded;
      }
      entry->SetStylesheet(slot, std::move(stylesheet));
    }
    // Going straight from write to read hold keeps others from unloading the entry before it is
    // handed over.
    lock_words_.DowngradeToRead();
  }
  Fill(hold, *this, entry, pair);
  return RoleTemplateState::kReady;
}

bool AppContext::TransformWithRoleTemplate(const RoleTemplateHold& hold, NSquemot::Buffer& input,
                                           NSquemot::Buffer& output, std::string& error) {
  error.clear();
  // The read hold behind a held RoleTemplateHold keeps the stylesheet from being unloaded during
  // the run, so the caller must not release it before this returns. Without a stylesheet the
  // result is false with an empty error.
  xsltStylesheet* stylesheet =
      hold.held() && hold.entry() != nullptr ? hold.entry()->stylesheet(RoleTemplateSlot(hold.pair())) : nullptr;
  if (stylesheet == nullptr) return false;
  // The same bound as the cache's own stylesheets: these runs take the XML
  // libraries' process-wide lock as often.
  const XsltRunGate::Pass pass = stylesheet_cache_->run_gate().Enter();
  XsltApplyResult result =
      ApplyStylesheet(*stylesheet, input, output, {}, NSquemot::ToUtf8(stylesheet_cache_->instance().WebRoot()), true);
  error = std::move(result.error);
  return result.input_read && result.done;
}

bool AppContext::UnloadRoleTemplate(std::u16string_view name, uint16_t role) {
  lock_words_.LockWrite();
  const bool gone = UnloadRoleTemplateLocked(name, role);
  lock_words_.UnlockWrite();
  return gone;
}

// Needs the write hold. True means the name itself is gone, not merely the role: with roles 3 and
// 5 loaded, unloading 3 gives false and unloading 5 after it gives true. An unknown name or role
// also gives false.
bool AppContext::UnloadRoleTemplateLocked(std::u16string_view name, uint16_t role) {
  const auto named = role_templates_.find(name);
  if (named == role_templates_.end() || named->second.erase(role) == 0 || !named->second.empty()) return false;
  role_templates_.erase(named);
  return true;
}

void AppContext::ReleaseRoleTemplates() { lock_words_.UnlockRead(); }

void AppContext::RecordQueryStatistics(const QueryRunFigures& figures) {
  // A run lacking either time is left out altogether.
  if (figures.query_us == 0 || figures.fetch_us == 0) return;
  const char16_t* type = nullptr;
  if (!figures.type.empty()) {
    Statistics* statistics = instance_ != nullptr ? instance_->statistics() : nullptr;
    // The statistics key holds a bare pointer, so the type name must come from a pool that
    // outlives this call: the instance's statistics if there are any, otherwise the context's own
    // pool. An empty type stays null.
    type = statistics != nullptr ? statistics->InternString(std::u16string(figures.type).c_str())
                                 : query_type_names_.InternString(figures.type);
  }
  RecordQueryDurations(QueryStatKey{figures.user, figures.setting, type}, figures.query_us, figures.fetch_us);
}

InternPool* AppContext::StatisticsNames() {
  Statistics* statistics = instance_ != nullptr ? instance_->statistics() : nullptr;
  return statistics != nullptr ? &statistics->names() : nullptr;
}

}  // namespace vantorel

namespace vantorel {

// A width of 0 means the definitions have no such field; the folder width below follows the same
// rule.
size_t AppContext::ServiceNameWidth() const {
  const FieldDefinition* field = references().Field(ReferencedField::kRegistrationName);
  return field == nullptr ? 0 : field->Length();
}

size_t AppContext::ServiceFolderWidth() const {
  const FieldDefinition* field = references().Field(ReferencedField::kRegistrationTransferField);
  return field == nullptr ? 0 : field->Length();
}

}  // namespace vantorel
