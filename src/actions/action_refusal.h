#pragma once
// The refusal a branch or the dispatcher writes instead of running an action
// the caller may not run.
#include <QString>
#include <cstdint>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

// The refusal kinds: the caller's login is not completed; the caller lacks
// the right. Any other kind writes no reason.
inline constexpr uint8_t kRefusalLoginIncomplete = 0;
inline constexpr uint8_t kRefusalNoRight = 1;

struct RefusalForm {
  bool close_with_slash = true;
  bool close_with_gt = true;
  bool status_when_unnamed = false;  // " status=\"error\"" also without a name
  bool quote_when_unnamed = true;    // a quote first, closing the caller's open attribute value
};

// Appends, in order: with a name, "<" and the name and " status=\"error\"";
// without one (null), a double quote when `form.quote_when_unnamed` and
// " status=\"error\"" when `form.status_when_unnamed`; then the reason of
// `kind`, "/" and ">" as the form asks. The default form with a name gives a
// whole element: <NAME status="error" detail="..."/>.
void WriteActionRefusal(uint8_t kind, NSquemot::Buffer& reply, const QString* name, RefusalForm form = {});

}  // namespace vantorel
