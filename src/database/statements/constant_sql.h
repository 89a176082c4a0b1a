#pragma once
// A statement text fit for a connection's statement cache: one the program
// itself writes, never assembled from outside input, whose values all go in
// as bound parameters. A cached text stays prepared on the server for the
// life of the connection, so a text carrying a value would both fill the
// cache with one-off entries and invite injection; this type keeps such a
// text out.
//
// A string literal converts on its own: the conversion runs at compile time
// and reads the text there, which a buffer filled at run time cannot pass. A
// text the program builds at run time from its own constants and checked
// identifiers (a routine's call text from its descriptor) must be vouched for
// by name, with Vouched, at the place that builds it.
#include <string>
#include <string_view>

namespace vantorel {

class ConstantSql {
 public:
  template <size_t N>
  // NOLINTNEXTLINE(google-explicit-constructor): a literal is the intended argument, written as it stands
  consteval ConstantSql(const char16_t (&text)[N]) : text_(text, std::char_traits<char16_t>::length(text)) {}

  // A text built by the program from its own constants and checked
  // identifiers. Never one that holds a value from a request, a file, the
  // database or any other input: such values are bound parameters.
  static ConstantSql Vouched(std::u16string_view text) { return ConstantSql(text, VouchedTag{}); }

  std::u16string_view text() const { return text_; }

 private:
  struct VouchedTag {};
  ConstantSql(std::u16string_view text, VouchedTag /*tag*/) : text_(text) {}

  std::u16string_view text_;
};

}  // namespace vantorel
