#pragma once
// What the actions reach of the instance's stylesheets and query statistics,
// which live above them (the stylesheet cache in the services, the role
// stylesheets and the statistics on the application context): one cached
// stylesheet run over a Buffer with string parameters, the role stylesheets
// of the pseudo documents, and one query run's durations. The application
// context implements it and hands itself to the handlers that need it when
// it registers them (AppContext::RegisterActionHandlers), as with every
// other room's host interface.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace NSquemot {
class Buffer;
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

// Opaque to the actions: the role stylesheet entry a hold keeps.
class TransformCacheEntry;
class TransformServices;

// One parameter of a stylesheet run, UTF-8; the value always arrives as a
// string, never as an expression.
struct StylesheetParameter {
  std::string_view name;
  std::string_view value;
};

// Where a stylesheet run stopped.
enum class StylesheetFailure : uint8_t {
  kNone,
  kTemplate,             // the stylesheet could not be loaded
  kProcessor,            // no processor could be made from it
  kUndeclaredParameter,  // a parameter the stylesheet does not declare
  kParameter,            // a declared parameter that was refused
  kTransform,            // the transformation itself
};

// One run of a cached stylesheet: what the caller asks, then what the run
// answers.
struct StylesheetRun {
  std::u16string_view path;  // full path of the stylesheet file
  std::span<const StylesheetParameter> parameters;
  // On: the run ends at the first undeclared or refused parameter. Off:
  // such a parameter is skipped and counted.
  bool stop_on_parameter_error = false;

  StylesheetFailure failure = StylesheetFailure::kNone;
  // The parameter that ended the run (kUndeclaredParameter, kParameter).
  std::size_t failed_parameter = 0;
  // Parameters skipped because the stylesheet does not declare them or
  // refused them.
  std::size_t skipped_parameters = 0;
  // The stylesheet's path below the web root, UTF-8; empty when no
  // stylesheet was loaded.
  std::string template_name;
  // The processor's English text of the last failure, or empty.
  std::string_view message;
};

// Which of a role folder's two pseudo-document stylesheets.
enum class RoleTemplatePair : uint8_t { kLoad = 0, kSave = 1 };

enum class RoleTemplateState : uint8_t {
  kReady,      // held and compiled
  kNotLoaded,  // the stylesheet could not be loaded; nothing is held
};

// A read hold on the role stylesheets for as long as the hold lives; while
// it is held no stylesheet of any role is unloaded.
class RoleTemplateHold {
 public:
  RoleTemplateHold() = default;
  RoleTemplateHold(const RoleTemplateHold&) = delete;
  RoleTemplateHold& operator=(const RoleTemplateHold&) = delete;
  ~RoleTemplateHold() { Release(); }

  void Release();
  bool held() const { return services_ != nullptr; }
  TransformCacheEntry* entry() const { return entry_; }
  RoleTemplatePair pair() const { return pair_; }

 private:
  friend class TransformServices;
  TransformServices* services_ = nullptr;
  TransformCacheEntry* entry_ = nullptr;
  RoleTemplatePair pair_ = RoleTemplatePair::kLoad;
};

// One query run for the duration statistics.
struct QueryRunFigures {
  int64_t user = -1;         // the select's user value, -1 for none
  int64_t setting = -1;      // the select's setting value, -1 for none
  std::u16string_view type;  // the select's type text, empty for none
  uint64_t query_us = 0;
  uint64_t fetch_us = 0;
};

class TransformServices {
 public:
  TransformServices() = default;
  TransformServices(const TransformServices&) = delete;
  TransformServices& operator=(const TransformServices&) = delete;

  // The full path of the stylesheet `name` (relative to the web root) for
  // `caller`: a "/roles/<role>/..." name gets the role folder the caller's
  // role choice picks; false when the path would leave the web root or
  // there is no web root.
  [[nodiscard]] virtual bool ResolveStylesheetPath(const NSquemot::RequestContext& caller, std::u16string_view name,
                                                   std::u16string& path) = 0;
  // Runs the cached stylesheet `run.path` over `input`, appending its
  // output (UTF-8, without a declaration) to `output`; loading failures go
  // to `log` when given. False when the run failed (see run.failure) or a
  // parameter was skipped.
  [[nodiscard]] virtual bool RunStylesheet(StylesheetRun& run, NSquemot::Buffer& input, NSquemot::Buffer& output,
                                           NSquemot::GeneralLog* log) = 0;

  // Holds the stylesheet pair `pair` of the pseudo document `name` for
  // `role`, loading it from the role folder when the entry lacks it. A
  // name holding "/", "\\" or ".." loads nothing. A pair that cannot be
  // loaded is dropped again (with the entry when its other pair is missing
  // too) and nothing stays held.
  [[nodiscard]] virtual RoleTemplateState GetRoleTemplate(std::u16string_view name, uint16_t role,
                                                          RoleTemplatePair pair, RoleTemplateHold& hold) = 0;
  // Transforms `input` with the held stylesheet, appending to `output`;
  // false with the engine's error text in `error` (empty when it gave
  // none).
  [[nodiscard]] virtual bool TransformWithRoleTemplate(const RoleTemplateHold& hold, NSquemot::Buffer& input,
                                                       NSquemot::Buffer& output, std::string& error) = 0;
  // Drops the entry of (`name`, `role`); true when the name left the map
  // with it. Takes the write lock itself, so no hold may be held.
  virtual bool UnloadRoleTemplate(std::u16string_view name, uint16_t role) = 0;

  // Adds one query run to the duration statistics when the setting
  // query_duration is on and both durations are above zero.
  virtual void RecordQueryStatistics(const QueryRunFigures& figures) = 0;

 protected:
  ~TransformServices() = default;
  // Gives back the read hold `GetRoleTemplate` took.
  virtual void ReleaseRoleTemplates() = 0;
  // What the implementation fills a hold with.
  static void Fill(RoleTemplateHold& hold, TransformServices& services, TransformCacheEntry* entry,
                   RoleTemplatePair pair) {
    hold.services_ = &services;
    hold.entry_ = entry;
    hold.pair_ = pair;
  }

  friend class RoleTemplateHold;
};

inline void RoleTemplateHold::Release() {
  if (services_ == nullptr) return;
  TransformServices* services = services_;
  services_ = nullptr;
  entry_ = nullptr;
  services->ReleaseRoleTemplates();
}

}  // namespace vantorel
