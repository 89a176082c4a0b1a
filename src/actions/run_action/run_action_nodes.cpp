#include "actions/run_action/run_action_nodes.h"

#include <optional>
#include <string>

#include "actions/run_action/run_action_envelope.h"
#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/web_authentication_procedures.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// One row of prgetnode.
struct RunActionNode {
  std::u16string action;
  bool with_documents = false;
  std::optional<int64_t> user_key;
  uint16_t role = 0;
};

// kNameTooLong: the row was read, but its action name is longer than any
// name the definitions allow; only that node is given up.
enum class NodeRead : uint8_t { kFound, kNone, kAmbiguous, kNameTooLong, kFailed };

NodeRead ReadRunActionNode(Database& main, NSquemot::GeneralLog& log, int64_t node_key, RunActionNode& node) {
  RoutineInt64Value key{node_key};
  RoutineCall call(main, &log, RegistrationNodeRoutine());
  if (!call.Start(nullptr, {key.Argument()}) || !call.NextSet()) {
    (void)AbandonRoutineCall(call, main, &log);
    return NodeRead::kFailed;
  }
  // One unit more than a name may have: a cut name shows as too long.
  RoutineTextBuffer name(kRunActionNameUnits + 2);
  uint8_t with_documents = 0;
  SQLLEN with_documents_indicator = 0;
  RoutineInt64Value user;
  uint16_t role = 0;
  SQLLEN role_indicator = 0;
  if (!name.Bind(main, &log, 1) || !main.BindCol(&log, 2, SQL_C_BIT, &with_documents, 0, &with_documents_indicator) ||
      !user.Bind(main, &log, 3) || !main.BindCol(&log, 4, SQL_C_USHORT, &role, 0, &role_indicator)) {
    (void)AbandonRoutineCall(call, main, &log);
    return NodeRead::kFailed;
  }
  NodeRead read = NodeRead::kNone;
  if (main.Fetch(&log)) {
    const std::optional<std::u16string> action = name.Text();
    node.action = action.value_or(u"");
    node.with_documents = with_documents_indicator != SQL_NULL_DATA && with_documents != 0;
    node.user_key = user.indicator == SQL_NULL_DATA ? std::nullopt : std::optional<int64_t>(user.value);
    node.role = role_indicator == SQL_NULL_DATA ? 0 : role;
    read = main.Fetch(&log) ? NodeRead::kAmbiguous : NodeRead::kFound;
  }
  if (!main.UnbindCols(&log)) {
    (void)AbandonRoutineCall(call, main, &log);
    return NodeRead::kFailed;
  }
  const bool finished = call.Finish();
  ReleaseStatement(main, &log);
  if (!finished) return NodeRead::kFailed;
  if (read == NodeRead::kFound && node.action.size() > kRunActionNameUnits) return NodeRead::kNameTooLong;
  return read;
}

}  // namespace

bool RunActionForDocuments(const RunActionSetup& setup, RunActionDocuments& documents, Database& main,
                           const UserEntry* caller, NSquemot::GeneralLog& log) {
  bool all_read = true;
  for (const auto& [node_key, saved] : documents) {
    RunActionNode node;
    const NodeRead read = ReadRunActionNode(main, log, node_key, node);
    if (read == NodeRead::kFailed) {
      (void)log.LogInt64(kMsgRunActionNodesUnread, node_key);
      all_read = false;
      break;
    }
    if (read == NodeRead::kNameTooLong) {
      // Logged as a node that could not be read; the statement is released
      // and the later nodes are read as usual.
      (void)log.LogInt64(kMsgRunActionNodesUnread, node_key);
      all_read = false;
      continue;
    }
    if (read == NodeRead::kAmbiguous) {
      (void)log.LogInt64(kMsgRunActionNodeAmbiguous, node_key);
      continue;
    }
    if (read == NodeRead::kNone || node.action.empty()) continue;
    auto worker = std::make_unique<RunActionWorker>();
    worker->services = setup.services;
    worker->log = &log;
    worker->action = node.action;
    worker->envelope = BuildRunActionEnvelope(node.action, node.with_documents, saved);
    worker->role = node.role;
    worker->depth = setup.depth;
    const std::optional<int64_t> user_key =
        node.user_key ? node.user_key : (caller != nullptr ? std::optional<int64_t>(caller->key()) : std::nullopt);
    if (!user_key || !setup.users.BindRunActionUser(worker->context, *user_key)) {
      (void)log.LogInt64(kMsgRunActionUserUnbound, node_key);
      continue;
    }
    // A failure is logged by Start; the next node goes on.
    (void)setup.workers.Start(std::move(worker), &log);
  }
  documents.clear();
  return all_read;
}

}  // namespace vantorel
