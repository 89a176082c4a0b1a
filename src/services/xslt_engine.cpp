#include "services/xslt_engine.h"

#include <libexslt/exslt.h>
#include <libxml/HTMLtree.h>
#include <libxml/dict.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xpathInternals.h>
#include <libxslt/documents.h>
#include <libxslt/extensions.h>
#include <libxslt/extra.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/variables.h>
#include <libxslt/xsltutils.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

constexpr char kMsxslNamespace[] = "urn:schemas-microsoft-com:xslt";
constexpr char kExslCommonNamespace[] = "http://exslt.org/common";
// Templates nested deeper than this, or more live variables, end the
// transformation: request and job threads run on 2 MB stacks, and a runaway
// recursion must end before the stack does, in the sanitizer build too.
constexpr int kXsltTemplateDepthLimit = 1000;
constexpr int kXsltTemplateVarsLimit = 15000;
// How much of the engine's reports one run keeps.
constexpr std::size_t kXsltErrorTextLimit = 4096;

// The folder the running load or transformation of this thread may read
// below; the security check and the document loader have no other way to
// learn it during a compile.
thread_local std::string_view xslt_thread_root;

// Where the process-wide report function puts what this thread's engine
// work reports; none: dropped.
thread_local std::string* xslt_thread_report = nullptr;

class XsltRootScope {
 public:
  explicit XsltRootScope(std::string_view root) : previous_(xslt_thread_root) { xslt_thread_root = root; }
  ~XsltRootScope() { xslt_thread_root = previous_; }
  XsltRootScope(const XsltRootScope&) = delete;
  XsltRootScope& operator=(const XsltRootScope&) = delete;

 private:
  std::string_view previous_;
};

struct FreeTransformContext {
  void operator()(xsltTransformContext* context) const { xsltFreeTransformContext(context); }
};

// Whether `path` names an existing file whose resolved path lies below the
// thread's root (symbolic links followed before the test).
bool XsltPathUnderRoot(const char* path) {
  if (path == nullptr || xslt_thread_root.empty()) return false;
  const std::string root_text(xslt_thread_root);
  char root[PATH_MAX];
  char resolved[PATH_MAX];
  if (realpath(root_text.c_str(), root) == nullptr || realpath(path, resolved) == nullptr) return false;
  const std::size_t length = std::strlen(root);
  if (std::strncmp(resolved, root, length) != 0) return false;
  return resolved[length] == '/' || (length > 0 && root[length - 1] == '/');
}

int AllowReadBelowRoot(xsltSecurityPrefsPtr /*prefs*/, xsltTransformContextPtr /*context*/, const char* value) {
  return XsltPathUnderRoot(value) ? 1 : 0;
}

// The prefs every compile (included files) and every transformation checks.
xsltSecurityPrefsPtr XsltProfile() {
  static xsltSecurityPrefsPtr const profile = [] {
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    (void)xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_FILE, AllowReadBelowRoot);
    (void)xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    (void)xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    (void)xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    (void)xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    return prefs;
  }();
  return profile;
}

// An untrusted run reads, writes and reaches nothing.
xsltSecurityPrefsPtr UntrustedProfile() {
  static xsltSecurityPrefsPtr const profile = [] {
    xsltSecurityPrefsPtr prefs = xsltNewSecurityPrefs();
    for (const xsltSecurityOption option :
         {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_READ_NETWORK,
          XSLT_SECPREF_WRITE_NETWORK}) {
      (void)xsltSetSecurityPrefs(prefs, option, xsltSecurityForbid);
    }
    return prefs;
  }();
  return profile;
}

xsltDocLoaderFunc& LibraryDocumentLoader() {
  static xsltDocLoaderFunc loader = nullptr;
  return loader;
}

// libxslt reads included stylesheets and document() files with entity
// substitution and DTD loading on; ours never do.
xmlDocPtr LoadWithoutEntities(const xmlChar* uri, xmlDictPtr dict, int options, void* context, xsltLoadType type) {
  options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
  return LibraryDocumentLoader()(uri, dict, options | kXsltReadOptions, context, type);
}

void DiscardXsltReport(void* /*context*/, const char* /*format*/, ...) {}

