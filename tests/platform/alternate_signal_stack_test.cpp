/*
 * Checks, on a thread of its own, that an alternate signal stack is active while the object lives
 * and that the thread's earlier state is back once it is destroyed.
 */
#include "platform/alternate_signal_stack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace NSquemot {
namespace {

TEST(AlternateSignalStack, InstalledForTheThreadAndRestoredAfter) {
  // sigaltstack settings belong to a single thread, so a new thread keeps the test runner's own
  // settings out of it.
  std::thread([] {
    stack_t before{};
    sigaltstack(nullptr, &before);
    {
      AlternateSignalStack stack;
      ASSERT_TRUE(stack.IsInstalled());
      stack_t during{};
      sigaltstack(nullptr, &during);
      EXPECT_FALSE(during.ss_flags & SS_DISABLE);
      EXPECT_EQ(during.ss_size, AlternateSignalStack::kSize);
    }
    stack_t after{};
    sigaltstack(nullptr, &after);
    EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
    // The address is compared only if the thread had a stack enabled before; otherwise the flag
    // alone decides.
    if (!(before.ss_flags & SS_DISABLE)) {
      EXPECT_EQ(after.ss_sp, before.ss_sp);
    }
  }).join();
}

}  // namespace
}  // namespace NSquemot
