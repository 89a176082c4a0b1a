#pragma once
// The store manager an instance runs: the numbered stores, with the record
// upgrade reaching the instance's connections, settings and stopping state.
#include <memory>

#include "filestores/store_manager.h"

namespace vantorel {

class ServerInstance;

std::unique_ptr<NumberedStoreManager> MakeInstanceStoreManager(ServerInstance& instance);

}  // namespace vantorel
