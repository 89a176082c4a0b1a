#pragma once
// The byte-stream interface through which XML writers and transformers read
// from and write into the server's buffers. It keeps the fourteen operations
// and the result codes of the COM stream interface it stands in for, so that
// callers test the same codes.
#include <cstdint>

namespace NSquemot {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
inline constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
inline constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);

// The interfaces a stream can be asked for.
enum class InterfaceId { IUnknown, ISequentialStream, IStream };
inline constexpr InterfaceId IID_IUnknown = InterfaceId::IUnknown;
inline constexpr InterfaceId IID_ISequentialStream = InterfaceId::ISequentialStream;
inline constexpr InterfaceId IID_IStream = InterfaceId::IStream;

// Status record of Stat; no stream of this library fills one.
struct StreamStat;

class ByteStream {
 public:
  [[nodiscard]] virtual HRESULT QueryInterface(InterfaceId id, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  [[nodiscard]] virtual HRESULT Read(void* destination, uint32_t requested, uint32_t* read) = 0;
  [[nodiscard]] virtual HRESULT Write(const void* source, uint32_t count, uint32_t* written) = 0;
  [[nodiscard]] virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* new_position) = 0;
  [[nodiscard]] virtual HRESULT SetSize(uint64_t size) = 0;
  [[nodiscard]] virtual HRESULT CopyTo(ByteStream* target, uint64_t count, uint64_t* read, uint64_t* written) = 0;
  [[nodiscard]] virtual HRESULT Commit(uint32_t flags) = 0;
  [[nodiscard]] virtual HRESULT Revert() = 0;
  [[nodiscard]] virtual HRESULT LockRegion(uint64_t offset, uint64_t count, uint32_t lock_type) = 0;
  [[nodiscard]] virtual HRESULT UnlockRegion(uint64_t offset, uint64_t count, uint32_t lock_type) = 0;
  [[nodiscard]] virtual HRESULT Stat(StreamStat* status, uint32_t flags) = 0;
  [[nodiscard]] virtual HRESULT Clone(ByteStream** copy) = 0;

 protected:
  ~ByteStream() = default;
};

}  // namespace NSquemot
