// A stored file past 4 GiB on the live server: its 64-bit size and CRC,
// and the memory the run needs for it. The run reads the 4 GiB (the CRC the
// test expects is computed without reading them), so it runs with the slow
// tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "crc64_zero_run.h"
#include "foundation/crypto/crc64.h"
#include "optimize_files_fixture.h"

namespace vantorel {
namespace {

const std::string kA = "000000000/000000000/000000001";
const std::string kB = "000000000/000000000/000000002";

class OptimizeLargeFileLive : public test_support::OptimizeFilesLiveBase {};

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM").
int64_t StatusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// A sparse stored file past 4 GiB whose record says 1 KiB: re-recorded with
// its true 64-bit size and CRC, read through the block buffers only.
TEST_F(OptimizeLargeFileLive, AFileLargerThanFourGibibytesIsReRecordedWithinTheBlockBuffers) {
  constexpr int64_t kLarge = (int64_t{4} << 30) + 4096;
  const std::string small(1024, 'x');
  StoreAll({{kA, small}, {kB, "", small}});
  const std::string large_path = Root(0) + kB;
  {
    const int fd = ::open(large_path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kLarge), 0);
    ::close(fd);
  }
  const auto large_crc =
      static_cast<int64_t>(~test_support::Crc64AfterZeros(NSquemot::kCrc64Start, static_cast<uint64_t>(kLarge)));
  // The peak is measured from here.
  std::ofstream("/proc/self/clear_refs") << "5";
  const int64_t resident = StatusKilobytes("VmRSS");
  EXPECT_TRUE(MakeJob({})->Execute()) << job_host_.instance_log.Text();
  const int64_t peak = StatusKilobytes("VmHWM");
  std::filesystem::remove(large_path);
  EXPECT_EQ(Records()[1], kB + " " + std::to_string(kLarge) + " " + std::to_string(large_crc) + " false false false");
  ASSERT_GT(resident, 0);
  EXPECT_LT(peak - resident, 64 * 1024) << "peak " << peak << " KiB over " << resident << " KiB";
}

}  // namespace
}  // namespace vantorel
