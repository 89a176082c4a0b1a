#include "actions/pdf/pdf_switches.h"

#include <charconv>

#include "actions/pdf/pdf_converter.h"

namespace vantorel {
namespace {

// The settings every conversion runs with. Plugins stay off and local files
// stay out of reach whatever a page asks for; the progress display is left
// out so that the standard error carries only warnings and errors.
constexpr std::string_view kFixedGlobalSwitches =
    "--log-level warn --page-size A4 --orientation Portrait --copies 1 --no-collate --dpi 72";
constexpr std::string_view kMarginSwitches =
    " --margin-top 1cm --margin-bottom 1cm --margin-left 1cm --margin-right 1cm";
constexpr std::string_view kFixedPageSwitches =
    " --background --images --enable-javascript --minimum-font-size 6 --encoding utf-8 --disable-plugins"
    " --disable-local-file-access";
constexpr std::string_view kFixedLoadSwitches = " --stop-slow-scripts --debug-javascript --load-error-handling ignore";

void AppendSwitch(std::string& line, std::string_view name, std::string_view value) {
  line += ' ';
  line += name;
  line += ' ';
  AppendQuotedSwitchValue(line, value);
}

}  // namespace

void AppendQuotedSwitchValue(std::string& line, std::string_view value) {
  line += '"';
  for (const char c : value) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  line += '"';
}

bool FitsSwitchLine(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string BuildPdfSwitchLine(const PdfJob& job, std::string_view user_name, std::string_view password,
                               std::string_view html_path) {
  std::string line;
  // Room for every value escaped whole: the line holds the password and
  // must never move to a larger buffer and leave a copy unwiped behind.
  line.reserve(kFixedGlobalSwitches.size() + kMarginSwitches.size() + kFixedPageSwitches.size() +
               kFixedLoadSwitches.size() +
               2 * (job.title.size() + user_name.size() + password.size() + html_path.size()) + 96);
  line += kFixedGlobalSwitches;
  if (!job.title.empty() && FitsSwitchLine(job.title)) AppendSwitch(line, "--title", job.title);
  line += kMarginSwitches;
  line += kFixedPageSwitches;
  if (!user_name.empty() && FitsSwitchLine(user_name)) AppendSwitch(line, "--username", user_name);
  if (!password.empty() && FitsSwitchLine(password)) AppendSwitch(line, "--password", password);
  line += kFixedLoadSwitches;
  if (job.javascript_delay != 0) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, job.javascript_delay).ptr;
    line += " --javascript-delay ";
    line.append(digits, end);
  }
  line += ' ';
  AppendQuotedSwitchValue(line, html_path);
  line += " -\n";
  return line;
}

}  // namespace vantorel
