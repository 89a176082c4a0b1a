#pragma once
// One bound parameter of a statement, as SQLBindParameter takes it; the
// buffer and the indicator belong to the caller and must live until the
// statement's results have been read.
#include <sql.h>

#include <cstdint>

namespace vantorel {

struct StatementParameter {
  int16_t c_type = 0;
  int16_t sql_type = 0;
  void* buffer = nullptr;
  int32_t buffer_length = 0;
  uint32_t column_size = 0;
  int16_t digits = 0;
  int16_t direction = SQL_PARAM_INPUT;
  SQLLEN* indicator = nullptr;
};

}  // namespace vantorel
