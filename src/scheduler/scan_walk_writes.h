#pragma once
// What a store walk writes to the scan table: a file not referred to is
// added (praddscan), a referred one has its rows' type changed (prchnscan).
// On PostgreSQL the writes wait in a batch and go out as one statement per
// routine, the calls bound with one array of values per parameter (the
// driver writes them into one text of as many calls, one round trip), so
// that the walk's only round trip per file is its look-up. A store's walk
// sends what waits before the next store's begins: a name meets itself
// again only in another store, and its look-up then finds the type the
// first store's walk gave it. On SQL Server every write is one call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {

class ScanTable;

// The writes a batch holds at most before it is sent.
inline constexpr std::size_t kScanWalkBatch = 512;

class ScanWalkWrites {
 public:
  explicit ScanWalkWrites(ScanTable& table);

  // praddscan and prchnscan of `name` with `type`; false when a call (or the
  // batch it sent) failed, reported as a single call reports it.
  [[nodiscard]] bool Add(const std::u16string& name, int64_t type);
  [[nodiscard]] bool Change(const std::u16string& name, int64_t type);
  // Sends what waits; false when a call failed.
  [[nodiscard]] bool Flush();

 private:
  struct Write {
    std::u16string name;
    int64_t type = 0;
  };
  [[nodiscard]] bool Queue(std::vector<Write>& queue, const std::u16string& name, int64_t type);
  // One routine's writes as one statement; false when a call failed.
  [[nodiscard]] bool Send(std::u16string_view routine, std::vector<Write>& queue);

  ScanTable& table_;
  bool batched_;
  std::vector<Write> adds_;
  std::vector<Write> changes_;
};

}  // namespace vantorel
