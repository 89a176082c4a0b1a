#include "server_core/settings/settings_rewrite.h"

#include <vector>

#include "server_core/settings/settings_key_handlers.h"
#include "server_core/settings/settings_text.h"

namespace vantorel {

namespace {

// One line of the old file as the writer sees it.
struct ConfigLine {
  std::string_view text;        // without its line end
  bool crlf = false;            // ended with "\r\n"
  const KeyRow* row = nullptr;  // null: the line is written back as it was
  std::string_view key_text;    // before the first '=', exactly as written
  std::string_view comment;     // from the first '#', or empty
  std::string content;          // the line as read: comment cut, white space trimmed
  std::string value;            // after the first '=', white space at its start removed
};

ConfigLine ParseLine(std::string_view text) {
  ConfigLine line;
  if (!text.empty() && text.back() == '\r') {
    text.remove_suffix(1);
    line.crlf = true;
  }
  line.text = text;
  const std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) line.comment = text.substr(hash);
  line.content = Trimmed(text.substr(0, hash));
  const std::size_t equals = line.content.find('=');
  if (line.content.empty() || equals == std::string::npos) return line;
  // The key is matched as reading matches it, white space at both ends
  // dropped; the key text keeps the administrator's spacing and case.
  line.row = FindSettingsKey(Lowered(Trimmed(line.content.substr(0, equals))));
  if (line.row == nullptr) return line;
  line.key_text = text.substr(0, text.find('='));
  line.value = line.content.substr(equals + 1);
  NSquemot::TrimLeft(line.value);
  return line;
}

std::vector<ConfigLine> ParseLines(std::string_view text) {
  std::vector<ConfigLine> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(ParseLine(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// Whether reading the file takes its certificate from the single form; the
// lines' marks decide it exactly as they decide it for the reader.
bool UsesSingleCertificateForm(const std::vector<ConfigLine>& lines) {
  CertificateKeyMarks marks;
  for (const ConfigLine& line : lines) {
    if (line.row == nullptr) continue;
    if (const auto form = CertificateKeyFormOf(line.row->name, line.value)) marks.Accept(*form);
  }
  return marks.single;
}

void EndLine(const ConfigLine& line, std::string& out) { out += line.crlf ? "\r\n" : "\n"; }

void WriteKnownLine(const ConfigLine& line, std::string_view value, std::string& out) {
  out += line.key_text;
  out += "= ";
  out += value;
  if (!line.comment.empty()) {
    out += ' ';
    out += line.comment;
  }
  EndLine(line, out);
}

}  // namespace

std::string RewriteSettingsText(const ServerSettings& settings, std::string_view old_text,
                                const SettingsKeySet* changed_keys) {
  const std::vector<ConfigLine> lines = ParseLines(old_text);
  const WriteContext in_place{false, UsesSingleCertificateForm(lines)};
  SettingsKeySet seen;
  std::string out;
  out.reserve(old_text.size() + 256);

  for (const ConfigLine& line : lines) {
    if (line.row == nullptr) {
      out += line.text;
      EndLine(line, out);
      continue;
    }
    if (settings.refused_lines.contains(line.content)) {
      // Reading could not use this value; it stays as the administrator
      // wrote it rather than become the current (or default) value.
      seen.Add(*line.row);
      out += line.text;
      EndLine(line, out);
      continue;
    }
    if (line.row->name == "con_log") {
      // A value other than true or false means "as the run mode says" and is
      // kept; a changed switch is appended, and the later line wins.
      const std::string word = Lowered(Trimmed(line.value));
      const bool in_changed_set = changed_keys != nullptr && changed_keys->Contains(*line.row);
      if (!in_changed_set && (word == "true" || word == "false")) {
        seen.Add(*line.row);
        WriteKnownLine(line, word == "true" ? "TRUE" : "FALSE", out);
      } else {
        out += line.text;
        EndLine(line, out);
      }
      continue;
    }
    seen.Add(*line.row);
    std::string value;
    WriteSettingsValue(*line.row, settings, in_place, value);
    WriteKnownLine(line, value, out);
  }

  if (changed_keys == nullptr) return out;
  const WriteContext appended{true, in_place.single_certificate_form};
  for (const KeyRow& row : SettingsKeyTable()) {
    if (!changed_keys->Contains(row) || seen.Contains(row)) continue;
    std::string value;
    if (!WriteSettingsValue(row, settings, appended, value)) continue;
    out += row.name;
    out += " = ";
    out += value;
    out += '\n';
  }
  return out;
}

}  // namespace vantorel
