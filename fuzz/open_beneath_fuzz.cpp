// Containment over any relative path: a fixed root with files, links that
// stay inside and links that lead out, beside a sentinel file. Whatever the
// path, no open reaches the sentinel, and the component walk used where the
// kernel refuses openat2 answers as the kernel's resolution does.
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_expect.h"
#include "platform/open_beneath.h"

namespace {

class WalkOnlyCalls final : public NSquemot::BeneathCalls {
 public:
  int OpenAt2(int /*folder*/, const char* /*path*/, open_how* /*how*/) const override {
    errno = ENOSYS;
    return -1;
  }
};

void PutFuzzFile(const std::string& path, const char* content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Expect(fd >= 0, "the world cannot be made");
  Expect(::write(fd, content, std::char_traits<char>::length(content)) >= 0, "the world cannot be written");
  ::close(fd);
}

// The root descriptor of the world, made once for the process.
int FuzzRoot() {
  static const int root = [] {
    std::string top = "/tmp/vantorel-beneath-XXXXXX";
    Expect(::mkdtemp(top.data()) != nullptr, "no temporary folder");
    PutFuzzFile(top + "/outside.txt", "sentinel");
    const std::string base = top + "/root";
    Expect(::mkdir(base.c_str(), 0700) == 0 && ::mkdir((base + "/sub").c_str(), 0700) == 0 &&
               ::mkdir((base + "/sub/deeper").c_str(), 0700) == 0,
           "no folders");
    PutFuzzFile(base + "/a.txt", "a");
    PutFuzzFile(base + "/sub/b.txt", "b");
    PutFuzzFile(base + "/sub/deeper/c.txt", "c");
    const char* links[][2] = {{"../a.txt", "/sub/in"},
                              {"sub", "/d"},
                              {"../outside.txt", "/out"},
                              {"../../outside.txt", "/sub/o"},
                              {"..", "/sub/deeper/up"},
                              {"../..", "/sub/deeper/up2"},
                              {"loop", "/loop"},
                              {"/etc/passwd", "/abs"},
                              {"deeper/../../a.txt", "/sub/r"}};
    for (const auto& link : links) Expect(::symlink(link[0], (base + link[1]).c_str()) == 0, "no link");
    return NSquemot::OpenFolder(base);
  }();
  return root;
}

// What an open answers: the content read, or the failure.
std::string FuzzOpenAnswer(std::string_view path, const NSquemot::BeneathCalls& calls) {
  const int fd = NSquemot::OpenBeneath(FuzzRoot(), path, NSquemot::BeneathOpen::kRead, 0, calls);
  if (fd < 0) return "failed";
  char text[16] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return got < 0 ? "folder" : std::string(text, static_cast<std::size_t>(got));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  static const WalkOnlyCalls walk_only;
  const std::string kernel = FuzzOpenAnswer(path, NSquemot::SystemBeneathCalls());
  const std::string walked = FuzzOpenAnswer(path, walk_only);
  Expect(kernel != "sentinel" && walked != "sentinel", "an open reached the file outside the root");
  Expect(kernel == walked, "the walk and the kernel answer differently");
  if (NSquemot::CheckBeneathPath(path) != 0) Expect(kernel == "failed", "a refused path opened");
  return 0;
}
