#include "server_core/process/service_unit.h"

#include <algorithm>

namespace vantorel {
namespace {

constexpr std::string_view kServiceNameKey = "X-Vantorel-Service=";
constexpr std::string_view kExecStartKey = "ExecStart=";
constexpr std::string_view kStartSwitch = " -start";

// The main service's description: the product's tagline, then what the
// service is.
constexpr const char* kDescription =
    "Vantorel, server pro spravu a sdileni dokumentu. Toto je hlavni sluzba jedne z jeho instanci.";

// The main loop waits up to 120 s for its sub-services to stop; systemd must
// not kill the process before that wait has run out.
constexpr int kStopTimeoutSeconds = 180;

// What follows the quoted program path of an ExecStart value, or none when
// the value does not begin with a quoted word.
std::optional<std::string_view> AfterQuotedWord(std::string_view value) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      return value.substr(i + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

bool ServiceUnit::Names(std::string_view service_name) const {
  return std::find(service_names.begin(), service_names.end(), service_name) != service_names.end();
}

std::string QuoteForSystemd(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    } else if (c == '%' || c == '$') {
      quoted += c;
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

std::string FormatServiceUnit(const ServiceUnit& unit, std::string_view program_path,
                              std::string_view credential_directory) {
  std::string text = "[Unit]\nDescription=";
  text += kDescription;
  text += '\n';
  for (const std::string& name : unit.service_names) {
    text.append(kServiceNameKey).append(name) += '\n';
  }
  text += "\n[Service]\nType=notify\n";
  text.append(kExecStartKey).append(QuoteForSystemd(program_path)).append(kStartSwitch);
  if (unit.extra_arguments) text.append(" ").append(*unit.extra_arguments);
  text +=
      "\nExecReload=/bin/kill -HUP $MAINPID\n"
      "KillSignal=SIGTERM\n"
      "TimeoutStopSec=" +
      std::to_string(kStopTimeoutSeconds) + "\n";
  if (unit.extra_arguments) {
    text.append("LoadCredential=").append(kCorePasswordCredential) += ':';
    // The path is not split into words, but specifiers are expanded in it.
    for (char c : credential_directory) text.append(c == '%' ? 2 : 1, c);
    text.append("/").append(kCorePasswordCredential) += '\n';
  }
  text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

ServiceUnit ParseServiceUnit(std::string_view text) {
  ServiceUnit unit;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.substr(0, kServiceNameKey.size()) == kServiceNameKey) {
      unit.service_names.emplace_back(line.substr(kServiceNameKey.size()));
    } else if (line.substr(0, kExecStartKey.size()) == kExecStartKey) {
      std::optional<std::string_view> rest = AfterQuotedWord(line.substr(kExecStartKey.size()));
      if (!rest || rest->substr(0, kStartSwitch.size()) != kStartSwitch) continue;
      rest->remove_prefix(kStartSwitch.size());
      if (rest->size() > 1 && rest->front() == ' ') unit.extra_arguments = std::string(rest->substr(1));
    }
  }
  return unit;
}

}  // namespace vantorel
