/*
 * Turns captured program counters into report lines. Each one is resolved through dladdr; then its
 * name, addresses, module and, without a symbol, an error code are composed in stack buffers and
 * appended to the report as whole parts. The first part that does not fit ends both the frame and
 * the loop, so a cut falls between parts.
 */
#include "platform/call_stack_frames.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace NSquemot {
namespace {

struct ResolvedFrame {
  const char* name = "";
  std::uintptr_t symbol_address = 0;
  std::uintptr_t module_base = 0;
  const char* module_path = "";
  bool symbol_found = false;
};

ResolvedFrame Resolve(std::uintptr_t pc, std::uintptr_t lookup) {
  ResolvedFrame frame;
  // These defaults stand when dladdr finds no module: with base 0, a pc of 0x401234 is printed as
  // all four addresses.
  frame.symbol_address = pc;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(lookup), &info) == 0) return frame;
  frame.module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  if (info.dli_fname != nullptr) frame.module_path = info.dli_fname;
  // dladdr can find the module but no symbol; base and path are then kept, and the error code is
  // still shown.
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    frame.name = info.dli_sname;
    frame.symbol_address = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    frame.symbol_found = true;
  }
  return frame;
}

// "\tat <name>" as one part.
bool AppendName(CrashText& text, const char* name, bool demangle) {
  char* readable = nullptr;
  if (demangle && name[0] != '\0') {
    int status = 0;
    readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  }
  // Demangling gives null for a name that is not a mangled C++ one, such as main; the raw name is
  // shown then.
  const char* shown = readable != nullptr ? readable : name;
  char part[kMaxSymbolName + 8];
  CrashText composed(part, sizeof part);
  composed.Append("\tat ");
  composed.Append(shown, strnlen(shown, kMaxSymbolName));
  // Freed only after the copy, since shown may point into it; freeing null does nothing.
  std::free(readable);
  return text.Append(part, composed.Length());
}

// ", address 0x.. (+0x..), pure 0x.. (+0x..).\n" as one part.
bool AppendAddresses(CrashText& text, const ResolvedFrame& frame, std::uintptr_t pc) {
  // Four 16-digit addresses and 35 fixed characters make 99, within the 128.
  char part[128];
  CrashText composed(part, sizeof part);
  composed.Append(", address 0x");
  composed.AppendHex(frame.symbol_address);
  composed.Append(" (+0x");
  composed.AppendHex(frame.symbol_address - frame.module_base);
  composed.Append("), pure 0x");
  composed.AppendHex(pc);
  composed.Append(" (+0x");
  composed.AppendHex(pc - frame.module_base);
  composed.Append(").\n");
  return text.Append(part, composed.Length());
}

// "in <module> (0x..)" as one part.
bool AppendModule(CrashText& text, const ResolvedFrame& frame) {
  char part[4200];
  CrashText composed(part, sizeof part);
  composed.Append("in ");
  composed.Append(frame.module_path, strnlen(frame.module_path, 4096));
  composed.Append(" (0x");
  composed.AppendHex(frame.module_base);
  composed.Append(")");
  return text.Append(part, composed.Length());
}

bool AppendError(CrashText& text) {
  char part[32];
  CrashText composed(part, sizeof part);
  composed.Append(", err: ");
  composed.AppendDecimal(kSymbolNotFound);
  return text.Append(part, composed.Length());
}

bool AppendFrame(CrashText& text, std::uintptr_t pc, bool exact, bool demangle) {
  // A pc of 0 is looked up unchanged, as subtracting 1 would wrap to the highest address.
  const ResolvedFrame frame = Resolve(pc, exact || pc == 0 ? pc : pc - 1);
  return AppendName(text, frame.name, demangle) && AppendAddresses(text, frame, pc) && AppendModule(text, frame) &&
         (frame.symbol_found || AppendError(text)) && text.Append("\n");
}

}  // namespace

bool AppendCallStackFrames(CrashText& text, void* const* frames, int count, bool first_is_exact, bool demangle) {
  for (int i = 0; i < count; ++i) {
    const bool exact = first_is_exact && i == 0;
    if (!AppendFrame(text, reinterpret_cast<std::uintptr_t>(frames[i]), exact, demangle)) return false;
  }
  return true;
}

}  // namespace NSquemot
