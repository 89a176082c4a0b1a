// A run of the forced import job: the definitions held for reading, the
// job's user bound and checked, the folder opened beneath
// force_import_dir, then passes over the tables by level until no row
// waits or a pass makes no progress, the touched documents' statements and
// history, and the commit.
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "foundation/identity/request_context.h"
#include "scheduler/force_import_job.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/force_import_run.h"
#include "scheduler/force_import_statements.h"
#include "scheduler/force_import_table.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {
namespace {

// The arrays of `node`'s tree in definition order (depth first, children
// by id) at `depth` below the root; `deepest` grows to the deepest depth
// met.
void CollectTables(const NodeDefinition& node, std::size_t node_depth, std::size_t depth,
                   std::vector<const ArrayDefinition*>& tables, std::size_t& deepest) {
  const auto* array = dynamic_cast<const ArrayDefinition*>(&node);
  if (array == nullptr || array->IsMetaNode()) return;
  if (node_depth > deepest) deepest = node_depth;
  if (node_depth == depth) tables.push_back(array);
  for (const auto& [id, child] : node.child_nodes) CollectTables(*child, node_depth + 1, depth, tables, deepest);
}

// One pass: the levels 0, 1, ... up to the deepest met, each over the
// types in the context's order. False when the run ends.
bool RunPass(const ForceImportTableContext& context, ForceImportPass& pass) {
  std::size_t deepest = 0;
  for (std::size_t level = 0; level <= deepest; ++level) {
    for (const DocumentType* type : context.definitions.document_types()) {
      if (type->root_array == nullptr) continue;
      std::vector<const ArrayDefinition*> tables;
      CollectTables(*type->root_array, 0, level, tables, deepest);
      for (const ArrayDefinition* table : tables) {
        if (!RunForceImportTable(context, pass, *table)) return false;
      }
    }
  }
  return true;
}

}  // namespace

bool ForceImportJob::Execute() {
  const bool test = IsTest();
  const uint32_t start = test ? kMsgForceImportTestStart : kMsgForceImportStart;
  const auto refuse = [&](uint32_t reason) {
    (void)LogWide(start, name);
    if (reason == kMsgForceImportNoStructure) {
      (void)LogWide(reason, name);
    } else {
      (void)LogText(reason, nullptr);
    }
    return false;
  };
  ForceImportJobHost* imports = host != nullptr ? host->ForceImports() : nullptr;
  std::shared_mutex* definition_lock = imports != nullptr ? imports->StartupLock() : nullptr;
  if (definition_lock == nullptr) return refuse(kMsgForceImportNoStructure);
  // Held for the whole run, so that the definitions are not reloaded under
  // it; a reload under way refuses the run.
  const std::shared_lock<std::shared_mutex> hold(*definition_lock, std::try_to_lock);
  DefinitionContext* definitions = hold.owns_lock() ? imports->Definitions() : nullptr;
  if (definitions == nullptr) return refuse(kMsgForceImportNoStructure);
  NSquemot::RequestContext context(nullptr);
  switch (BindUserContext(kJobTypeForceImport, context)) {
    case kJobRightsGranted:
      break;
    case kJobRepeatRightMissing:
      return refuse(kMsgForceImportNoRepeatRight);
    default:
      return refuse(kMsgForceImportNoRight);
  }
  if (scheduler != nullptr) scheduler->run_counters().force_imports.fetch_add(1, std::memory_order_relaxed);

  // Without a root of its own the run would read, write and delete files
  // wherever the process stands; a name that is no plain name, or a link
  // in place of the folder, would lead out of the root.
  const ServerSettings& settings = host->Settings();
  const WideText& root = settings.force_import_dir;
  if (!root || root->empty() || !IsSafeForceImportFolder(name)) return refuse(kMsgForceImportNoStructure);
  ForceImportFolder folder;
  if (const int error = folder.Open(*root, name); error != 0) {
    // A folder that is not there holds no table file.
    if (error == ENOENT) return true;
    return refuse(kMsgForceImportNoStructure);
  }

  ForceImportRunSetup setup;
  setup.test = test;
  setup.keep_temp = (import_options_ & kForceImportKeepTemp) != 0;
  setup.user_key = user;
  if (HasImpersonator()) setup.impersonator = impersonator;
  setup.caller = &context;
  ForceImportRun run(*this, *imports, setup);
  run.SetFolder(folder.fd(), folder.path());
  const ForceImportTableContext tables{*this, run, *definitions, folder, settings.codepage};

  ForceImportPass pass;
  while (true) {
    if (!RunPass(tables, pass)) return false;
    if (!pass.deferred) break;
    // Test runs write nothing, so they never make progress.
    if (!pass.progress) {
      (void)LogText(kMsgForceImportIncomplete, nullptr);
      return false;
    }
    pass = ForceImportPass{false, false, false};
  }
  // A folder without any table file: nothing began, nothing to say.
  if (!run.started()) return true;
  if (!test && !WriteTouchedDocuments(run)) return false;
  if (run.begun() && !run.Commit()) {
    (void)LogWide(kMsgForceImportFailed, name);
    return false;
  }
  (void)LogText(test ? kMsgForceImportTestDone : kMsgForceImportDone, nullptr);
  return true;
}

}  // namespace vantorel
