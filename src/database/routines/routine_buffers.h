#pragma once
// Buffers a routine call binds: one text or 64-bit number that is both the
// parameter sent and, bound as a column, the value read back.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "database/routines/routine_call.h"

namespace vantorel {

// A UTF-16 text of a fixed room (terminator included); NULL until set. A
// longer text is cut to the room less one, so a room one larger than the
// column lets the server see, and refuse, a text that does not fit.
struct RoutineTextBuffer {
  explicit RoutineTextBuffer(std::size_t room) : units(room, u'\0') {}
  void Set(std::u16string_view text) {
    const std::size_t length = std::min(text.size(), units.size() - 1);
    std::copy_n(text.data(), length, units.data());
    units[length] = u'\0';
    indicator = static_cast<SQLLEN>(length * sizeof(char16_t));
    used = length;
  }
  RoutineArgument Argument() {
    return {units.data(), static_cast<int32_t>(units.size() * sizeof(char16_t)),
            static_cast<uint32_t>(std::max<std::size_t>(used, 1)), &indicator};
  }
  [[nodiscard]] bool Bind(Database& database, GeneralLog* log, uint16_t column) {
    return database.BindCol(log, column, SQL_C_WCHAR, units.data(),
                            static_cast<int32_t>(units.size() * sizeof(char16_t)), &indicator);
  }
  std::optional<std::u16string> Text() const {
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return std::u16string(units.data(), std::char_traits<char16_t>::length(units.data()));
  }
  std::u16string units;
  SQLLEN indicator = SQL_NULL_DATA;
  std::size_t used = 0;
};

// A 64-bit number; NULL reads as 0 through OrZero.
struct RoutineInt64Value {
  int64_t value = 0;
  SQLLEN indicator = sizeof(int64_t);
  RoutineArgument Argument() { return {&value, 0, 0, &indicator}; }
  [[nodiscard]] bool Bind(Database& database, GeneralLog* log, uint16_t column) {
    return database.BindCol(log, column, SQL_C_SBIGINT, &value, 0, &indicator);
  }
  int64_t OrZero() const { return indicator == SQL_NULL_DATA ? 0 : value; }
};

}  // namespace vantorel
