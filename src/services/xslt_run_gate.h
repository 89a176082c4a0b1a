#pragma once
// A bound on the transformations that run at once. libxml2 and libxslt take
// one process-wide lock several times a transformation (dictionaries and
// hash tables draw their seeds under it); threads beyond the processors the
// process may use only queue on that lock and swap it among themselves, so
// the gate lets as many transformations in as there are such processors and
// the rest wait before they start. A freed unit is free for the taking, so a
// running request thread goes straight on without a switch to a sleeping
// one; but a thread that has waited long enough stops newcomers from taking
// units until it got one, so that no thread waits for good.
//
// A thread that already holds a pass enters again without a unit, so a
// transformation's caller that runs another one while it holds its pass can
// never wait for itself.
#include <atomic>
#include <cstdint>

namespace vantorel {

class XsltRunGate {
 public:
  // Lets `units` transformations in at once (at least one); 0: as many as
  // the processors this process may run on.
  explicit XsltRunGate(uint32_t units = 0);
  XsltRunGate(const XsltRunGate&) = delete;
  XsltRunGate& operator=(const XsltRunGate&) = delete;

  // While it lives, its thread holds one unit of its gate (or none, when
  // the thread held one already).
  class Pass {
   public:
    Pass() = default;
    // A pass stays on the thread that entered: it is never moved.
    Pass(Pass&&) = delete;
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class XsltRunGate;
    explicit Pass(XsltRunGate* gate) : gate_(gate) {}
    XsltRunGate* gate_ = nullptr;
  };

  // Waits for a unit unless the thread holds a pass already.
  [[nodiscard]] Pass Enter();

  uint32_t units() const { return units_.load(std::memory_order_relaxed); }
  // The processors the calling thread may run on (its affinity mask), at
  // least one.
  static uint32_t UsableProcessors();

 private:
  // Takes a unit when one is free; false when none is.
  bool TryTake(uint32_t& busy);
  void Leave();
  // Takes the processor count afresh: a server pinned after it started
  // counts the processors it was given.
  void Recount();

  const bool follows_processors_;
  std::atomic<uint32_t> units_;
  std::atomic<uint32_t> in_use_{0};  // waited on by the threads that find no unit
  // Waiters past their patience; while there is one, only they take units.
  std::atomic<uint32_t> starving_{0};
  std::atomic<uint32_t> entries_{0};
};

}  // namespace vantorel
