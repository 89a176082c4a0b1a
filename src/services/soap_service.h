#pragma once
// A loaded service of the service API: what its folder's settings.mxl
// defines (steps, query parts, options), read by LoadDefinition.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/cache/cache_entry.h"
#include "foundation/sync/basic_lock.h"
#include "services/protocol_format.h"
#include "services/unique_pdk_list.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class HttpRequest;
class ServiceRegistry;
class SoapService;
class XsltTemplateEntry;

// The messages of loading a definition; each failure is followed by
// kMsgServiceLoadFailed with the name.
inline constexpr uint32_t kMsgServiceLoading = 1110000;
inline constexpr uint32_t kMsgServiceLoaded = 1110001;
inline constexpr uint32_t kMsgServiceLoadFailed = 1110009;
inline constexpr uint32_t kMsgSettingsNotOpened = 1110010;
inline constexpr uint32_t kMsgSettingsNotParsed = 1110011;
inline constexpr uint32_t kMsgServiceNoStep = 1110012;
inline constexpr uint32_t kMsgSubstepNoInput = 1110013;
inline constexpr uint32_t kMsgServiceNoCallingWay = 1110014;
inline constexpr uint32_t kMsgInputFromNoDash = 1110015;
inline constexpr uint32_t kMsgInputFromNotNumber = 1110016;
inline constexpr uint32_t kMsgInputFromOutside = 1110017;
inline constexpr uint32_t kMsgServiceTemplateNotLoaded = 1110020;
inline constexpr uint32_t kMsgParamsNotOpened = 1110030;
inline constexpr uint32_t kMsgParamsNotParsed = 1110031;
inline constexpr uint32_t kMsgParamsIncomplete = 1110032;
inline constexpr uint32_t kMsgQueryPartTwice = 1110033;
inline constexpr uint32_t kMsgQueryPartIncomplete = 1110034;
inline constexpr uint32_t kMsgDefaultSizeInvalid = 1110035;
inline constexpr uint32_t kMsgCodepageUnknown = 1110036;

// Flags of a service.
inline constexpr uint8_t kServiceCallPath = 0x01;
inline constexpr uint8_t kServiceTablePath = 0x02;
inline constexpr uint8_t kServiceFormPath = 0x04;
inline constexpr uint8_t kServiceSync = 0x08;
inline constexpr uint8_t kServicePostpone = 0x10;
inline constexpr uint8_t kServiceVersion2Path = 0x20;
inline constexpr uint8_t kServiceClearFlags = 0x27;
inline constexpr uint16_t kServiceDefaultPageSize = 30;

// Flags of a substep.
inline constexpr uint8_t kSubstepSend = 0x01;
inline constexpr uint8_t kSubstepStatus = 0x02;
inline constexpr uint8_t kSubstepSkipEmpty = 0x04;
inline constexpr uint8_t kSubstepRemoveFromResponse = 0x08;
inline constexpr uint8_t kSubstepAvoidResponseCheck = 0x10;

// One input of a substep: the call's input, another substep's output, or
// literal content.
struct InputPart {
  static constexpr uint8_t kCallInput = 0;
  static constexpr uint8_t kSubstepOutput = 1;
  static constexpr uint8_t kContent = 128;
  uint8_t kind = kCallInput;
  uint32_t step = 0;  // zero-based, kind kSubstepOutput
  uint32_t substep = 0;
  std::string content;  // UTF-8, kind kContent
};

class ActionStep;

// The outputs of one call's substeps, by step and substep index; empty for a
// substep that has not run or was skipped.
using SavedOutputs = std::vector<std::vector<std::string>>;

struct Substep {
  // Appends "<input>", the text of each input part in order (the call's
  // document, a saved output, the literal content), then "</input>". The
  // texts are referenced, not copied: they must outlive the Buffer's use.
  void WriteInput(NSquemot::Buffer& buffer, std::string_view call_document, const SavedOutputs& saved) const;

  ActionStep* step = nullptr;
  uint8_t flags = 0;
  std::vector<InputPart> inputs;
  std::u16string temp;       // empty: none
  std::u16string temp_form;  // empty: none
  std::string response_type;
};

class ActionStep {
 public:
  explicit ActionStep(SoapService& service) : service_(service) {}
  SoapService& service() const { return service_; }
  std::vector<std::unique_ptr<Substep>>& substeps() { return substeps_; }
  const std::vector<std::unique_ptr<Substep>>& substeps() const { return substeps_; }

 private:
  SoapService& service_;
  std::vector<std::unique_ptr<Substep>> substeps_;
};

// A name a call's filters or sorts refer to, and the SQL expression behind
// it.
class QueryPart {
 public:
  static constexpr uint8_t kNumeric = 0x01;
  static constexpr uint8_t kOwnsName = 0x02;
  // Numeric when `type` begins with "n" or "N".
  QueryPart(std::u16string_view name, std::u16string_view expression, std::u16string_view type);
  const std::u16string& name() const { return name_; }
  const std::u16string& expression() const { return expression_; }
  bool numeric() const { return (flags_ & kNumeric) != 0; }
  uint8_t flags() const { return flags_; }
  void set_shares_name() { flags_ &= static_cast<uint8_t>(~kOwnsName); }

