// The transform action over the fuzzer's bytes: the input decoders on any
// text, and pipelines whose input data, codings, flags, parameters and steps
// the bytes choose, run through the dispatcher over the tests' stylesheet
// service (stylesheets named by what they do, a request stylesheet that
// re-enters transform). The decoders keep their counts; the reply is one
// transform element, and it is well-formed XML (libxml2 reads it) whenever
// the final data is coded or comes from a nested request.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>

#include <QDomDocument>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "actions/action_dispatcher.h"
#include "actions/utility/utility_actions.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/identity/request_context.h"
#include "fuzz_expect.h"
#include "services/actions/transform_input.h"
#include "support/model_builder.h"
#include "support/quiet_action_host.h"
#include "transform_fakes.h"

namespace {

using vantorel::DataCoding;

// Each pipeline builds its own host, so no registration or fake state carries over from one input
// to the next. The members die in reverse order of declaration: the registry goes before the
// transform host that was handed to its registration.
class TransformFuzzHost final : public vantorel::test_support::QuietActionHost {
 public:
  TransformFuzzHost() : definitions_(2) {
    (void)vantorel::RegisterUtilityActions(registry_);
    (void)vantorel::RegisterServicesActions(registry_, transform);
  }
  const vantorel::ActionRegistry& Actions() const override { return registry_; }
  vantorel::DefinitionContext& ActionDefinitions() override { return definitions_.context(); }

  vantorel::test_support::FakeTransformHost transform;

 private:
  vantorel::test_support::TestContext definitions_;
  vantorel::ActionRegistry registry_;
};

// Takes every line and holds none, so the pending count of 0 stays true and runs print nothing of
// their own.
class QuietLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// Moves the contents out, so whatever has to be asked of the buffer itself, such as its segment
// count, must be asked before this call.
std::string Drain(NSquemot::Buffer& data) {
  std::string out;
  data.MoveToStdString(out);
  return out;
}

// The padding "=" and line breaks are left out on purpose: the Base64 length check counts only
// characters that carry six bits of data.
bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Puts the same text through every coding. The bounds on segments and size hold for failed decodes
// too; the checks in the switch then depend on the coding and, for hex and Base64, on whether the
// text was read whole.
void CheckDecoders(const std::string& text) {
  for (const DataCoding coding : {DataCoding::kNone, DataCoding::kHex, DataCoding::kBase64, DataCoding::kUrl}) {
    NSquemot::Buffer data;
    const bool whole = vantorel::DecodeInputText(text, coding, data);
    Expect(data.SegmentCount() <= 1, "decoding adds one segment at most");
    const std::string bytes = Drain(data);
    Expect(bytes.size() <= text.size(), "decoding never grows the text");
    switch (coding) {
      case DataCoding::kNone:
        Expect(whole && bytes == text, "uncoded input is the text");
        break;
      case DataCoding::kHex:
        // Hex that was not read whole is held only to the common bounds above, since part of its
        // bytes may remain.
        if (whole) {
          Expect(bytes.size() * 2 == text.size(), "whole hex is two digits a byte");
          // One character of room beyond the digits, cut off again by the resize, so that two
          // bytes compare as exactly four digits.
          std::string again(bytes.size() * 2 + 1, '\0');
          (void)NSquemot::HexEncode(bytes.data(), static_cast<int64_t>(bytes.size()), again.data(), false, true);
          again.resize(bytes.size() * 2);
          for (std::size_t i = 0; i < again.size(); ++i) {
            // Digit values are compared, not characters, because the text may mix cases: "a" and
            // "A" both stand for 10, while the encoder writes one case.
            Expect(NSquemot::HexDigitValue(static_cast<unsigned char>(text[i])) ==
                       NSquemot::HexDigitValue(static_cast<unsigned char>(again[i])),
                   "hex decodes to the bytes it encodes");
          }
        }
        break;
      case DataCoding::kBase64:
        if (whole) {
          std::size_t letters = 0;
          for (const char c : text) letters += IsBase64Letter(c) ? 1 : 0;
          // The division rounds down, which also covers a short last group: 4 letters give 3
          // bytes, 3 give 9 / 4 = 2, and 2 give 6 / 4 = 1.
          Expect(bytes.size() == letters * 3 / 4, "whole Base64 gives three bytes for four letters");
        } else {
          Expect(bytes.empty(), "broken Base64 gives nothing");
        }
        break;
      case DataCoding::kUrl:
        Expect(whole, "url input never fails");
        break;
    }
  }
}

// The data as the input coding `coding` writes it, inside the input element.
std::string CodedInput(const std::string& data, DataCoding coding) {
  switch (coding) {
    case DataCoding::kHex: {
      std::string out(data.size() * 2 + 1, '\0');
      (void)NSquemot::HexEncode(data.data(), static_cast<int64_t>(data.size()), out.data(), false, false);
      out.resize(data.size() * 2);
      return out;
    }
    case DataCoding::kBase64: {
      std::string out(
          static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(data.size()), false, 76, 1)) + 1,
          '\0');
      // The first size is only room to write in; the encoder's return value is the length really
      // written, and the string is cut to it.
      out.resize(static_cast<std::size_t>(NSquemot::Base64Encode(
          data.data(), static_cast<int64_t>(data.size()), out.data(), static_cast<int64_t>(out.size()), false, 76)));
      return out;
    }
    case DataCoding::kUrl: {
      // Called twice: with a null output it only measures, then it writes into a string of just
      // that size. Both calls need the same length and character set, or the second would not
      // match the room measured by the first.
      std::string out(static_cast<std::size_t>(NSquemot::UrlEncodeTo(
                          data.c_str(), nullptr, static_cast<int64_t>(data.size()), NSquemot::kUrlUnreservedSet)),
                      '\0');
      (void)NSquemot::UrlEncodeTo(data.c_str(), out.data(), static_cast<int64_t>(data.size()),
                                  NSquemot::kUrlUnreservedSet);
      return out;
    }
    case DataCoding::kNone:
      break;
  }
  // Uncoded data comes back as it is. RunPipeline does not ask for this, as raw bytes could break
  // the request's markup.
  return data;
}

