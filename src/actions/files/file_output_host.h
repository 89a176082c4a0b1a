#pragma once
// What the file output actions (save-file, save-files, update-dad) need of
// the instance beyond the action host: the codepage setting, the rooms the
// file layer writes through, the PDF converter, the main database, and the
// instance's definition-update state. The composition root implements it
// over the instance; tests use a fake.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "actions/files/file_attaching.h"
#include "actions/files/file_output.h"
#include "actions/files/file_saving.h"
#include "actions/pdf/pdf_converter.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ServerDatabase;
struct RequestFrame;

// The rooms of one request's file work; the save room's roots view
// `save_file_dir`.
struct FileOutputRooms {
  FileOutputRooms() = default;
  FileOutputRooms(const FileOutputRooms&) = delete;
  FileOutputRooms& operator=(const FileOutputRooms&) = delete;

  std::optional<std::u16string> save_file_dir;
  FileSaveRoom save;
  FileAttachRoom attach;
};

// The countdown of a definition update: total and remaining seconds, and
// when it started (seconds since 1970; none: not started).
struct DefinitionUpdateCountdown {
  int32_t total = 0;
  int32_t remaining = 0;
  std::optional<int64_t> start;
};

class FileOutputHost {
 public:
  virtual int32_t DefaultCodePage() const = 0;
  // Fills `rooms` for one request (the save room's save_file_dir view is
  // set by the caller from rooms.save_file_dir).
  virtual void FillRooms(FileOutputRooms& rooms) = 0;
  virtual PdfConverter& Converter() = 0;
  // The setting pdf_timeout: how long one conversion may take.
  virtual uint32_t PdfTimeoutSeconds() const { return kDefaultPdfTimeoutSeconds; }
  // Opens the main database into `holder` unless it holds one.
  [[nodiscard]] virtual bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) = 0;

  // The setting dad_update_time.
  virtual int32_t DadUpdateTime() const = 0;
  // Sets the instance's two definition-update request flags and its
  // countdown (the start only when given).
  virtual void RequestDefinitionUpdate(const DefinitionUpdateCountdown& countdown) = 0;
  virtual bool InstanceStopping() const = 0;
  // Sets the paused-for-update mark and pauses the instance's main service.
  virtual void PauseForDefinitionUpdate() = 0;

 protected:
  ~FileOutputHost() = default;
};

// The host's rooms for one request, the save room's roots viewing
// `save_file_dir`.
void FillFileOutputRooms(FileOutputHost& host, FileOutputRooms& rooms);
// Opens the main database into the frame's holder unless it holds one.
[[nodiscard]] bool OpenFileOutputMain(FileOutputHost& host, RequestFrame& frame);

// The content context of one request's file output: the host's settings and
// converter, the caller's credentials and the request's messages.
FileOutputContext FileOutputContextOf(const RequestFrame& frame, FileOutputHost& host);

}  // namespace vantorel