 private:
  std::u16string name_;
  std::u16string expression_;
  uint8_t flags_ = kOwnsName;
};

class QueryPartMap {
 public:
  // False (and `part` dropped) when the name is there already.
  [[nodiscard]] bool Add(std::unique_ptr<QueryPart> part);
  const QueryPart* Find(std::u16string_view name) const;
  size_t size() const { return parts_.size(); }
  void Clear() { parts_.clear(); }

 private:
  std::unordered_map<std::u16string, std::unique_ptr<QueryPart>> parts_;
};

// Appends " AND " or " OR " between two filter conditions.
void AppendSqlConjunction(std::u16string& text, bool conjunction);

class SoapService : public NSquemot::CacheEntry {
 public:
  // Born write-held by the calling thread, flags and defaults as after
  // ClearDefinition.
  SoapService(ServiceRegistry& registry, std::u16string name);
  ~SoapService() override;
  SoapService(const SoapService&) = delete;
  SoapService& operator=(const SoapService&) = delete;

  // Frees everything LoadDefinition fills, the folder included, and brings
  // the flags (0x27), formats (none), code page (0) and page size (30) back.
  void ClearDefinition();
  // Reads the folder's settings.mxl into a cleared service whose folder is
  // set; the caller holds the write lock. Every failure is logged, then
  // kMsgServiceLoadFailed.
  [[nodiscard]] bool LoadDefinition(NSquemot::GeneralLog* log);
  // The template folder path + `relative` names, read-held, with its path in
  // `path`; null (path empty, 1110020 logged) when it cannot be loaded.
  XsltTemplateEntry* LoadTemplate(std::u16string_view relative, std::u16string& path, NSquemot::GeneralLog* log);
  // Whether `name` points into the positional parameter names.
  bool IsDeclaredParam(const char16_t* name) const;
  // Takes the folder text over as the database gave it.
  void SetFolder(std::u16string folder);
  bool IsSync() const { return (flags_ & kServiceSync) != 0; }
  // The service's element of the service list, its attribute values escaped.
  void WriteListEntry(NSquemot::Buffer& reply);

  ServiceRegistry& registry() const { return registry_; }
  const std::u16string& name() const { return name_; }
  // Under a hold on the service.
  const std::u16string& folder() const { return folder_; }
  // Without a hold: the registry names an unloaded service while another
  // thread may be reloading it.
  std::u16string FolderCopy() const;
  const std::u16string& folder_path() const { return folder_path_; }
  const std::u16string& label() const { return label_; }
  const std::u16string& notes() const { return notes_; }
  const std::u16string& version() const { return version_; }
  int64_t author() const { return author_; }
  uint8_t flags() const { return flags_; }
  const std::unordered_map<std::u16string, std::u16string>& template_parameters() const { return parameters_; }
  const std::vector<std::u16string_view>& param_names() const { return param_names_; }
  const std::vector<std::unique_ptr<ActionStep>>& steps() const { return steps_; }
  const std::u16string& input_template() const { return input_template_; }
  const std::u16string& fault_template() const { return fault_template_; }
  const std::u16string& error_format() const { return error_format_; }
  ProtocolFormat accepted_formats() const { return accepted_formats_; }
  uint32_t code_page() const { return code_page_; }
  UniquePdkList* pdk_list() const { return pdk_list_.get(); }
  const QueryPartMap& query_parts() const { return query_parts_; }
  const QueryPartMap& order_parts() const { return order_parts_; }
  uint16_t default_size() const { return default_size_; }
  const std::u16string& default_sort() const { return default_sort_; }

  // Writes the fault of a call that reached the service (service_fault.cpp).
  void WriteFault(NSquemot::Buffer& output, bool sender, const char* reason, const char* detail, ProtocolFormat format,
                  HttpRequest* request, NSquemot::Buffer& input, uint16_t status);

 private:
  friend class SoapDefinitionReader;

  // Read before the service's lock is taken (whether it is sync).
  std::atomic<uint8_t> flags_{kServiceClearFlags};
  std::u16string name_;
  // Changed under the write hold and folder_lock_; read under a hold or
  // folder_lock_.
  mutable NSquemot::BasicLock folder_lock_;
  std::u16string folder_;
  std::u16string folder_path_;
  std::u16string label_;
  std::u16string notes_;
  std::u16string version_;
  int64_t author_ = 0;
  std::unordered_map<std::u16string, std::u16string> parameters_;
  std::vector<std::u16string_view> param_names_;  // views into params_text_
  std::vector<std::unique_ptr<ActionStep>> steps_;
  std::u16string input_template_;
  std::u16string fault_template_;
  std::u16string params_text_;  // ";" replaced by NUL
  std::u16string error_format_;
  ProtocolFormat accepted_formats_ = 0;
  uint32_t code_page_ = 0;
  std::unique_ptr<UniquePdkList> pdk_list_;
  QueryPartMap query_parts_;
  QueryPartMap order_parts_;
  uint16_t default_size_ = kServiceDefaultPageSize;
  std::u16string default_sort_;
  ServiceRegistry& registry_;
};

}  // namespace vantorel
