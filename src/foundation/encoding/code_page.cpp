/*
 * Turns text in a Windows code page into UTF-16 with iconv. IconvNameOfCodePage finds the
 * converter name by binary search, and CodePageToUtf16 opens that converter for the length of one
 * call and drives it in a loop. The loop grows the output when it is full, replaces bytes that
 * cannot be converted, and ends after a flush call once the input is used up. No converter is
 * shared between calls.
 */
#include "foundation/encoding/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <iterator>

namespace NSquemot {
namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16LE is read as native char16_t");

struct CodePageName {
  uint32_t code_page;
  const char* iconv_name;
};

// Sorted by code page. The Macintosh Japanese, Chinese and Korean pages are
// read by their base encodings, which they extend.
constexpr CodePageName kIconvNames[] = {
    {37, "IBM037"},          {437, "IBM437"},
    {500, "IBM500"},         {708, "ASMO-708"},
    {737, "CP737"},          {775, "CP775"},
    {850, "IBM850"},         {852, "IBM852"},
    {855, "IBM855"},         {857, "IBM857"},
    {858, "IBM858"},         {860, "IBM860"},
    {861, "IBM861"},         {862, "IBM862"},
    {863, "IBM863"},         {864, "IBM864"},
    {865, "IBM865"},         {866, "IBM866"},
    {869, "IBM869"},         {870, "IBM870"},
    {874, "CP874"},          {875, "IBM875"},
    {932, "CP932"},          {936, "CP936"},
    {949, "CP949"},          {950, "CP950"},
    {1026, "IBM1026"},       {1047, "IBM1047"},
    {1140, "IBM1140"},       {1141, "IBM1141"},
    {1142, "IBM1142"},       {1143, "IBM1143"},
    {1144, "IBM1144"},       {1145, "IBM1145"},
    {1146, "IBM1146"},       {1147, "IBM1147"},
    {1148, "IBM1148"},       {1149, "IBM1149"},
    {1200, "UTF-16LE"},      {1201, "UTF-16BE"},
    {1250, "CP1250"},        {1251, "CP1251"},
    {1252, "CP1252"},        {1253, "CP1253"},
    {1254, "CP1254"},        {1255, "CP1255"},
    {1256, "CP1256"},        {1257, "CP1257"},
    {1258, "CP1258"},        {1361, "JOHAB"},
    {10000, "MACINTOSH"},    {10001, "SHIFT_JIS"},
    {10002, "BIG5"},         {10003, "EUC-KR"},
    {10007, "MAC-CYRILLIC"}, {10008, "GB2312"},
    {10017, "MAC-UK"},       {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},       {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},     {20000, "EUC-TW"},
    {20106, "DIN_66003"},    {20107, "SEN_850200_B"},
    {20108, "NS_4551-1"},    {20127, "ASCII"},
    {20261, "T.61-8BIT"},    {20269, "ISO_6937"},
    {20273, "IBM273"},       {20277, "IBM277"},
    {20278, "IBM278"},       {20280, "IBM280"},
    {20284, "IBM284"},       {20285, "IBM285"},
    {20290, "IBM290"},       {20297, "IBM297"},
    {20420, "IBM420"},       {20423, "IBM423"},
    {20424, "IBM424"},       {20866, "KOI8-R"},
    {20871, "IBM871"},       {20880, "IBM880"},
    {20905, "IBM905"},       {20932, "EUC-JP"},
    {20936, "GB2312"},       {20949, "EUC-KR"},
    {21025, "IBM1025"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},   {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},   {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},  {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},  {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},  {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},  {51932, "EUC-JP"},
    {51936, "GB2312"},       {51949, "EUC-KR"},
    {54936, "GB18030"},      {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// Owns one iconv descriptor and closes it on scope exit; copying is deleted because two owners
// would close the same descriptor twice.
class IconvHandle {
 public:
  // The byte order is named because plain "UTF-16" leaves it to the iconv implementation, and
  // glibc would also write a byte order mark.
  explicit IconvHandle(const char* from) : handle_(iconv_open("UTF-16LE", from)) {}
  ~IconvHandle() {
    if (valid()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  // iconv_open reports failure as -1 cast to iconv_t, not as null.
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

const char* IconvNameOfCodePage(uint32_t code_page) {
  const auto* end = std::end(kIconvNames);
  // Works only while kIconvNames stays sorted. The search stops at the first entry not below the
  // number, hence the equality test: 720 lands on 737 and answers null.
  const auto* found = std::lower_bound(std::begin(kIconvNames), end, code_page,
                                       [](const CodePageName& entry, uint32_t cp) { return entry.code_page < cp; });
  return found != end && found->code_page == code_page ? found->iconv_name : nullptr;
}

std::u16string CodePageToUtf16(uint32_t code_page, std::string_view bytes) {
  const char* name = IconvNameOfCodePage(code_page);
  IconvHandle converter(name ? name : IconvNameOfCodePage(kAnsiCodePage));
  std::u16string out;
  // The ANSI fallback covers only numbers missing from the list; a listed name that iconv cannot
  // open gives an empty result.
  if (!converter.valid()) return out;
  // A first guess of one unit per byte. The extra 16 keep the size above zero for empty input, so
  // doubling it later always makes room.
  out.resize(bytes.size() + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t produced = 0;
  // A null input flushes the shift state of stateful encodings.
  bool flushed = false;
  while (!flushed) {
    // Computed anew on each pass, since a resize may have moved the buffer.
    char* dest = reinterpret_cast<char*>(out.data() + produced);
    size_t dest_left = (out.size() - produced) * sizeof(char16_t);
    const bool flushing = in_left == 0;
    const size_t rc = flushing ? iconv(converter.get(), nullptr, nullptr, &dest, &dest_left)
                               : iconv(converter.get(), &in, &in_left, &dest, &dest_left);
    // Read before anything else can overwrite errno, such as the allocation in a resize.
    const int error = errno;
    // Holds after a failed call too, as iconv reports partial progress: with 20 units and 8 bytes
    // left, 16 are produced.
    produced = out.size() - dest_left / sizeof(char16_t);
    if (rc != static_cast<size_t>(-1)) {
      flushed = flushing;
    } else if (error == E2BIG) {
      // iconv has already moved `in` past what it converted, so the next pass goes on from there.
      out.resize(out.size() * 2);
    } else if (flushing) {
      break;
    } else {
      // An undefined or truncated sequence: one replacement per skipped byte.
      if (produced == out.size()) out.resize(out.size() * 2);
      out[produced++] = u'\uFFFD';
      // Input remains in this branch, so the count cannot drop below zero. For UTF-8 "A", 0xFF,
      // "B" the loop writes "A", U+FFFD, then resumes at "B".
      ++in;
      --in_left;
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace NSquemot
