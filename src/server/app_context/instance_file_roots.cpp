/*
 * Translates the web site's virtual directories into the file actions' own records and offers them
 * one by one until the visitor answers true.
 */
#include "server/app_context/instance_file_roots.h"

#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "web/instance_web_site.h"
#include "web/site/virtual_directory_table.h"

namespace vantorel {

void InstanceFileRoots::VisitFileRoots(const std::function<bool(const FileRootDirectory&)>& visit) const {
  ServerInstance* instance = context_.instance();
  InstanceWebSite* web = instance != nullptr ? instance->web_server() : nullptr;
  if (web == nullptr) return;
  bool done = false;
  web->VisitVirtualDirectories([&](const VirtualDirectory& directory) {
    // The table's callback returns nothing and so cannot end the walk. If the second of three
    // directories is accepted, the third is still reached but skipped here.
    if (done) return;
    FileRootDirectory root;
    root.prefix = directory.prefix;
    // A directory without a path keeps the default folder of a new root.
    if (directory.path) root.folder = *directory.path;
    root.user_map = (directory.flags & kVirtualDirUserMap) != 0;
    root.save_file = (directory.flags & kVirtualDirSaveFile) != 0;
    root.load_file = (directory.flags & kVirtualDirLoadFile) != 0;
    done = visit(root);
  });
}

}  // namespace vantorel
