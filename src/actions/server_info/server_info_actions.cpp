/*
 * Answers get-versions and update-files by building one XML element piece by piece in the reply
 * buffer. The first action joins server, definition and component versions, the last of these from
 * a cache it holds by reference. The second passes up to two uploaded folders through MoveStep to
 * MoveUploadedTree, which resolves and compares the paths before the tree moves. Zero means
 * success along that chain, so a failure has to yield a nonzero number.
 */
#include "actions/server_info/server_info_actions.h"

#include <QDomElement>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "actions/action_host.h"
#include "actions/attribute_values.h"
#include "actions/reply_text.h"
#include "actions/server_info/component_versions.h"
#include "definitions/definition_context.h"
#include "foundation/buffer/buffer.h"
#include "foundation/files/move_directory_tree.h"
#include "foundation/text/utf.h"
#include "server_core/process/process_init.h"
#include "server_core/process/server_info.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

class GetVersionsAction final : public ActionHandler {
 public:
  explicit GetVersionsAction(ComponentVersionCache& versions) : versions_(versions) {}

  void Run(ActionCall& call) override {
    NSquemot::Buffer& reply = call.frame.reply;
    const DefinitionContext& definitions = call.frame.host.ActionDefinitions();
    const ServerSettings& settings = definitions.settings();
    (void)WriteServerInfo(reply, "get-versions", false, settings, BuildNumber());
    (void)reply.AppendText("\" history=\"");
    // One append opens the attribute value and the next one closes it, so an unset folderversion
    // gives an empty history and no piece can be moved alone.
    if (settings.folderversion) AppendEscaped(reply, *settings.folderversion);
    (void)reply.AppendText("\" dad=\"");
    AppendEscaped(reply, definitions.dad_version());
    (void)reply.AppendText("\"");
    versions_.AppendVersions(reply, settings.webroot ? std::u16string_view(*settings.webroot) : std::u16string_view(),
                             IsTrueAttribute(call.element, QStringLiteral("refresh")));
    (void)reply.AppendText("/>");
  }

 private:
  ComponentVersionCache& versions_;
};

// A path with its links resolved; none with the error number when it does
// not resolve.
std::optional<std::string> ResolvedPath(std::u16string_view path, int& error) {
  std::string native = NSquemot::ToUtf8(path);
  // Backslashes become slashes, so a\b resolves as a/b. Going byte by byte is enough, since no
  // multi-byte UTF-8 character contains the backslash byte.
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  // With a null buffer realpath allocates the result itself, hence free as the deleter. It fails
  // when a part of the path does not exist.
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(native.c_str(), nullptr), &std::free);
  if (!resolved) {
    // The fallback keeps the error nonzero: MoveUploadedTree returns it as its result, where 0
    // would read as success.
    error = errno != 0 ? errno : ENOENT;
    return std::nullopt;
  }
  return std::string(resolved.get());
}

