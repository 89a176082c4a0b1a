#pragma once
// A write-only byte stream into a temporary file of its own. The file is
// created new (never over an existing file or link) with mode 0600, and is
// removed again when the stream is destroyed.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/buffer/abstract_buffer_stream.h"

namespace NSquemot {

class FileStream final : public AbstractBufferStream {
 public:
  // Creates the file `name`; false (and no stream) when it exists already or
  // cannot be created.
  [[nodiscard]] static bool Create(const std::u16string& name, std::unique_ptr<FileStream>* stream);

  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Answers S_OK without data.
  [[nodiscard]] HRESULT Read(void* destination, uint32_t requested, uint32_t* read) override;
  // S_OK when every byte was written, else STG_E_WRITEFAULT.
  [[nodiscard]] HRESULT Write(const void* source, uint32_t count, uint32_t* written) override;

  const std::u16string& Name() const { return name_; }

 private:
  FileStream(std::u16string name, int descriptor);

  std::u16string name_;
  int descriptor_;
};

}  // namespace NSquemot
