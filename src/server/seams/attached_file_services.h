#pragma once
// What the instance's registration of attached files needs of the document
// store, the web server and the file stores: the save transaction's link
// map, the request context behind a save request and the document cache of a
// link's type (the instance reads the link itself). The instance installs
// its own (InstanceAttachedFiles); an instance without one registers no
// file.
#include <QString>

#include "definitions/attached_file_registration.h"
#include "definitions/links/attached_file_links.h"

namespace vantorel {

class AttachedFileServices {
 public:
  AttachedFileServices() = default;
  AttachedFileServices(const AttachedFileServices&) = delete;
  AttachedFileServices& operator=(const AttachedFileServices&) = delete;

  // Null when the transaction keeps no link map.
  virtual AttachedFileLinkMap* LinkMapOf(SaveTransaction& transaction) = 0;
  // The context of the saving request; null when it runs without one.
  virtual NSquemot::RequestContext* RequestContextOf(const AttachedFileRequest& request) = 0;
  // The document cache of the type the link names; null when none.
  virtual FileReferenceChecker* DocumentCacheFor(const QString& link) = 0;

 protected:
  ~AttachedFileServices() = default;
};

}  // namespace vantorel
