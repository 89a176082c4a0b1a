#pragma once
// save-file, save-files and update-dad.
//
// save-file builds one file from its element (BuildFileContent) and saves it
// to a path beneath the instance's roots or attaches it to a file store;
// save-files does the same for each child `file`, its own attributes giving
// the defaults, as one batch: nothing of it appears unless every file and
// the commit succeeded. update-dad asks the instance to reload its
// definitions after a countdown and pauses it meanwhile.
#include "actions/action_registry.h"
#include "actions/files/file_output_host.h"

namespace vantorel {

class SaveFileAction final : public ActionHandler {
 public:
  explicit SaveFileAction(FileOutputHost& host) : host_(host) {}
  void Run(ActionCall& call) override;

 private:
  FileOutputHost& host_;
};

class SaveFilesAction final : public ActionHandler {
 public:
  explicit SaveFilesAction(FileOutputHost& host) : host_(host) {}
  void Run(ActionCall& call) override;

 private:
  FileOutputHost& host_;
};

class UpdateDadAction final : public ActionHandler {
 public:
  explicit UpdateDadAction(FileOutputHost& host) : host_(host) {}
  void Run(ActionCall& call) override;

 private:
  FileOutputHost& host_;
};

// Registers the three; false when a name had a handler already. `host`
// outlives the registry.
[[nodiscard]] bool RegisterFileOutputActions(ActionRegistry& registry, FileOutputHost& host);

}  // namespace vantorel
