#pragma once
// The fuzz targets' check: a property that does not hold names itself on
// stderr and aborts, which libFuzzer reports as a crash with its input.
#include <cstdio>
#include <cstdlib>

inline void Expect(bool holds, const char* what) {
  if (!holds) {
    (void)std::fputs(what, stderr);
    (void)std::fputc('\n', stderr);
    std::abort();
  }
}
