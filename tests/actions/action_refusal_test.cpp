// WriteActionRefusal: every form, byte for byte.
#include "actions/action_refusal.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/buffer/buffer.h"

namespace vantorel {
namespace {

// Each call gets its own empty buffer, so the result is exactly what one refusal wrote. A null
// name selects the unnamed form.
std::string RefusalText(uint8_t kind, const QString* name, RefusalForm form) {
  NSquemot::Buffer reply;
  WriteActionRefusal(kind, reply, name, form);
  std::string out;
  reply.MoveToStdString(out);
  return out;
}

// The kind picks the detail: 1 gives the missing permission, 0 the unfinished login, and the other
// kinds tried here (2, 7 and 255) write the status alone. Slash and bracket are separate switches:
// slash without gt ends in a lone "/", and with neither the tag stays open.
TEST(ActionRefusal, NamedRefusalsByKindAndClosing) {
  const QString name = QStringLiteral("get-sessions");
  const struct {
    uint8_t kind;
    bool slash;
    bool gt;
    const char* text;
  } kCases[] = {
      {1, true, true, "<get-sessions status=\"error\" detail=\"Nemate patricna opravneni\"/>"},
      {1, false, true, "<get-sessions status=\"error\" detail=\"Nemate patricna opravneni\">"},
      {1, true, false, "<get-sessions status=\"error\" detail=\"Nemate patricna opravneni\"/"},
      {1, false, false, "<get-sessions status=\"error\" detail=\"Nemate patricna opravneni\""},
      {0, true, true, "<get-sessions status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\"/>"},
      {0, false, true, "<get-sessions status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\">"},
      {0, true, false, "<get-sessions status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\"/"},
      {0, false, false, "<get-sessions status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\""},
      {2, true, true, "<get-sessions status=\"error\"/>"},
      {255, false, true, "<get-sessions status=\"error\">"},
      {7, true, false, "<get-sessions status=\"error\"/"},
      {2, false, false, "<get-sessions status=\"error\""},
  };
  for (const auto& test : kCases) {
    // With a name the two unnamed flags change nothing.
    for (const bool status : {false, true}) {
      for (const bool quote : {false, true}) {
        // Twelve rows times four flag pairs, each pair expected to give the row's one text. int{}
        // makes a failure print the kind as a number, since a uint8_t streams as a character.
        EXPECT_EQ(RefusalText(test.kind, &name, {test.slash, test.gt, status, quote}), test.text)
            << int{test.kind} << test.slash << test.gt << status << quote;
      }
    }
  }
}

// The parts come in a fixed order: quote, status, detail, slash, bracket. Kind 1 with {true,
// false, true, true} writes a quote that closes the caller's open attribute value, then the
// status, the detail and a "/" without the bracket. Kind 1 runs through all sixteen flag
// combinations; kinds 0 and 3 are tried only with all flags on and all off.
TEST(ActionRefusal, UnnamedRefusalsFinishWhatTheCallerBegan) {
  const struct {
    uint8_t kind;
    // Filled by position: close_with_slash, close_with_gt, status_when_unnamed,
    // quote_when_unnamed. Swapping two fields of the struct would still compile and change what
    // these rows mean.
    RefusalForm form;
    const char* text;
  } kCases[] = {
      {1, {false, false, false, false}, " detail=\"Nemate patricna opravneni\""},
      {1, {false, false, false, true}, "\" detail=\"Nemate patricna opravneni\""},
      {1, {false, false, true, false}, " status=\"error\" detail=\"Nemate patricna opravneni\""},
      {1, {false, false, true, true}, "\" status=\"error\" detail=\"Nemate patricna opravneni\""},
      {1, {false, true, false, false}, " detail=\"Nemate patricna opravneni\">"},
      {1, {false, true, false, true}, "\" detail=\"Nemate patricna opravneni\">"},
      {1, {false, true, true, false}, " status=\"error\" detail=\"Nemate patricna opravneni\">"},
      {1, {false, true, true, true}, "\" status=\"error\" detail=\"Nemate patricna opravneni\">"},
      {1, {true, false, false, false}, " detail=\"Nemate patricna opravneni\"/"},
      {1, {true, false, false, true}, "\" detail=\"Nemate patricna opravneni\"/"},
      {1, {true, false, true, false}, " status=\"error\" detail=\"Nemate patricna opravneni\"/"},
      {1, {true, false, true, true}, "\" status=\"error\" detail=\"Nemate patricna opravneni\"/"},
      {1, {true, true, false, false}, " detail=\"Nemate patricna opravneni\"/>"},
      {1, {true, true, false, true}, "\" detail=\"Nemate patricna opravneni\"/>"},
      {1, {true, true, true, false}, " status=\"error\" detail=\"Nemate patricna opravneni\"/>"},
      {1, {true, true, true, true}, "\" status=\"error\" detail=\"Nemate patricna opravneni\"/>"},
      {0, {true, true, true, true}, "\" status=\"error\" detail=\"Vase prihlaseni nebylo dokonceno\"/>"},
      {0, {false, false, false, false}, " detail=\"Vase prihlaseni nebylo dokonceno\""},
      {3, {true, true, true, true}, "\" status=\"error\"/>"},
      {3, {false, false, false, false}, ""},
  };
  for (const auto& test : kCases) {
    // The null name is what makes the last two flags count. Kind 3 has no detail, so with all
    // flags off nothing is written and the text is empty.
    EXPECT_EQ(RefusalText(test.kind, nullptr, test.form), test.text)
        << int{test.kind} << test.form.close_with_slash << test.form.close_with_gt << test.form.status_when_unnamed
        << test.form.quote_when_unnamed;
  }
}

}  // namespace
}  // namespace vantorel
