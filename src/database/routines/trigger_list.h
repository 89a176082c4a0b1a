#pragma once
// The trigger procedures a save must have agreed to before it commits: each
// procedure with the keys of the records saved for it, in the order the
// saves named them. Database::RunTriggerProcedures calls them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// A trigger procedure vetoed a save or could not be called.
inline constexpr uint32_t kMsgTriggerVetoed = 1000172;

// One trigger procedure and the keys of the records saved for it, in the
// order the saves filed them.
struct TriggerProcedure {
  std::u16string name;
  std::vector<int64_t> keys;
};

// The trigger procedures of a save in the order they were first named. A
// save names few procedures, so a search of the list is cheaper than a map.
class TriggerList {
 public:
  void Add(std::u16string_view procedure, int64_t key) {
    for (TriggerProcedure& entry : procedures_) {
      if (entry.name == procedure) {
        entry.keys.push_back(key);
        return;
      }
    }
    procedures_.push_back(TriggerProcedure{std::u16string(procedure), {key}});
  }
  const std::vector<TriggerProcedure>& procedures() const { return procedures_; }
  bool empty() const { return procedures_.empty(); }
  void clear() { procedures_.clear(); }

 private:
  std::vector<TriggerProcedure> procedures_;
};

}  // namespace vantorel