// Whether the resolved `path` lies strictly inside the resolved `folder`.
bool IsStrictlyInside(const std::string& path, const std::string& folder) {
  // The root already ends with its separator, so the general test below would look for a second
  // one and reject /srv.
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  // With the folder /srv/up (7 characters), /srv/up/a passes because character 7 is a slash;
  // /srv/upload shares the prefix but has an l there, and the folder itself is too short.
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Moves the tree of `source` into `target`; 0 or the error number. The
// source must resolve to a folder strictly inside `uploads` (the setting
// update_dir), and the target must not lie inside the source: anything else
// is refused with EACCES, so that a request cannot publish or remove
// folders of the server outside the upload area.
int MoveUploadedTree(std::u16string_view source, const WideText& target, const WideText& uploads,
                     const NSquemot::FileMoveCalls& calls) {
  // Without an update_dir nothing can be moved, whatever the source.
  if (!uploads || uploads->empty()) return EACCES;
  int error = 0;
  const std::optional<std::string> upload_root = ResolvedPath(*uploads, error);
  if (!upload_root) return EACCES;
  const std::optional<std::string> from = ResolvedPath(source, error);
  // A source that does not resolve gets the same EACCES as one outside the upload area, so the
  // reply does not tell the two apart.
  if (!from || !IsStrictlyInside(*from, *upload_root)) return EACCES;
  if (!target || target->empty()) return ENOENT;
  const std::optional<std::string> to = ResolvedPath(*target, error);
  if (!to) return error;
  // Moving a folder onto itself or into its own subtree is refused.
  if (*to == *from || IsStrictlyInside(*to, *from)) return EACCES;
  int first_error = 0;
  // The move gets the resolved names that were compared above, not the texts of the request.
  if (NSquemot::MoveDirectoryTree(NSquemot::ToUtf16(*from), NSquemot::ToUtf16(*to), first_error, calls)) return 0;
  return first_error != 0 ? first_error : EIO;
}

class UpdateFilesAction final : public ActionHandler {
 public:
  explicit UpdateFilesAction(const NSquemot::FileMoveCalls& calls) : calls_(calls) {}

  // Never fails the request.
  void Run(ActionCall& call) override {
    NSquemot::Buffer& reply = call.frame.reply;
    (void)reply.AppendText("<update-files");
    if (call.caller == nullptr || !call.caller->HasRight(kRightAdmin)) {
      (void)reply.AppendText(" status=\"error\" detail=\"Nemate patricna opravneni\"/>");
      return;
    }
    const ServerSettings& settings = call.frame.host.ActionDefinitions().settings();
    // The order matters: a failed dad-dir step stops the web-dir step, while a failed web-dir step
    // leaves the dad-dir move in place. With neither attribute given both steps succeed and the
    // status is ok.
    if (MoveStep(call, "dad-dir", settings.daddir, settings,
                 "\" status=\"error\" detail=\"Presun DAD souboru se nezdaril(") &&
        MoveStep(call, "web-dir", settings.webroot, settings,
                 "\" status=\"error\" detail=\"Presun WEB souboru se nezdaril(")) {
      (void)reply.AppendText(" status=\"ok\"");
    }
    (void)reply.AppendText("/>");
  }

 private:
  // Moves the folder named by the attribute `name`, when given, into
  // `target`; false once the failure is written.
  bool MoveStep(ActionCall& call, const char* name, const WideText& target, const ServerSettings& settings,
                const char* failure) {
    const QString folder = call.element.attribute(QString::fromLatin1(name));
    // A missing attribute reads as empty too, and both count as a step with nothing to do.
    if (folder.isEmpty()) return true;
    NSquemot::Buffer& reply = call.frame.reply;
    (void)reply.AppendText(" ");
    (void)reply.AppendText(name);
    (void)reply.AppendText("=\"");
    // The folder is echoed before the move, so its value is still open here; the success branch
    // closes it, or the failure text, which starts with a quote.
    AppendEscaped(reply, folder);
    const int error = MoveUploadedTree(folder.toStdU16String(), target, settings.update_dir, calls_);
    if (error == 0) {
      (void)reply.AppendText("\"");
      return true;
    }
    (void)reply.AppendText(failure);
    (void)reply.AppendHex64(static_cast<uint64_t>(error));
    (void)reply.AppendText(")\"");
    return false;
  }

  const NSquemot::FileMoveCalls& calls_;
};

}  // namespace

bool RegisterServerInfoActions(ActionRegistry& registry, ComponentVersionCache& versions,
                               const NSquemot::FileMoveCalls& move_calls) {
  // The first result is kept and combined last, so update-files is registered even when
  // get-versions was refused.
  const bool versions_registered = registry.Register(u"get-versions", std::make_shared<GetVersionsAction>(versions));
  return registry.Register(u"update-files", std::make_shared<UpdateFilesAction>(move_calls)) && versions_registered;
}

}  // namespace vantorel
