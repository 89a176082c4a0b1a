/*
 * Builds the server-information reply in JSON or XML from one sequence of calls, and supplies the
 * login-method names it uses. WriteServerInfo passes each item through an InfoWriter, whose format
 * is fixed at construction, and appends the finished text to the caller's Buffer. SupportedAuth
 * derives its flags from the settings and lets SupportedAuthText fill an array the caller owns.
 */
#include "server_core/process/server_info.h"

#include <cstring>
#include <string>

#include "foundation/encoding/json_escape.h"
#include "foundation/encoding/xml_escape.h"
#include "server_core/process/program_version.h"

namespace vantorel {

namespace {

// The reply text is built in one string and appended to the Buffer once.
class InfoWriter {
 public:
  explicit InfoWriter(bool json) : json_(json) {}

  void Literal(std::string_view text) { text_ += text; }
  // Settings and build data go through here, because a bare quote in them would end the
  // surrounding string or attribute early.
  void Value(std::string_view value) {
    if (json_) {
      NSquemot::AppendJsonEscaped(text_, value);
    } else {
      std::string escaped(value);
      text_ += NSquemot::XmlEscape(escaped);
    }
  }
  // The JSON or the XML form of a separator or a member name.
  void Piece(std::string_view json_form, std::string_view xml_form) { text_ += json_ ? json_form : xml_form; }
  const std::string& text() const { return text_; }

 private:
  bool json_;
  std::string text_;
};

}  // namespace

std::string_view DatabaseKindName(uint8_t kind) {
  switch (kind) {
    case 1:
      return "MSSQL";
    case 2:
      return "PGSQL";
    default:
      return "unknown";
  }
}

std::string_view DefaultAuthName(uint8_t default_auth) {
  switch (default_auth) {
    case 2:
      return "FORM";
    case 3:
      return "OAUTH";
    default:
      return "BASIC";
  }
}

const char* SupportedAuthText(SupportedAuthBuffer& out, uint8_t authentication, bool external_oauth, bool oauth,
                              bool basic_form_names) {
  // Characters written so far; a separator precedes each word but the first. The longest list,
  // "HEADER, XML, COOKIE, OAUTH, EXTOAUTH, SINGLE", takes 44 characters, 45 with the terminator,
  // so a new or longer word means recomputing kSupportedAuthTextSize.
  std::size_t length = 0;
  const auto add = [&](std::string_view word) {
    if (length > 0) {
      std::memcpy(out.data() + length, ", ", 2);
      length += 2;
    }
    std::memcpy(out.data() + length, word.data(), word.size());
    length += word.size();
  };
  const bool header = (authentication & kAuthenticationHeader) != 0;
  const bool cookie = (authentication & kAuthenticationCookie) != 0;
  if (header) add(basic_form_names ? "BASIC" : "HEADER");
  if ((authentication & kAuthenticationXml) != 0) add("XML");
  if (cookie) add(basic_form_names ? "FORM" : "COOKIE");
  if (oauth && cookie && (authentication & kAuthenticationOauth) != 0) add("OAUTH");
  if (external_oauth && header) add("EXTOAUTH");
  if ((authentication & kAuthenticationSingle) != 0) add("SINGLE");
  out[length] = '\0';
  return out.data();
}

const char* SupportedAuth(SupportedAuthBuffer& out, const ServerSettings& settings) {
  // OAuth counts as configured only when both the service and its URI are set.
  return SupportedAuthText(out, settings.authentication, settings.external_oauth_service.has_value(),
                           settings.authservice.has_value() && settings.authuri.has_value(), true);
}

NSquemot::Buffer& WriteServerInfo(NSquemot::Buffer& reply, const char* name, bool json, const ServerSettings& settings,
                                  std::string_view build_number) {
  InfoWriter info(json);
  if (name != nullptr) {
    info.Piece("{\"", "<");
    // An element name is the caller's own constant; a JSON key is a value.
    if (json) {
      info.Value(name);
    } else {
      info.Literal(name);
    }
    info.Piece("\":", "");
  }
  // A JSON reply with a name has two objects open from here on, so its caller must close both.
  info.Piece("{\"build\":\"", " build=\"");
  info.Value(kProgramVersion);
  info.Piece("\", \"library\":\"", "\" library=\"");
  info.Value(kLibraryVersion);
  info.Piece("\", \"master\":\"", "\" master=\"");
  info.Value(build_number);
  info.Piece("\", \"supported_auth\":\"", "\" supported-auth=\"");
  SupportedAuthBuffer methods;
  info.Value(SupportedAuth(methods, settings));
  info.Piece("\", \"default_auth\":\"", "\" default-auth=\"");
  info.Value(DefaultAuthName(settings.default_auth));
  // Each piece closes the previous value's quote before opening its own, so leaving this item out
  // still ends the reply inside an open value.
  if (settings.authuri) {
    info.Piece("\", \"auth_uri\":\"", "\" auth-uri=\"");
    info.Value(*settings.authuri);
  }
  reply.AppendStdString(info.text());
  return reply;
}

}  // namespace vantorel
