#pragma once
// Two statements that keep old array tables in order: the drop of the legacy
// columns an earlier server kept in every table, and the time fix, which
// moves every stored time of day back to the day 1900-01-01 (times were once
// stored with the date of their entry). Names are written as given: the
// generator has checked them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// The legacy columns, in the order they are dropped.
inline constexpr std::array<std::u16string_view, 4> kLegacyColumns = {u"__sync__", u"__mid__", u"__received__",
                                                                      u"__status__"};

// SQL Server: "ALTER TABLE dbo.t DROP COLUMN a, b"; PostgreSQL: "ALTER TABLE t
// DROP COLUMN a, DROP COLUMN b". Empty without columns.
std::u16string LegacyColumnDrop(uint8_t dialect, std::u16string_view table,
                                const std::vector<std::u16string_view>& columns);

// "UPDATE [dbo.]t SET <assignments> WHERE <tests>" over the time columns:
// SQL Server rebuilds each time from its hour, minute and second parts;
// PostgreSQL sets c = TIMESTAMP '1900-01-01' + the time of c cut to the
// second. The tests are "c >= '1900-01-02'" joined by " OR ". Empty without
// columns.
std::u16string TimeFixText(uint8_t dialect, std::u16string_view table, const std::vector<std::u16string_view>& columns);

}  // namespace vantorel
