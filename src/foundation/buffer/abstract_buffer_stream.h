#pragma once
#include <cstdint>

#include "foundation/buffer/byte_stream.h"

namespace NSquemot {

// The fixed answers shared by the stream implementations of this library;
// Read and Write are left to each of them. The reference count is plain
// (a stream belongs to one thread) and Release never deletes: the object's
// owner does.
class AbstractBufferStream : public ByteStream {
 public:
  AbstractBufferStream() = default;
  AbstractBufferStream(const AbstractBufferStream&) = delete;
  AbstractBufferStream& operator=(const AbstractBufferStream&) = delete;

  [[nodiscard]] HRESULT QueryInterface(InterfaceId id, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  [[nodiscard]] HRESULT Seek(int64_t move, uint32_t origin, uint64_t* new_position) override;
  [[nodiscard]] HRESULT SetSize(uint64_t size) override;
  [[nodiscard]] HRESULT CopyTo(ByteStream* target, uint64_t count, uint64_t* read, uint64_t* written) override;
  [[nodiscard]] HRESULT Commit(uint32_t flags) override;
  [[nodiscard]] HRESULT Revert() override;
  [[nodiscard]] HRESULT LockRegion(uint64_t offset, uint64_t count, uint32_t lock_type) override;
  [[nodiscard]] HRESULT UnlockRegion(uint64_t offset, uint64_t count, uint32_t lock_type) override;
  [[nodiscard]] HRESULT Stat(StreamStat* status, uint32_t flags) override;
  [[nodiscard]] HRESULT Clone(ByteStream** copy) override;

 protected:
  ~AbstractBufferStream() = default;

 private:
  uint32_t reference_count_ = 0;
};

}  // namespace NSquemot
