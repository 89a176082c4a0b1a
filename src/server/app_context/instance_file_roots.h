#pragma once
// The web site's virtual directories as the file actions weigh them: read
// under the table's read lock at each visit, so that a reload is seen by the
// next request.
#include <functional>

#include "actions/files/file_roots.h"

namespace vantorel {

class AppContext;

class InstanceFileRoots final : public FileRootDirectories {
 public:
  explicit InstanceFileRoots(const AppContext& context) : context_(context) {}
  // Visits nothing while the instance has no web site.
  void VisitFileRoots(const std::function<bool(const FileRootDirectory&)>& visit) const override;

 private:
  const AppContext& context_;
};

}  // namespace vantorel
