// unload-xslt, unload-soap, unload-pseudo and soap-services: what the
// services keep loaded, dropped so that edited files take effect, and listed.
#include <QString>
#include <string>

#include "actions/action_host.h"
#include "actions/action_refusal.h"
#include "foundation/buffer/buffer.h"
#include "services/actions/service_actions.h"
#include "services/actions/service_actions_host.h"
#include "services/actions/transform_action.h"
#include "services/resolve_role_path.h"
#include "services/service_instance.h"
#include "services/service_registry.h"
#include "services/xslt_template_cache.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// Administrators and managers only; others get the refusal and the request
// fails.
bool MayManageServices(ActionCall& call, const char16_t* name) {
  if (CallerHasRight(call.frame, kRightAdmin) || CallerHasRight(call.frame, kRightManage)) return true;
  const QString element = QString::fromUtf16(name);
  WriteActionRefusal(kRefusalNoRight, call.frame.reply, &element);
  call.Fail();
  return false;
}

std::u16string_view NameText(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// The file a stylesheet name names, as transform finds it: through the web
// site's virtual directories when the setting asks for it, else below the
// web root. False when neither gives a file.
bool ResolveStylesheetName(ServiceActionsHost& host, TransformHost& stylesheets, const RequestFrame& frame,
                           const QString& name, std::u16string& path) {
  const std::u16string_view view = NameText(name);
  if (stylesheets.TransformInVirtualDirectories()) {
    const std::u16string_view url = view.starts_with(u'/') ? view.substr(1) : view;
    if (stylesheets.MapTransformUrl(url, CallerEntry(frame), path)) return true;
    path.clear();
  }
  const std::u16string_view web_root = host.LoadedServices().instance().WebRoot();
  if (web_root.empty()) return false;
  // Joined as transform joins them, so that the cache's key is the same.
  std::u16string folder(web_root);
  if (folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
  return ResolveRolePath(web_root, folder, view, path, nullptr, nullptr);
}

}  // namespace

void RunUnloadXsltAction(ServiceActionsHost& host, TransformHost& stylesheets, ActionCall& call) {
  if (!MayManageServices(call, u"unload-xslt")) return;
  NSquemot::Buffer& reply = call.frame.reply;
  XsltTemplateCache* cache = host.LoadedServices().template_cache();
  const QString name_attribute = QStringLiteral("name");
  if (!call.element.hasAttribute(name_attribute)) {
    if (cache != nullptr) cache->Clear();
    reply.AppendText("<unload-xslt type=\"ok\"/>");
    return;
  }
  std::u16string path;
  if (!ResolveStylesheetName(host, stylesheets, call.frame, call.element.attribute(name_attribute), path)) {
    reply.AppendText("<unload-xslt type=\"error\" detail=\"Neplatne jmeno sablony\"/>");
    return;
  }
  if (cache != nullptr) (void)cache->Remove(path);  // a name that was not loaded has nothing to remove
  reply.AppendText("<unload-xslt type=\"ok\"/>");
}

void RunUnloadSoapAction(ServiceActionsHost& host, ActionCall& call) {
  if (!MayManageServices(call, u"unload-soap")) return;
  ServiceRegistry& registry = host.LoadedServices();
  const QString name_attribute = QStringLiteral("name");
  if (call.element.hasAttribute(name_attribute)) {
    (void)registry.UnloadByName(NameText(call.element.attribute(name_attribute)));  // not loaded: nothing to do
  } else {
    registry.Clear();
  }
  if (call.element.attribute(QStringLiteral("refresh")) == QStringLiteral("true") &&
      !registry.LoadSharedTemplates(&call.frame.host.InstanceLog(), registry.template_cache())) {
    call.frame.reply.AppendText("<unload-soap type=\"error\" detail=\"Inicializace SOAP se nezdarila\"/>");
    call.Fail();
    return;
  }
  call.frame.reply.AppendText("<unload-soap type=\"ok\"/>");
}

void RunUnloadPseudoAction(ServiceActionsHost& host, ActionCall& call) {
  if (!MayManageServices(call, u"unload-pseudo")) return;
  host.ClearPseudoDocumentTemplates();
  call.frame.reply.AppendText("<unload-pseudo type=\"ok\"/>");
}

void RunSoapServicesAction(ServiceActionsHost& host, ActionCall& call) {
  if (!MayManageServices(call, u"soap-services")) return;
  host.LoadedServices().WriteServiceList(call.frame.reply);
}

}  // namespace vantorel
