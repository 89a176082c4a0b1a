#pragma once
// Reading the attributes of change XML: flags compare lower-cased, so that
// "TRUE" counts as "true"; keys are signed 64-bit decimals over the whole
// text.
#include <QDomElement>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace vantorel {

// Whether `element` carries `name` with the value "true" in any case.
bool IsChangeFlagSet(const QDomElement& element, const QString& name);
// The whole text as a signed 64-bit decimal; none for anything else (a
// sign alone, a stray character, a value outside the range).
std::optional<std::int64_t> ParseChangeKey(QStringView text);

}  // namespace vantorel