void AppendReport(std::string& text, const char* format, va_list arguments) {
  if (text.size() >= kXsltErrorTextLimit) return;
  char chunk[512];
  const int length = std::vsnprintf(chunk, sizeof(chunk), format, arguments);
  if (length > 0) text.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof(chunk) - 1));
  if (text.size() > kXsltErrorTextLimit) text.resize(kXsltErrorTextLimit);
}

// A transformation context's own report function.
void CollectXsltReport(void* context, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  AppendReport(*static_cast<std::string*>(context), format, arguments);
  va_end(arguments);
}

// libxslt's report function is one for the process: it hands each report to
// the thread that caused it.
void CollectThreadReport(void* /*context*/, const char* format, ...) {
  if (xslt_thread_report == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  AppendReport(*xslt_thread_report, format, arguments);
  va_end(arguments);
}

void AppendLine(std::string& text, const std::string& line) {
  if (line.empty() || text.find(line) != std::string::npos) return;
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text.append(line);
}

void TrimReport(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
}

// Only the node-set functions exist for an untrusted stylesheet's
// extension calls; the XSLT functions but document() stay.
xmlXPathFunction UntrustedFunctionLookup(void* /*context*/, const xmlChar* name, const xmlChar* uri) {
  if (uri == nullptr || !xmlStrEqual(name, BAD_CAST "node-set")) return nullptr;
  if (xmlStrEqual(uri, BAD_CAST kMsxslNamespace) || xmlStrEqual(uri, BAD_CAST kExslCommonNamespace)) {
    return xsltFunctionNodeSet;
  }
  return nullptr;
}

bool IsBlankText(const xmlChar* text) {
  if (text == nullptr) return true;
  for (; *text != 0; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

// Whether an element's xml:space keeps its whitespace, given its parent's.
bool PreservesSpace(const xmlNode* element, bool inherited) {
  const xmlAttr* space = xmlHasNsProp(element, BAD_CAST "space", XML_XML_NAMESPACE);
  if (space == nullptr || space->children == nullptr) return inherited;
  const xmlChar* value = space->children->content;
  if (xmlStrEqual(value, BAD_CAST "preserve")) return true;
  if (xmlStrEqual(value, BAD_CAST "default")) return false;
  return inherited;
}

// Stored stylesheets count nodes as a processor that drops whitespace-only
// text on loading does (position(), node()[1]). The depth is the parser's
// nesting bound.
void RemoveBlankText(xmlNode* parent, bool preserve) {
  for (xmlNode* child = parent->children; child != nullptr;) {
    xmlNode* const next = child->next;
    if (child->type == XML_TEXT_NODE) {
      if (!preserve && IsBlankText(child->content)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      }
    } else if (child->type == XML_ELEMENT_NODE) {
      RemoveBlankText(child, PreservesSpace(child, preserve));
    }
    child = next;
  }
}

int ReadXsltInput(void* context, char* bytes, int length) {
  uint32_t read = 0;
  if (length <= 0) return 0;
  if (static_cast<NSquemot::Buffer*>(context)->Read(bytes, static_cast<uint32_t>(length), &read) != NSquemot::S_OK)
    return -1;
  return static_cast<int>(read);
}

int CloseNothing(void* /*context*/) { return 0; }

struct FreeParserContext {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};

// How many bytes of names a thread's input parser may carry from earlier
// inputs into the next parse before it is replaced by a fresh one.
constexpr std::size_t kCarriedNameBytes = std::size_t{256} * 1024;

// This thread's parser of transformation inputs. A new parser makes a new
// name dictionary, and every new dictionary draws its seed under libxml2's
// one process-wide mutex, which request threads then queue on. The reused
// parser keeps its dictionary to itself: its documents copy their names
// (XML_PARSE_NODICT) instead of referencing it, so a document may go to
// another thread, and the dictionary's own limit is raised by what it may
// carry, so that no input fails here for the names of earlier ones.
xmlParserCtxt* ThreadInputParser() {
  thread_local std::unique_ptr<xmlParserCtxt, FreeParserContext> parser;
  if (parser != nullptr && xmlDictGetUsage(parser->dict) > kCarriedNameBytes) parser.reset();
  if (parser == nullptr) {
    parser.reset(xmlNewParserCtxt());
    if (parser == nullptr) return nullptr;
    xmlDictSetLimit(parser->dict, XML_MAX_DICTIONARY_LIMIT + kCarriedNameBytes);
  }
  return parser.get();
}

// Appends the serialised result to the output Buffer, leaving out a leading
// XML declaration when asked. A line break at the end of what was written
// is held back until more follows: the one libxslt adds after an XML
// document is no output of the stylesheet's.
struct XsltOutputSink {
  NSquemot::Buffer* output;
  bool skip_declaration;
  bool at_start = true;
  bool held_line_break = false;
};

int WriteXsltOutput(void* context, const char* bytes, int length) {
  auto* sink = static_cast<XsltOutputSink*>(context);
  std::string_view text(bytes, static_cast<std::size_t>(length));
  if (sink->at_start) {
    sink->at_start = false;
    // libxslt writes the declaration into its first flush (4000 bytes).
    if (sink->skip_declaration && text.starts_with("<?xml")) {
      const std::size_t end = text.find("?>");
      if (end != std::string_view::npos) {
        text.remove_prefix(end + 2);
        if (text.starts_with('\n')) text.remove_prefix(1);
      }
    }
  }
  if (text.empty()) return length;
  if (sink->held_line_break) (void)sink->output->AppendText("\n");
  sink->held_line_break = text.ends_with('\n');
  if (sink->held_line_break) text.remove_suffix(1);
  if (!text.empty()) (void)sink->output->AppendCopy(text.data(), static_cast<int64_t>(text.size()));
  return length;
}

// Whether libxslt ends the serialised `result` with a line break of its
// own: the XML method does unless indent="no".
bool AddsFinalLineBreak(xsltStylesheet* style, const xmlDoc* result) {
  const xmlChar* method = nullptr;
  int indent = -1;
  XSLT_GET_IMPORT_PTR(method, style, method)
  XSLT_GET_IMPORT_INT(indent, style, indent)
  const bool xml = method == nullptr || xmlStrEqual(method, BAD_CAST "xml");
  return xml && indent != 0 && result->children != nullptr;
}

// libxml2 keeps its report function per thread and writes to standard
// error by default; what the engine's callers need they read from its
// errors.
void QuietXmlReports() { xmlSetGenericErrorFunc(nullptr, DiscardXsltReport); }

std::string LastXmlErrorText() {
  const xmlError* error = xmlGetLastError();
  if (error == nullptr || error->message == nullptr) return {};
  std::string text = error->message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool HoldsScript(const xmlNode* root) {
  for (const xmlNode* child = root != nullptr ? root->children : nullptr; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && child->ns != nullptr &&
        xmlStrEqual(child->ns->href, BAD_CAST kMsxslNamespace) && xmlStrEqual(child->name, BAD_CAST "script")) {
      return true;
    }
  }
  return false;
}

void CollectDeclaredNames(const xmlNode* root, std::vector<std::string>& names) {
  std::unordered_set<std::string> seen;
  for (const xmlNode* child = root != nullptr ? root->children : nullptr; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (!xmlStrEqual(child->name, BAD_CAST "param") && !xmlStrEqual(child->name, BAD_CAST "variable")) continue;
    xmlChar* name = xmlGetProp(child, BAD_CAST "name");
    if (name == nullptr) continue;
    std::string text(reinterpret_cast<const char*>(name));
    xmlFree(name);
    if (seen.insert(text).second) names.push_back(std::move(text));
  }
}

}  // namespace

void PrepareXsltEngine() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    xmlInitParser();
    // libxslt's extension lock, before any thread can need it.
    xsltInitGlobals();
    exsltRegisterAll();
    // A stylesheet naming an extension namespace that no module registered
    // (msxsl's) makes libxslt look for a plugin of it, and the first such
    // look makes the plugin table without its lock: two threads compiling
    // their first such stylesheet at once each made one, and one leaked.
    // Made here, once, before any thread compiles.
    if (xsltStylesheetPtr probe = xsltNewStylesheet(); probe != nullptr) {
      (void)xsltRegisterExtPrefix(probe, BAD_CAST "probe", BAD_CAST "urn:vantorel:no-extension-module");
      xsltFreeStylesheet(probe);
    }
    (void)xsltRegisterExtModuleFunction(BAD_CAST "node-set", BAD_CAST kMsxslNamespace, xsltFunctionNodeSet);
    xsltSetGenericErrorFunc(nullptr, CollectThreadReport);
    LibraryDocumentLoader() = xsltDocDefaultLoader;
    xsltSetLoaderFunc(LoadWithoutEntities);
    xsltSetDefaultSecurityPrefs(XsltProfile());
  });
}