const char* const kFlags[] = {"stop-on-error", "stop-on-empty", "stop-on-param-error"};
const char* const kFlagValues[] = {"true", "TRUE", "false", "yes"};
const char* const kStylesheets[] = {"copy.xsl",    "wrap.xsl",   "empty.xsl",   "text.xsl",      "again.xsl",
                                    "failing.xsl", "broken.xsl", "missing.xsl", "/virt/copy.xsl"};
// These go into the request text unescaped, so the last one is already written as XML and reaches
// the action as "<x".
const char* const kParameters[] = {"x", "y", "z", "&lt;x"};
const char* const kCodings[] = {"", "hex", "base64", "url", "BASE64", "HEX", "bad"};

// Each flag is either left out or given one of the values, among them other spellings than "true"
// and "false". A value is drawn only for a flag that is written.
void AppendFlags(FuzzedDataProvider& input, std::string& text) {
  for (const char* flag : kFlags) {
    if (input.ConsumeBool()) {
      text += std::string(" ") + flag + "=\"" + input.PickValueInArray(kFlagValues) + "\"";
    }
  }
}

// Builds a request as text, runs it through the dispatcher and checks the reply. The order in
// which choices are drawn is the input format: moving one gives saved inputs another meaning.
// Exhausted input draws false, the lowest number or the first array entry, so even an empty input
// makes a valid request without steps.
void RunPipeline(FuzzedDataProvider& input) {
  TransformFuzzHost host;
  host.transform.virtual_directories = input.ConsumeBool();
  // The id's value is a<" in escaped form; the reply has to carry it escaped in the same way,
  // which the prefix check below compares literally.
  std::string request = "<request><transform id=\"a&lt;&quot;\"";
  AppendFlags(input, request);
  const char* output_coding = input.PickValueInArray(kCodings);
  if (*output_coding != '\0') request += std::string(" encode=\"") + output_coding + "\"";
  request += ">";

  // The input: the fuzzer's data in a coding the decoder reads back, or
  // markup the request holds.
  const auto input_coding = static_cast<DataCoding>(input.ConsumeIntegralInRange<int>(0, 3));
  // Up to 4096 characters; a backslash followed by anything but another backslash ends the string
  // sooner.
  const std::string data = input.ConsumeRandomLengthString(4096);
  if (input_coding == DataCoding::kNone) {
    request += "<input><request><log-entry data=\"d\"/></request></input>";
  } else {
    // Indexed by the enumerator's value, so the names must stand in the order of DataCoding, as
    // must the range 0 to 3 drawn above. Entry 0 is not reached, since kNone took the other
    // branch.
    const char* names[] = {"", "hex", "base64", "url"};
    request += std::string("<input encode=\"") + names[static_cast<int>(input_coding)] + "\"";
    AppendFlags(input, request);
    request += ">" + CodedInput(data, input_coding) + "</input>";
  }

  request += "<steps>";
  // Tells whether the final data comes from a nested request. Only the last step counts: a request
  // followed by a transform leaves it false, and so do zero steps.
  bool last_is_request = false;
  const int steps = input.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < steps; ++i) {
    if (input.ConsumeBool()) {
      request += "<perform-request";
      AppendFlags(input, request);
      request += "/>";
      last_is_request = true;
      continue;
    }
    last_is_request = false;
    request += "<perform-transform";
    if (input.ConsumeBool()) request += std::string(" xslt=\"") + input.PickValueInArray(kStylesheets) + "\"";
    AppendFlags(input, request);
    request += ">";
    const int parameters = input.ConsumeIntegralInRange<int>(0, 3);
    // Names are drawn independently, so one step may hold the same parameter twice.
    for (int p = 0; p < parameters; ++p) {
      request += std::string("<param name=\"") + input.PickValueInArray(kParameters) + "\" value=\"" +
                 (input.ConsumeBool() ? "refuse" : "1+1") + "\"/>";
    }
    request += "</perform-transform>";
  }
  request += "</steps></transform></request>";

  QDomDocument document;
  // Everything pasted in is fixed markup or coded data, so a failure here points at the builder
  // above, not at the action.
  Expect(document.setContent(QString::fromStdString(request)), "the built request parses");
  NSquemot::Buffer reply;
  NSquemot::RequestContext context(nullptr);
  // All three database pointers stay null: the pipelines run with no database open. They, the
  // reply, the context and the log are declared before the frame that is given them, and so
  // outlive it.
  std::unique_ptr<vantorel::ServerDatabase> main;
  std::unique_ptr<vantorel::LogonDatabase> query;
  std::unique_ptr<vantorel::ServerDatabase> archive;
  QuietLog log;
  vantorel::RequestFrame frame(host, document.documentElement(), reply, context, &main, &query, &archive, log);
  const bool result = vantorel::ExecuteActions(frame);
  const std::string text = Drain(reply);

  Expect(text.starts_with("<transform type=\"ok\" id=\"a&lt;&quot;\"") ||
             text.starts_with("<transform type=\"error\" id=\"a&lt;&quot;\" detail=\""),
         "one transform element with its escaped id");
  // Checked in one direction only; a false result with an "ok" reply is let through.
  if (text.starts_with("<transform type=\"error\"")) Expect(!result, "an error reply fails the request");
  // Uncoded output of a transform may be plain text or broken markup, so the reply is parsed only
  // when the data is coded, comes from a nested request or is an error.
  const bool coded = std::string_view(output_coding) == "hex" || std::string_view(output_coding) == "url" ||
                     std::string_view(output_coding) == "base64" || std::string_view(output_coding) == "BASE64";
  if (coded || last_is_request || text.starts_with("<transform type=\"error\"")) {
    const std::string wrapped = "<response>" + text + "</response>";
    xmlDocPtr parsed = xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), "reply.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // Printed before the check, so that the request and its reply are seen even if the failed
    // check ends the run.
    if (parsed == nullptr) (void)std::fprintf(stderr, "%s\n%s\n", request.c_str(), text.c_str());
    Expect(parsed != nullptr, "the reply is well-formed XML");
    xmlFreeDoc(parsed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider input(bytes, size);
  // The first choice splits the inputs between the two targets; the decoders then take all that
  // remains as one text.
  if (input.ConsumeBool()) {
    CheckDecoders(input.ConsumeRemainingBytesAsString());
  } else {
    RunPipeline(input);
  }
  return 0;
}
