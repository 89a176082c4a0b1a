/*
 * Supplies fixed answers for the stream calls a plain buffer does not carry out: seeking, sizing,
 * copying, locking, Stat and Clone fail with constant codes, while Commit and Revert succeed
 * without doing anything. Their arguments are ignored, so no output is written through them.
 */
#include "foundation/buffer/abstract_buffer_stream.h"

namespace NSquemot {

HRESULT AbstractBufferStream::QueryInterface(InterfaceId id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (id == IID_IStream || id == IID_ISequentialStream) {
    // No reference is added: the object's owner controls its life.
    *object = static_cast<ByteStream*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

// The count is only bookkeeping: reaching 0 frees nothing, and since QueryInterface does not raise
// it, it does not show how many pointers were handed out.
uint32_t AbstractBufferStream::AddRef() { return ++reference_count_; }
uint32_t AbstractBufferStream::Release() { return --reference_count_; }

HRESULT AbstractBufferStream::Seek(int64_t, uint32_t, uint64_t*) { return STG_E_INVALIDFUNCTION; }
HRESULT AbstractBufferStream::SetSize(uint64_t) { return STG_E_INVALIDFUNCTION; }
HRESULT AbstractBufferStream::CopyTo(ByteStream*, uint64_t, uint64_t*, uint64_t*) { return STG_E_INVALIDPOINTER; }
HRESULT AbstractBufferStream::Commit(uint32_t) { return S_OK; }
HRESULT AbstractBufferStream::Revert() { return S_OK; }
HRESULT AbstractBufferStream::LockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }
HRESULT AbstractBufferStream::UnlockRegion(uint64_t, uint64_t, uint32_t) { return STG_E_INVALIDFUNCTION; }
HRESULT AbstractBufferStream::Stat(StreamStat*, uint32_t) { return STG_E_INSUFFICIENTMEMORY; }
HRESULT AbstractBufferStream::Clone(ByteStream**) { return STG_E_INSUFFICIENTMEMORY; }

}  // namespace NSquemot
