#pragma once
// load-files: reads files from a folder beneath a root (a virtual directory,
// loadfiledir) or one stored file, and answers their contents as file
// elements inside one load-files element. Folders are listed one level
// deep; with entry masks each matching file is read as a zip archive.
#include <QDomElement>
#include <QString>
#include <cstdint>
#include <memory>

#include "actions/action_registry.h"
#include "actions/files/load_files_host.h"
#include "actions/files/loaded_file_writer.h"

namespace vantorel {

struct LoadFilesRequest {
  LoadFileType type = LoadFileType::kHex;
  QString path;
  bool has_path = false;
  QString auth;
  bool has_auth = false;
  QString mask = QStringLiteral("*");
  bool has_mask = false;
  QString inzip_path;  // trimmed of blanks
  bool has_inzip_path = false;
  QString inzip_mask;
  bool has_inzip_mask = false;
  bool recurse = false;  // inzip-recurse or recurse
  bool regex = false;
  int32_t code_page = 0;
  bool code_page_given = false;
  char16_t separator = u';';
  char16_t line_separator = 0;
  char16_t quote = 0;
  uint8_t header = 0;
};

// The request's attributes; a code page that is absent or not understood is
// `default_code_page`.
LoadFilesRequest ReadLoadFilesRequest(const QDomElement& element, int32_t default_code_page);

// Writes the whole load-files element into the frame's reply; false after
// a load-files error element.
[[nodiscard]] bool LoadFiles(RequestFrame& frame, UserEntry* caller, LoadFilesHost& host,
                             const LoadFilesRequest& request);

class LoadFilesAction : public ActionHandler {
 public:
  // `host` outlives the registry.
  explicit LoadFilesAction(LoadFilesHost& host) : host_(host) {}
  void Run(ActionCall& call) override;

 private:
  LoadFilesHost& host_;
};

// Registers load-files; false when it had a handler already.
[[nodiscard]] bool RegisterLoadFilesAction(ActionRegistry& registry, LoadFilesHost& host);

}  // namespace vantorel