XsltReportCollector::XsltReportCollector(std::string& text) : previous_(xslt_thread_report) {
  xslt_thread_report = &text;
}

XsltReportCollector::~XsltReportCollector() { xslt_thread_report = previous_; }

XsltStylesheetHolder LoadXslTemplate(const std::string& path, std::string_view root,
                                     std::vector<std::string>* declared_names, NSquemot::GeneralLog* log,
                                     std::string* report) {
  PrepareXsltEngine();
  QuietXmlReports();
  const XsltRootScope scope(root);
  std::string text;
  const XsltReportCollector collector(text);
  xmlResetLastError();
  auto failed = [&] {
    if (report != nullptr) {
      AppendLine(text, LastXmlErrorText());
      TrimReport(text);
      *report = std::move(text);
    }
    return nullptr;
  };
  XmlDocumentHolder document(xmlReadFile(path.c_str(), nullptr, kXsltReadOptions));
  if (document == nullptr) return failed();
  const xmlNode* top = xmlDocGetRootElement(document.get());
  if (HoldsScript(top)) {
    // Reported here with its own message; nothing more to tell.
    if (log != nullptr) (void)log->LogText(kMsgStylesheetScriptRefused, path.c_str());
    return nullptr;
  }
  std::vector<std::string> names;
  if (declared_names != nullptr) CollectDeclaredNames(top, names);
  XsltStylesheetHolder stylesheet = CompileXsltDocument(std::move(document), root, text);
  if (stylesheet == nullptr) return failed();
  if (declared_names != nullptr) *declared_names = std::move(names);
  return stylesheet;
}

