/*
 * Carries out one built-in call, chosen by its number, on arguments the interpreter has already
 * evaluated. A single switch picks the case, and the helpers above it do the text, random number
 * and waiting work. Cases that only compute a value do nothing when no result is wanted, while
 * those that print, change their first argument or handle locks act either way. False can come
 * back only from the lock and regex calls, and it ends the run.
 */
#include "script/run/script_builtins.h"

#include <QChar>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/crypto/random_bytes.h"
#include "script/run/script_regex.h"

namespace vantorel {
namespace {

// Call codes: the built-in's number sits above the argument counts.
enum class ScriptBuiltinId : uint64_t {
  // The values count up from 1 in this order and are compared with the call code shifted right by
  // 16, so kExists is 2 and kKeys is 3. An entry put in the middle would renumber all those after
  // it.
  kPrint = 1,
  kExists,
  kKeys,
  kSize,
  kLockApp,
  kUnlockApp,
  kLockSession,
  kUnlockSession,
  kTakeSessionOwnership,
  kTakeAppOwnership,
  kDelKeyOrIndex,
  kIsHash,
  kIsArray,
  kIsScalar,
  kIsEmpty,
  kRand,
  kStrlen,
  kSubstr,
  kFind,
  kRfind,
  kCase,
  kTrim,
  kReplace,
  kChr,
  kOrd,
  kRegex,
  kRegexReplace,
};

// Only ASCII blanks count: a no-break space (U+00A0) survives a trim.
bool IsScriptWhiteUnit(char16_t unit) {
  return unit == ' ' || unit == '\t' || unit == '\n' || unit == '\v' || unit == '\f' || unit == '\r';
}

// The first unit of a mode argument; 0 when there is none.
char16_t BuiltinModeUnit(VariantValue* const* arguments, std::size_t count, std::size_t at) {
  // A missing argument and an empty text both give 0, which the case and trim helpers treat as
  // their default mode.
  if (at >= count) return 0;
  const std::u16string& text = arguments[at]->AsString();
  return text.empty() ? char16_t{0} : text.front();
}

char16_t LowerAsciiUnit(char16_t unit) { return unit >= 'A' && unit <= 'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// Stores the computed text into the first argument and, when there is one,
// the result.
void WriteBack(VariantValue& first, VariantValue* result, const std::u16string& text) {
  // `text` must be a string of the caller's own: were it a reference into `first`, the first call
  // would overwrite what the second still has to read.
  first.SetString(std::u16string_view(text));
  if (result != nullptr) result->SetString(std::u16string_view(text));
}

// 'u' raises the whole text, 'U' and 'L' change only its first unit, and every other mode, 0
// included, lowers it all. So "heLLo" becomes "HELLO" for 'u', "HeLLo" for 'U' and "hello" without
// a mode. Units are mapped one by one in place, so the length never changes.
void ChangeCase(std::u16string& text, char16_t mode) {
  const auto lower = [](char16_t unit) { return static_cast<char16_t>(QChar(unit).toLower().unicode()); };
  const auto upper = [](char16_t unit) { return static_cast<char16_t>(QChar(unit).toUpper().unicode()); };
  if (mode == 'L' || mode == 'U') {
    if (!text.empty()) text.front() = mode == 'L' ? lower(text.front()) : upper(text.front());
    return;
  }
  for (char16_t& unit : text) unit = mode == 'u' ? upper(unit) : lower(unit);
}

void TrimText(std::u16string& text, char16_t mode) {
  // 'l' and 'r', in either case, trim one side, and anything else trims both. The end is cut
  // first, so the erase at the front has fewer units to move. A text of blanks only becomes empty.
  const char16_t which = LowerAsciiUnit(mode);
  if (which != 'l') {
    std::size_t end = text.size();
    while (end > 0 && IsScriptWhiteUnit(text[end - 1])) --end;
    text.resize(end);
  }
  if (which != 'r') {
    std::size_t start = 0;
    while (start < text.size() && IsScriptWhiteUnit(text[start])) ++start;
    text.erase(0, start);
  }
}

// lo + r mod (hi - lo + 1), in unsigned arithmetic: the full range gives r.
int64_t RandomInRange(uint64_t r, int64_t a, int64_t b) {
  // The bounds may come in either order and both can be drawn. With r = 17 and the bounds 3 and
  // -2, lo is -2 and the span 6, so the result is -2 + 17 % 6 = 3.
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
  // INT64_MIN to INT64_MAX covers 2^64 values, so the span wraps to 0 and the remainder below
  // would divide by zero.
  if (span == 0) return static_cast<int64_t>(r);
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + r % span);
}

// Takes a counted level of one object, waiting while another thread holds
// it, but no longer than the run's time limit.
bool LockScriptScope(ScriptRun& run, uint8_t scope, VariantValue* result) {
  uint32_t count = 0;
  for (;;) {
    // The limit is checked before every try: a run past it stops even when
    // the lock has just come free.
    if (run.StopIfTimeExceeded()) return false;
    if (run.context().TryLockScopes(scope, false, count)) break;
    // The pause leaves the processor to other threads, the lock's holder among them, instead of
    // spinning on the try.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (result != nullptr) result->SetInt(count);
  return true;
}

int64_t TextPosition(std::size_t found) { return found == std::u16string::npos ? -1 : static_cast<int64_t>(found); }

}  // namespace

bool RunScriptBuiltin(ScriptRun& run, uint64_t code, VariantValue* const* arguments, std::size_t count,
                      VariantValue* result) {
  const auto id = static_cast<ScriptBuiltinId>(code >> 16);
  // Null for a call without arguments. The cases that use it, or index further arguments, do so
  // without a test, so the call must carry the arguments its built-in needs.
  VariantValue* first = count > 0 ? arguments[0] : nullptr;
  switch (id) {
    case ScriptBuiltinId::kPrint: {
      std::u16string joined;
      for (std::size_t k = 0; k < count; ++k) {
        const std::u16string& text = arguments[k]->AsString();
        if (!text.empty()) {
          (void)run.context().output().AppendWide(text.data(), static_cast<int64_t>(text.size()));
        }
        // The printed texts are joined only when the call's value is used. The result is set after
        // the loop, so storing it cannot disturb an argument still to be printed.
        if (result != nullptr) joined += text;
      }
      if (result != nullptr) result->SetString(std::u16string_view(joined));
      return true;
    }
    case ScriptBuiltinId::kExists:
      if (result != nullptr) {
        int64_t found = 0;
        // The result is a count, not a yes or no: with three keys asked for and two present it is
        // 2. The container itself is not counted, hence the start at 1.
        for (std::size_t k = 1; k < count; ++k) found += first->HasMember(*arguments[k]) ? 1 : 0;
        result->SetInt(found);
      }
      return true;
    case ScriptBuiltinId::kKeys:
      if (result != nullptr) {
        VariantValue keys = first->Keys();
        result->MoveAssign(keys);
      }
      return true;
    case ScriptBuiltinId::kSize:
      if (result != nullptr) result->SetInt(first->Count());
      return true;
    case ScriptBuiltinId::kIsHash:
      if (result != nullptr) result->SetBool(first->IsHash());
      return true;
    case ScriptBuiltinId::kIsArray:
      if (result != nullptr) result->SetBool(first->IsArray());
      return true;
    case ScriptBuiltinId::kIsScalar:
      if (result != nullptr) result->SetBool(!first->IsHash() && !first->IsArray());
      return true;
    case ScriptBuiltinId::kIsEmpty:
      if (result != nullptr) result->SetBool(!first->HasContent());
      return true;
    case ScriptBuiltinId::kDelKeyOrIndex: {
      int64_t removed = 0;
      // The members go even when nobody reads the count, which covers only the removals that
      // succeeded.
      for (std::size_t k = 1; k < count; ++k) removed += first->RemoveMember(*arguments[k]) ? 1 : 0;
      if (result != nullptr) result->SetInt(removed);
      return true;
    }
    case ScriptBuiltinId::kStrlen:
      if (result != nullptr) result->SetInt(static_cast<int64_t>(first->AsString().size()));
      return true;
    case ScriptBuiltinId::kSubstr:
      if (result != nullptr) {
        // A copy, so that clearing or setting the result cannot change the text being cut. For
        // "hello", start 1 and length 3 give "ell", while a missing, negative or too large length
        // takes everything up to the end.
        const std::u16string text = first->AsString();
        // The start is taken as unsigned: a negative one lies beyond the text.
        const auto start = static_cast<uint64_t>(arguments[1]->AsInt());
        if (start >= text.size()) {
          result->Clear();
          return true;
        }
        const int64_t wanted = count > 2 ? arguments[2]->AsInt() : -1;
        const std::size_t rest = text.size() - static_cast<std::size_t>(start);
        const std::size_t take =
            wanted < 0 || static_cast<uint64_t>(wanted) > rest ? rest : static_cast<std::size_t>(wanted);
        result->SetString(std::u16string_view(text).substr(static_cast<std::size_t>(start), take));
      }
      return true;
    case ScriptBuiltinId::kFind:
    case ScriptBuiltinId::kRfind:
      if (result != nullptr) {
        const std::u16string text = first->AsString();
        const std::u16string& part = arguments[1]->AsString();
        // `rfind` without `from` starts at 0, so it finds only an occurrence
        // at position 0.
        const auto from = static_cast<std::size_t>(count > 2 ? arguments[2]->AsInt() : 0);
        // A negative `from` turns into a huge position: find then reports -1, while rfind searches
        // the whole text from its end.
        result->SetInt(TextPosition(id == ScriptBuiltinId::kFind ? text.find(part, from) : text.rfind(part, from)));
      }
      return true;
    case ScriptBuiltinId::kCase: {
      std::u16string text = first->AsString();
      ChangeCase(text, BuiltinModeUnit(arguments, count, 1));
      WriteBack(*first, result, text);
      return true;
    }
    case ScriptBuiltinId::kTrim: {
      std::u16string text = first->AsString();
      TrimText(text, BuiltinModeUnit(arguments, count, 1));
      WriteBack(*first, result, text);
      return true;
    }
    case ScriptBuiltinId::kReplace: {
      std::u16string text = first->AsString();
      const int64_t position = arguments[1]->AsInt();
      // A position outside the text, the one just past its end included, changes nothing, though
      // the text is still written back. Inside it, "abcdef" with position 2, length 3 and "X"
      // gives "abXf". A negative length counts as 0, which makes the call an insertion, and one
      // past the end is cut to what is left.
      if (position >= 0 && static_cast<uint64_t>(position) < text.size()) {
        const int64_t units = arguments[2]->AsInt();
        const std::size_t at = static_cast<std::size_t>(position);
        const std::size_t length = units < 0 ? 0 : static_cast<std::size_t>(units);
        if (count > 3) {
          const std::u16string replacement = arguments[3]->AsString();
          text.replace(at, length, replacement);
        } else {
          text.erase(at, length);
        }
      }
      WriteBack(*first, result, text);
      return true;
    }
    case ScriptBuiltinId::kChr:
      if (result != nullptr) {
        std::u16string text;
        // Only the low 16 bits of each number are kept, so 65601 (0x10041) gives "A" just as 65
        // does. A character beyond U+FFFF needs its two surrogates as two arguments.
        for (std::size_t k = 0; k < count; ++k) text.push_back(static_cast<char16_t>(arguments[k]->AsInt() & 0xFFFF));
        result->SetString(std::u16string_view(text));
      }
      return true;
    case ScriptBuiltinId::kOrd:
      if (result != nullptr) {
        const std::u16string text = first->AsString();
        // One unit gives a plain number and several give an array indexed from 0: "A" is 65, "AB"
        // is 65 and 66. An empty text sets nothing here.
        if (text.size() == 1) {
          result->SetInt(text.front());
        } else if (text.size() > 1) {
          result->Clear();
          for (std::size_t k = 0; k < text.size(); ++k) result->Element(static_cast<int64_t>(k)).SetInt(text[k]);
        }
      }
      return true;
    case ScriptBuiltinId::kRand:
      if (result != nullptr) {
        const uint64_t r = NSquemot::Random64();
        if (count == 0) {
          result->SetInt(static_cast<int64_t>(r));
        } else {
          // With one argument the other bound is 0, so 5 draws from 0 to 5 and -5 from -5 to 0,
          // both ends included. Without arguments all 64 random bits are returned.
          result->SetInt(RandomInRange(r, arguments[0]->AsInt(), count > 1 ? arguments[1]->AsInt() : 0));
        }
      }
      return true;
    case ScriptBuiltinId::kRegex:
      // A match whose value is unused is skipped as a success. The replacing form below runs in
      // any case and is handed the null result.
      return result == nullptr || RunScriptRegex(run, arguments, count, *result);
    case ScriptBuiltinId::kRegexReplace:
      return RunScriptRegexReplace(run, arguments, count, result);
    case ScriptBuiltinId::kLockApp:
      return LockScriptScope(run, kScopeApplication, result);
    case ScriptBuiltinId::kLockSession:
      // Without a user there is no session to lock: the call reports level 0 and the page goes on.
      if (run.context().user() == nullptr) {
        if (result != nullptr) result->SetInt(0);
        return true;
      }
      return LockScriptScope(run, kScopeSession, result);
    case ScriptBuiltinId::kUnlockApp:
    case ScriptBuiltinId::kUnlockSession: {
      // The unlock happens whether or not its value is used. The result is the number UnlockScopes
      // returns.
      const uint32_t left =
          run.context().UnlockScopes(id == ScriptBuiltinId::kUnlockApp ? kScopeApplication : kScopeSession);
      if (result != nullptr) result->SetInt(left);
      return true;
    }
    case ScriptBuiltinId::kTakeAppOwnership:
    case ScriptBuiltinId::kTakeSessionOwnership: {
      const uint8_t scope = id == ScriptBuiltinId::kTakeAppOwnership ? kScopeApplication : kScopeSession;
      const uint32_t taken = run.context().TakeOverScopes(scope);
      if (result != nullptr) result->SetBool(taken != 0);
      return true;
    }
  }
  return true;
}

}  // namespace vantorel
