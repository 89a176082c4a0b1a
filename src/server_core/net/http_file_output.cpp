/*
 * Supplies one shared file output whose three operations answer false and leave the content they
 * are given untouched.
 */
#include "server_core/net/http_file_output.h"

namespace vantorel {
namespace {

class RefusingFileOutput final : public HttpFileOutput {
 public:
  bool BuildFileContent(std::string_view /*body*/, std::u16string_view /*default_name*/,
                        HttpFileContent& /*content*/) override {
    return false;
  }
  bool AttachFile(const HttpFileContent& /*content*/) override { return false; }
  bool SaveFileToPath(const HttpFileContent& /*content*/) override { return false; }
};

}  // namespace

HttpFileOutput& StandInHttpFileOutput() {
  // Built at the first call and handed out again by later ones; it holds no state.
  static RefusingFileOutput output;
  return output;
}

}  // namespace vantorel