XsltStylesheetHolder CompileXsltDocument(XmlDocumentHolder document, std::string_view root, std::string& report) {
  PrepareXsltEngine();
  QuietXmlReports();
  const XsltRootScope scope(root);
  const XsltReportCollector collector(report);
  XsltStylesheetHolder stylesheet(xsltParseStylesheetDoc(document.get()));
  if (stylesheet == nullptr) return nullptr;  // the document is still ours
  (void)document.release();                   // freed with the stylesheet now
  if (stylesheet->errors > 0) return nullptr;
  return stylesheet;
}

XmlDocumentHolder ParseXsltInput(NSquemot::Buffer& input, std::string& error) {
  PrepareXsltEngine();
  QuietXmlReports();
  xmlResetLastError();
  xmlParserCtxt* const parser = ThreadInputParser();
  XmlDocumentHolder document(parser == nullptr ? nullptr
                                               : xmlCtxtReadIO(parser, ReadXsltInput, CloseNothing, &input, nullptr,
                                                               nullptr, kXsltReadOptions | XML_PARSE_NODICT));
  if (document == nullptr) {
    error = LastXmlErrorText();
    return nullptr;
  }
  for (xmlNode* child = document->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) RemoveBlankText(child, PreservesSpace(child, false));
  }
  return document;
}

namespace {

// Serialises a result into `writer`, which has no encoder, so its bytes are
// UTF-8. An HTML page whose xsl:output names another encoding would still
// name that encoding in the meta element the serialiser writes, and a browser
// would read the UTF-8 bytes as it; such a page names UTF-8, as a page
// without a declared encoding does. Answers a negative number on failure.
int SaveResultAsUtf8(xmlOutputBuffer* writer, xmlDoc& result, xsltStylesheet& stylesheet) {
  const xmlChar* method = nullptr;
  const xmlChar* encoding = nullptr;
  int indent = -1;
  XSLT_GET_IMPORT_PTR(method, &stylesheet, method)
  XSLT_GET_IMPORT_PTR(encoding, &stylesheet, encoding)
  XSLT_GET_IMPORT_INT(indent, &stylesheet, indent)
  if (method == nullptr || !xmlStrEqual(method, BAD_CAST "html") || encoding == nullptr ||
      xmlStrcasecmp(encoding, BAD_CAST "UTF-8") == 0) {
    return xsltSaveResultTo(writer, &result, &stylesheet);
  }
  (void)htmlSetMetaEncoding(&result, BAD_CAST "UTF-8");
  htmlDocContentDumpFormatOutput(writer, &result, "UTF-8", indent == -1 ? 1 : indent);
  return xmlOutputBufferFlush(writer);
}

}  // namespace

