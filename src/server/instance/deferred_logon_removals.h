#pragma once
// Logon rows whose removal failed, by the server process id of their
// connection: a later connection that meets the same id takes its row back
// out and removes it. Connections close on any thread, so the map has a spin
// word of its own (compare-and-swap 0 to 1, 30 ms between attempts).
#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_map>

namespace vantorel {

class DeferredLogonRemovals {
 public:
  DeferredLogonRemovals();

  // A key already kept for the id is replaced.
  void Defer(int32_t server_process_id, int64_t logon_key);
  // False when nothing is kept for the id.
  [[nodiscard]] bool Take(int32_t server_process_id, int64_t* logon_key);
  std::size_t Count();
  // When anything is kept and `ready` answers true: offers every entry to
  // `remove` under the spin word; those it removed leave the map. `ready`
  // runs before the word is taken, so it may wait for locks whose holders
  // defer or count.
  void RemoveEach(const std::function<bool()>& ready, const std::function<bool(int32_t, int64_t)>& remove);
  void Clear();

 private:
  void Lock();
  void Unlock() { word_.store(0, std::memory_order_release); }

  std::atomic<uint32_t> word_{0};
  std::unordered_map<int32_t, int64_t> keys_;  // guarded by word_
};

}  // namespace vantorel
