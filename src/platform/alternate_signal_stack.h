#pragma once
// A signal stack for the calling thread, so that a crash report can still be
// written when the thread's own stack has overflowed. Held for the thread's
// lifetime: the destructor, on the same thread, restores the previous stack
// and frees the memory.
#include <csignal>
#include <cstddef>

namespace NSquemot {

class AlternateSignalStack {
 public:
  AlternateSignalStack();
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  // False when no memory could be mapped or the stack was refused; the
  // thread then handles signals on its own stack.
  bool IsInstalled() const { return installed_; }

  // Room for the report formatter and the resolver it calls.
  static constexpr std::size_t kSize = std::size_t{128} * 1024;

 private:
  void* memory_ = nullptr;
  stack_t previous_{};
  bool installed_ = false;
};

}  // namespace NSquemot