XsltApplyResult TransformXmlDocument(xsltStylesheet& stylesheet, xmlDoc& input, NSquemot::Buffer& output,
                                     const std::vector<XsltParameter>& parameters, const XsltRunProfile& profile,
                                     bool skip_declaration) {
  PrepareXsltEngine();
  QuietXmlReports();
  XsltApplyResult result;
  result.input_read = true;
  const XsltRootScope scope(profile.untrusted ? std::string_view() : profile.root);
  const XsltReportCollector collector(result.error);
  const std::unique_ptr<xsltTransformContext, FreeTransformContext> context(
      xsltNewTransformContext(&stylesheet, &input));
  if (context == nullptr) return result;
  (void)xsltSetCtxtSecurityPrefs(profile.untrusted ? UntrustedProfile() : XsltProfile(), context.get());
  xsltSetTransformErrorFunc(context.get(), &result.error, CollectXsltReport);
  context->parserOptions = kXsltReadOptions;
  context->maxTemplateDepth = kXsltTemplateDepthLimit;
  context->maxTemplateVars = kXsltTemplateVarsLimit;
  if (profile.untrusted) {
    xmlXPathContext* xpath = context->xpathCtxt;
    (void)xmlXPathRegisterFuncNS(xpath, BAD_CAST "document", nullptr, nullptr);
    xmlXPathRegisterFuncLookup(xpath, UntrustedFunctionLookup, xpath);
  }
  for (const auto& [name, value] : parameters) {
    if (xsltQuoteOneUserParam(context.get(), BAD_CAST name.c_str(), BAD_CAST value.c_str()) != 0) return result;
  }
  const XmlDocumentHolder transformed(
      xsltApplyStylesheetUser(&stylesheet, &input, nullptr, nullptr, nullptr, context.get()));
  if (transformed == nullptr || context->state != XSLT_STATE_OK) {
    TrimReport(result.error);
    return result;
  }
  XsltOutputSink sink{&output, skip_declaration};
  // No encoder: the serialiser writes UTF-8 whatever xsl:output says.
  xmlOutputBufferPtr writer = xmlOutputBufferCreateIO(WriteXsltOutput, CloseNothing, &sink, nullptr);
  if (writer == nullptr) return result;
  const int written = SaveResultAsUtf8(writer, *transformed, stylesheet);
  result.done = xmlOutputBufferClose(writer) >= 0 && written >= 0;
  if (sink.held_line_break && !AddsFinalLineBreak(&stylesheet, transformed.get())) (void)output.AppendText("\n");
  TrimReport(result.error);
  return result;
}

XsltApplyResult ApplyStylesheet(xsltStylesheet& stylesheet, NSquemot::Buffer& input, NSquemot::Buffer& output,
                                const std::vector<XsltParameter>& parameters, std::string_view root,
                                bool skip_declaration) {
  XsltApplyResult result;
  const XmlDocumentHolder source = ParseXsltInput(input, result.error);
  if (source == nullptr) return result;
  return TransformXmlDocument(stylesheet, *source, output, parameters, XsltRunProfile{root}, skip_declaration);
}

XsltApplyResult ApplyStylesheet(xsltStylesheet& stylesheet, xmlDoc& input, NSquemot::Buffer& output,
                                const std::vector<XsltParameter>& parameters, std::string_view root,
                                bool skip_declaration) {
  return TransformXmlDocument(stylesheet, input, output, parameters, XsltRunProfile{root}, skip_declaration);
}

}  // namespace vantorel
