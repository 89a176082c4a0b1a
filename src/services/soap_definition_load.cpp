// Reading a service folder's settings.mxl (and the service's params.xml)
// into its SoapService.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/encoding/charset_table.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "services/resolve_role_path.h"
#include "services/service_registry.h"
#include "services/soap_service.h"
#include "services/xslt_handles.h"
#include "services/xslt_template_cache.h"

namespace vantorel {

// Fills a SoapService from the settings.mxl of its folder and, where the instance names a SOAP
// configuration folder, from a params.xml there. Load drives the reads in a fixed order, since
// they share the service's fields: the root attributes decide whether the input template may be
// absent, and the steps clear the calling-way flags that are tested after them. Values go straight
// into the service with no rollback, so a false answer leaves it partly filled, and a second load
// into the same object would append to its lists. Each failing path logs kMsgServiceLoadFailed
// once, at the place where the failure is found.
class SoapDefinitionReader {
 public:
  SoapDefinitionReader(SoapService& service, NSquemot::GeneralLog* log) : service_(service), log_(log) {}

  bool Load();

 private:
  // Logs the cause first and the service's name second. The answer is always false, so that a
  // reader can return the call directly; whoever receives that false must not call Fail again, or
  // the load failure would be logged twice.
  bool Fail(uint32_t id, const std::string& text) {
    Log(id, text);
    Log(kMsgServiceLoadFailed, NSquemot::ToUtf8(service_.name_));
    return false;
  }
  // The failure's own message is logged already.
  bool FailAfterOwnMessage() {
    Log(kMsgServiceLoadFailed, NSquemot::ToUtf8(service_.name_));
    return false;
  }
  // A load without a log is allowed: the messages are dropped and the answers stay the same.
  void Log(uint32_t id, const std::string& text) const {
    if (log_ != nullptr) (void)log_->LogText(id, text.c_str());
  }
  bool CheckFolder();
  bool ReadRoot(xmlNode& root);
  bool ReadQueryParts(xmlNode& root);
  bool ReadSteps(xmlNode& root);
  bool ReadInput(xmlNode& input, Substep& substep, const std::u16string& label);
  bool LoadTemplateInto(std::u16string_view relative, std::u16string& path, NSquemot::GeneralLog* log);
  bool ReadParams();

