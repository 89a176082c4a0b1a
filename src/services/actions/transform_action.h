#pragma once
// transform: a pipeline of steps over one piece of data. A perform-transform
// step runs a cached stylesheet over the current data, a perform-request
// step runs the current data as a nested actions request; each step's output
// is the next step's input and the last one's is the reply.
#include <QDomElement>
#include <cstdint>
#include <string>
#include <string_view>

#include "actions/action_registry.h"

namespace vantorel {

class TransformServices;
class UserEntry;

// What the transform reaches of its instance, asked anew for every action.
class TransformHost {
 public:
  TransformHost() = default;
  TransformHost(const TransformHost&) = delete;
  TransformHost& operator=(const TransformHost&) = delete;

  virtual TransformServices& TransformStylesheets() = 0;
  // The setting transform_in_virt_dirs.
  virtual bool TransformInVirtualDirectories() const = 0;
  // The file `url` (without its leading "/") names through the web site's
  // virtual directories for `caller`; false when none applies or the
  // instance has no web site.
  [[nodiscard]] virtual bool MapTransformUrl(std::u16string_view url, const UserEntry* caller,
                                             std::u16string& path) = 0;

 protected:
  ~TransformHost() = default;
};

// Runs the pipeline of `transform` for the request of `frame` and writes its
// one transform element into the frame's reply. `role` is the request role;
// nested requests run one level deeper than the frame. False when any step
// failed, whether it ended the action or not.
[[nodiscard]] bool RunTransform(TransformHost& host, const QDomElement& transform, RequestFrame& frame, uint16_t role);

class TransformAction final : public ActionHandler {
 public:
  // `host` outlives the registry.
  explicit TransformAction(TransformHost& host) : host_(host) {}
  void Run(ActionCall& call) override;

 private:
  TransformHost& host_;
};

class ServiceActionsHost;

// Registers transform and, with `services`, action, service, unload-xslt,
// unload-soap, unload-pseudo, soap-services and parse-api-request (see
// service_actions.h); false when a name had a handler already. Both hosts
// outlive the registry.
[[nodiscard]] bool RegisterServicesActions(ActionRegistry& registry, TransformHost& host,
                                           ServiceActionsHost* services = nullptr);

}  // namespace vantorel