  SoapService& service_;
  // May be null; not owned.
  NSquemot::GeneralLog* log_;
};

namespace {

// Nesting beyond this is refused (the parser's own limit is higher).
constexpr int kDefinitionMaxDepth = 64;

// The type is tested first because text and comment nodes carry names too. The comparison is
// case-sensitive and sees the local name only, so a namespace prefix makes no difference.
bool IsDefinitionElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Keeps a missing attribute (nullopt) apart from an empty one (an empty string); several readers
// choose their default or their failure by that difference. xmlGetProp hands out a copy that the
// caller must release with xmlFree.
std::optional<std::u16string> DefinitionAttribute(const xmlNode& node, const char* name) {
  xmlChar* value = xmlGetProp(&node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::u16string text = NSquemot::ToUtf16(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::string Narrow(const std::optional<std::u16string>& text) { return text ? NSquemot::ToUtf8(*text) : std::string(); }

// Accepts "true" in any mix of ASCII case. Other values, such as "1", "yes" or " true" with a
// space, count as false and are not reported.
bool IsTrueWord(const std::optional<std::u16string>& value) {
  if (!value || value->size() != 4) return false;
  constexpr std::u16string_view kTrue = u"true";
  for (std::size_t i = 0; i < 4; ++i) {
    char16_t unit = (*value)[i];
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    if (unit != kTrue[i]) return false;
  }
  return true;
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through unharmed
// and the locale has no influence.
std::string LowerDefinitionText(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The root is passed as depth 1, so 64 nested elements pass and the 65th is refused. The test
// comes before the descent, which also bounds this function's own recursion.
bool DepthWithin(const xmlNode* node, int depth) {
  if (depth > kDefinitionMaxDepth) return false;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && !DepthWithin(child, depth + 1)) return false;
  }
  return true;
}

// Parses without a DTD, outside entities or network; a document that
// carries a DTD or nests deeper than the limit is refused.
XmlDocumentHolder ParseDefinition(const std::string& text) {
  // xmlReadMemory takes the length as an int; a larger size would not survive the cast below.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  XmlDocumentHolder document(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  // intSubset is set as soon as the document has a DOCTYPE, even an empty one. Callers rely on the
  // root test here: they dereference the root element of a non-null answer without checking it
  // again.
  if (document == nullptr || document->intSubset != nullptr || xmlDocGetRootElement(document.get()) == nullptr ||
      !DepthWithin(xmlDocGetRootElement(document.get()), 1)) {
    return nullptr;
  }
  return document;
}

// Missing and unreadable are kept apart for params.xml, which may be absent but must be readable
// when it exists. For settings.mxl both are failures.
enum class FileRead : uint8_t { kRead, kMissing, kUnreadable };

FileRead ReadWholeFile(const std::string& path, std::string& out) {
  struct stat status {};
  // A stat that fails for whatever reason counts as missing.
  if (::stat(path.c_str(), &status) != 0) return FileRead::kMissing;
  std::ifstream file(path, std::ios::binary);
  // Opening a directory as a stream can succeed on POSIX systems, so the file type is tested as
  // well.
  if (!file || S_ISDIR(status.st_mode)) return FileRead::kUnreadable;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // Only `file` is tested: copying an empty file sets the failbit of `bytes`, not a state of
  // `file`, and so answers kRead with an empty text, which ParseDefinition then refuses.
  if (file.bad()) return FileRead::kUnreadable;
  out = bytes.str();
  return FileRead::kRead;
}

// The content of an element as XML without indentation, UTF-8.
std::string SerializedContent(xmlNode& element) {
  std::string content;
  xmlBuffer* buffer = xmlBufferCreate();
  if (buffer == nullptr) return content;
  for (xmlNode* child = element.children; child != nullptr; child = child->next) {
    // xmlNodeDump appends to the buffer; without emptying it, each child would bring the text of
    // the earlier ones along again.
    xmlBufferEmpty(buffer);
    if (xmlNodeDump(buffer, element.doc, child, 0, 0) >= 0) {
      content.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                     static_cast<std::size_t>(xmlBufferLength(buffer)));
    }
  }
  xmlBufferFree(buffer);
  return content;
}

// The whole text must be decimal digits: a sign, a space or a value beyond 32 bits fails. After a
// failure `value` is not to be used, since "12x" answers false but has already stored 12.
bool ParseDefinitionNumber(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool IsFolderSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

}  // namespace

// A folder text names a folder below the shared transforms folder: no
// absolute form and no ".." segment, whatever the separator.
bool SoapDefinitionReader::CheckFolder() {
  // Only the reason for the refusal is logged here; Load follows with the messages of the failed
  // load.
  const std::u16string& folder = service_.folder_;
  const bool absolute =
      folder.empty() || IsFolderSeparator(folder.front()) || (folder.size() >= 2 && folder[1] == u':');
  if (absolute) {
    Log(kMsgPathOutsideBase, NSquemot::ToUtf8(folder));
    return false;
  }
  std::size_t start = 0;
  // Runs one past the end so that the last segment is tested too. For "a/../b" the separator at 4
  // closes the segment that starts at 2, which is ".." and is refused; "a..b" is one segment and
  // passes.
  for (std::size_t i = 0; i <= folder.size(); ++i) {
    if (i < folder.size() && !IsFolderSeparator(folder[i])) continue;
    if (folder.compare(start, i - start, u"..") == 0) {
      Log(kMsgPathClimbsAboveRoot, NSquemot::ToUtf8(folder));
      return false;
    }
    start = i + 1;
  }
  return true;
}

// Loads the template during the definition load, so that one which does not load is found before a
// call needs it. What the service keeps is the path, not the entry.
bool SoapDefinitionReader::LoadTemplateInto(std::u16string_view relative, std::u16string& path,
                                            NSquemot::GeneralLog* log) {
  XsltTemplateEntry* entry = service_.LoadTemplate(relative, path, log);
  if (entry == nullptr) return false;
  // The pipeline gets the template again by path for each call.
  entry->UnlockRead();
  return true;
}

bool SoapDefinitionReader::ReadRoot(xmlNode& root) {
  service_.label_ = DefinitionAttribute(root, "label").value_or(u"");
  service_.notes_ = DefinitionAttribute(root, "notes").value_or(u"");
  service_.version_ = DefinitionAttribute(root, "version").value_or(u"");
  if (IsTrueWord(DefinitionAttribute(root, "sync"))) service_.flags_ |= kServiceSync;
  if (IsTrueWord(DefinitionAttribute(root, "postpone"))) service_.flags_ |= kServicePostpone;
  if (IsTrueWord(DefinitionAttribute(root, "unique-pdklist"))) service_.pdk_list_ = std::make_unique<UniquePdkList>();
  service_.default_sort_ = DefinitionAttribute(root, "default-sort").value_or(u"");
  service_.error_format_ = DefinitionAttribute(root, "error-format").value_or(u"");
  if (const std::optional<std::u16string> codepage = DefinitionAttribute(root, "codepage")) {
    const std::string text = NSquemot::ToUtf8(*codepage);
    uint32_t number = 0;
    if (!ParseDefinitionNumber(text, number)) {
      // Text that is not a number is looked up as a charset name, and 0 means the name is unknown.
      // A code page given as a number is taken without that lookup.
      number = NSquemot::CodePageFromCharset(text.c_str());
      if (number == 0) return Fail(kMsgCodepageUnknown, text);
    }
    // 65001 is the code page number of UTF-8; it is stored as 0, the same as a written 0.
    service_.code_page_ = number == 65001 ? 0 : number;
  }
  if (const std::optional<std::u16string> size = DefinitionAttribute(root, "default-size")) {
    const std::string text = NSquemot::ToUtf8(*size);
    uint32_t number = 0;
    // The upper bound keeps the cast to uint16_t below from cutting the number.
    if (!ParseDefinitionNumber(text, number) || number == 0 || number > 65535)
      return Fail(kMsgDefaultSizeInvalid, text);
    service_.default_size_ = static_cast<uint16_t>(number);
  }
  if (std::optional<std::u16string> params = DefinitionAttribute(root, "params")) {
    // A ";" at the very end adds no empty name.
    if (!params->empty() && params->back() == u';') params->pop_back();
    service_.params_text_ = std::move(*params);
    const std::u16string& text = service_.params_text_;
    if (!text.empty()) {
      std::size_t start = 0;
      // The end of the text closes the last name, hence the `<=`. "a;b" gives (0, 1) and (2, 1).
      // Only one final ";" was dropped above, so "a;;" still yields "a" and an empty name.
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u';') continue;
        service_.param_names_.emplace_back(text.data() + start, i - start);
        start = i + 1;
      }
    }
    // Must come after the split, which looks for ";". Replacing in place keeps the length and the
    // offsets: "a;b" becomes "a", NUL, "b", and each name is followed by a NUL within the text.
    for (char16_t& unit : service_.params_text_) {
      if (unit == u';') unit = u'\0';
    }
  }
  if (const std::optional<std::u16string> verify = DefinitionAttribute(root, "verify-input-for")) {
    const std::string words = LowerDefinitionText(NSquemot::ToUtf8(*verify));
    ProtocolFormat formats = 0;
    const struct {
      const char* word;
      ProtocolFormat bit;
    } kWords[] = {{"soap", kFormatSoap},   {"jsonwsp", kFormatJsonWsp}, {"jsonrpc", kFormatJsonRpc},
                  {"xml", kFormatXml},     {"txt", kFormatTxt},         {"csv", kFormatCsv},
                  {"empty", kFormatEmpty}, {"bin", kFormatBin},         {"form", kFormatForm}};
    // Words are found anywhere in the text, so the separator between them is free and unknown
    // words are ignored. An attribute without a known word leaves no format bit set.
    for (const auto& word : kWords) {
      if (words.find(word.word) != std::string::npos) formats |= word.bit;
    }
    // "json" is also the start of two longer words, so each occurrence is judged by what follows
    // it. In "jsonwsp json" the one at 0 is skipped and the one at 8 sets kFormatJson; "jsonwsp"
    // alone does not set it.
    for (std::size_t at = words.find("json"); at != std::string::npos; at = words.find("json", at + 1)) {
      const std::string_view rest = std::string_view(words).substr(at);
      if (!rest.starts_with("jsonwsp") && !rest.starts_with("jsonrpc")) formats |= kFormatJson;
    }
    service_.accepted_formats_ = formats;
  } else {
    service_.accepted_formats_ = kFormatSoap | kFormatUndeclared;
  }
  if (const std::optional<std::u16string> author = DefinitionAttribute(root, "author")) {
    const std::string text = NSquemot::ToUtf8(*author);
    int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // An author that is not wholly a number becomes 0 and does not fail the load, unlike a bad
    // codepage or default size.
    service_.author_ = error == std::errc() && end == text.data() + text.size() ? number : 0;
  }
  return true;
}

bool SoapDefinitionReader::ReadQueryParts(xmlNode& root) {
  xmlNode* parts = nullptr;
  // Stops at the first query-parts element; later ones are not read.
  for (xmlNode* child = root.children; child != nullptr && parts == nullptr; child = child->next) {
    if (IsDefinitionElement(child, "query-parts")) parts = child;
  }
  if (parts == nullptr) return true;
  for (xmlNode* part = parts->children; part != nullptr; part = part->next) {
    if (!IsDefinitionElement(part, "part")) continue;
    const std::optional<std::u16string> name = DefinitionAttribute(*part, "name");
    if (!name) return Fail(kMsgQueryPartIncomplete, "");
    const std::optional<std::u16string> type = DefinitionAttribute(*part, "type");
    const std::optional<std::u16string> query = DefinitionAttribute(*part, "query");
    const std::optional<std::u16string> order = DefinitionAttribute(*part, "order");
    // A part needs a type and at least one of query and order. The name is known by now, so the
    // message can show it, whereas a part without a name is reported with an empty text.
    if (!type || (!query && !order)) return Fail(kMsgQueryPartIncomplete, NSquemot::ToUtf8(*name));
    // Query parts and order parts are separate sets, so one part may enter its name in both; a
    // name refused by either set fails the load.
    if (query && !service_.query_parts_.Add(std::make_unique<QueryPart>(*name, *query, *type))) {
      return Fail(kMsgQueryPartTwice, NSquemot::ToUtf8(*name));
    }
    if (order) {
      auto order_part = std::make_unique<QueryPart>(*name, query ? *query : *order, *type);
      if (query) order_part->set_shares_name();
      if (!service_.order_parts_.Add(std::move(order_part))) return Fail(kMsgQueryPartTwice, NSquemot::ToUtf8(*name));
    }
  }
  return true;
}

bool SoapDefinitionReader::ReadInput(xmlNode& input, Substep& substep, const std::u16string& /*label*/) {
  const std::optional<std::u16string> from_attribute = DefinitionAttribute(input, "from");
  // An input without "from" is passed over, not refused here. If the substep gets no other input,
  // ReadSteps fails it.
  if (!from_attribute) return true;
  const std::string from = LowerDefinitionText(NSquemot::ToUtf8(*from_attribute));
  InputPart part;
  if (from == "0") {
    part.kind = InputPart::kCallInput;
  } else if (from == "content") {
    part.kind = InputPart::kContent;
    part.content = SerializedContent(input);
  } else {
    // The search starts at 1, so a leading dash does not count as the separator: "-2" is reported
    // as having no dash, and so is an empty text.
    const std::size_t dash = from.find('-', 1);
    if (dash == std::string::npos) return Fail(kMsgInputFromNoDash, from);
    uint32_t step = 0;
    uint32_t index = 0;
    if (!ParseDefinitionNumber(std::string_view(from).substr(0, dash), step) ||
        !ParseDefinitionNumber(std::string_view(from).substr(dash + 1), index)) {
      return Fail(kMsgInputFromNotNumber, from);
    }
    const auto& steps = service_.steps_;
    // The text counts from 1, the stored indexes from 0: "2-1" becomes step 1, substep 0. The
    // bounds are those of the steps and substeps read so far, so a reference to one further down
    // the document is refused.
    if (step == 0 || step > steps.size() || index == 0 || index > steps[step - 1]->substeps().size()) {
      return Fail(kMsgInputFromOutside, from);
    }
    part.kind = InputPart::kSubstepOutput;
    part.step = step - 1;
    part.substep = index - 1;
  }
  substep.inputs.push_back(std::move(part));
  return true;
}

bool SoapDefinitionReader::ReadSteps(xmlNode& root) {
  for (xmlNode* step_node = root.children; step_node != nullptr; step_node = step_node->next) {
    if (!IsDefinitionElement(step_node, "action-step")) continue;
    bool has_substep = false;
    for (xmlNode* child = step_node->children; child != nullptr && !has_substep; child = child->next) {
      has_substep = IsDefinitionElement(child, "substep");
    }
    // A step without substeps is not stored and takes no number. If the first action-step is
    // empty, the "1" in an input's "1-1" means the second one.
    if (!has_substep) continue;
    const std::u16string label = DefinitionAttribute(*step_node, "label").value_or(u"");
    service_.steps_.push_back(std::make_unique<ActionStep>(service_));
    ActionStep& step = *service_.steps_.back();
    for (xmlNode* node = step_node->children; node != nullptr; node = node->next) {
      if (!IsDefinitionElement(node, "substep")) continue;
      step.substeps().push_back(std::make_unique<Substep>());
      Substep& substep = *step.substeps().back();
      // The back pointer stays valid while the vectors grow, because steps and substeps are held
      // by unique_ptr and do not move.
      substep.step = &step;
      if (IsTrueWord(DefinitionAttribute(*node, "send"))) {
        substep.flags |= kSubstepSend;
        substep.response_type = Narrow(DefinitionAttribute(*node, "type"));
      }
      if (IsTrueWord(DefinitionAttribute(*node, "status"))) substep.flags |= kSubstepStatus;
      if (IsTrueWord(DefinitionAttribute(*node, "skip-empty"))) substep.flags |= kSubstepSkipEmpty;
      if (IsTrueWord(DefinitionAttribute(*node, "remove-from-response"))) substep.flags |= kSubstepRemoveFromResponse;
      if (IsTrueWord(DefinitionAttribute(*node, "avoid-response-check"))) substep.flags |= kSubstepAvoidResponseCheck;
      if (const std::optional<std::u16string> temp = DefinitionAttribute(*node, "temp")) {
        if (!LoadTemplateInto(*temp, substep.temp, log_)) return FailAfterOwnMessage();
      } else {
        // The steps only ever clear calling ways. One substep without "temp" takes these three
        // from the whole service, whatever its other substeps have; a missing "temp-form" does the
        // same to the form path.
        service_.flags_ &= static_cast<uint8_t>(~(kServiceCallPath | kServiceTablePath | kServiceVersion2Path));
      }
      if (const std::optional<std::u16string> temp_form = DefinitionAttribute(*node, "temp-form")) {
        if (!LoadTemplateInto(*temp_form, substep.temp_form, log_)) return FailAfterOwnMessage();
      } else {
        service_.flags_ &= static_cast<uint8_t>(~kServiceFormPath);
      }
      for (xmlNode* input = node->children; input != nullptr; input = input->next) {
        if (IsDefinitionElement(input, "input") && !ReadInput(*input, substep, label)) return false;
      }
      // Checked once all children are read, since the inputs that count are those ReadInput
      // stored, not the input elements present.
      if (substep.inputs.empty()) return Fail(kMsgSubstepNoInput, NSquemot::ToUtf8(label));
    }
  }
  return true;
}

bool SoapDefinitionReader::ReadParams() {
  const std::u16string_view directory = service_.registry_.instance().SoapConfigDir();
  // Without a configuration folder there are no parameters, and that is not a failure.
  if (directory.empty()) return true;
  const std::u16string& folder = service_.folder_;
  std::size_t end = 0;
  while (end < folder.size() && !IsFolderSeparator(folder[end])) ++end;
  // Only the first segment of the folder picks the file: "orders/v2" and "orders/v3" both read
  // orders/params.xml.
  const std::u16string segment = folder.substr(0, end);
  std::u16string path;
  if (segment.empty() || segment == u"." || segment == u".." ||
      !ResolveRolePath(directory, directory, segment + u"/params.xml", path, log_, nullptr)) {
    return Fail(kMsgSettingsNotOpened, NSquemot::ToUtf8(folder));
  }
  const std::string file = NSquemot::ToUtf8(path);
  std::string text;
  const FileRead read = ReadWholeFile(file, text);
  // The file is optional. From here on, one that exists but cannot be read, parsed or completed
  // fails the load.
  if (read == FileRead::kMissing) return true;
  if (read == FileRead::kUnreadable) return Fail(kMsgParamsNotOpened, file);
  const XmlDocumentHolder document = ParseDefinition(text);
  if (document == nullptr) return Fail(kMsgParamsNotParsed, file);
  xmlNode* root = xmlDocGetRootElement(document.get());
  for (xmlNode* node = root->children; node != nullptr; node = node->next) {
    if (!IsDefinitionElement(node, "parameter")) continue;
    const std::optional<std::u16string> key = DefinitionAttribute(*node, "key");
    const std::optional<std::u16string> value = DefinitionAttribute(*node, "value");
    if (!key || !value) return Fail(kMsgParamsIncomplete, file);
    service_.parameters_.emplace(*key, *value);  // the first pair of a key wins
  }
  return true;
}

bool SoapDefinitionReader::Load() {
  const std::string name = NSquemot::ToUtf8(service_.name_);
  Log(kMsgServiceLoading, name);
  const std::string folder_text = NSquemot::ToUtf8(service_.folder_);
  std::u16string settings_path;
  // CheckFolder comes first, so a folder text it refuses is never resolved to a path.
  if (!CheckFolder() ||
      !service_.registry_.ResolveSharedPath(service_.folder_path_ + u"settings.mxl", settings_path, log_)) {
    return Fail(kMsgSettingsNotOpened, folder_text);
  }
  std::string text;
  if (ReadWholeFile(NSquemot::ToUtf8(settings_path), text) != FileRead::kRead) {
    return Fail(kMsgSettingsNotOpened, folder_text);
  }
  const XmlDocumentHolder document = ParseDefinition(text);
  if (document == nullptr) return Fail(kMsgSettingsNotParsed, folder_text);
  // The nodes belong to `document`, which must outlive the reads below; what the service keeps is
  // copied out of them.
  xmlNode& root = *xmlDocGetRootElement(document.get());
  if (!ReadRoot(root)) return false;
  if ((service_.accepted_formats_ & kFormatEmpty) != 0) {
    // A service that takes empty input may do without an input template.
    if (!LoadTemplateInto(u"extract-soap.xsl", service_.input_template_, nullptr)) service_.input_template_.clear();
  } else if (!LoadTemplateInto(u"extract-soap.xsl", service_.input_template_, log_)) {
    return FailAfterOwnMessage();
  }
  if (!ReadQueryParts(root) || !ReadSteps(root)) return false;
  if (service_.steps_.empty()) return Fail(kMsgServiceNoStep, name);
  // Can be tested only after ReadSteps, which clears the flags. A service with one substep lacking
  // "temp" and another lacking "temp-form" has none of the three left and is refused.
  if ((service_.flags_ & (kServiceCallPath | kServiceTablePath | kServiceFormPath)) == 0) {
    return Fail(kMsgServiceNoCallingWay, name);
  }
  bool status = false;
  for (const auto& step : service_.steps_) {
    for (const auto& substep : step->substeps()) status = status || (substep->flags & kSubstepStatus) != 0;
  }
  // The fault template is needed only when some substep is marked "status"; otherwise
  // fault_template_ is not touched and a broken soap-error.xsl does not stop the load.
  if (status && !LoadTemplateInto(u"soap-error.xsl", service_.fault_template_, log_)) return FailAfterOwnMessage();
  if (!ReadParams()) return false;
  Log(kMsgServiceLoaded, name);
  return true;
}

// The reader lives only for this call; it borrows the service and the log and keeps nothing
// afterwards.
bool SoapService::LoadDefinition(NSquemot::GeneralLog* log) { return SoapDefinitionReader(*this, log).Load(); }

}  // namespace vantorel
