/*
 * Compares the CRC-32 lookup table with four fixed entries and then, entry by entry, with the
 * table zlib returns, so a failure names the index that differs.
 */
#include "foundation/crypto/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace NSquemot {
namespace {

TEST(Crc32, TableIsTheStandardReflectedTable) {
  EXPECT_EQ(kCrc32Table[0], 0u);
  EXPECT_EQ(kCrc32Table[1], 0x77073096u);
  EXPECT_EQ(kCrc32Table[128], 0xEDB88320u);
  EXPECT_EQ(kCrc32Table[255], 0x2D02EF8Du);
  // zlib publishes the same table.
  const z_crc_t* zlib_table = get_crc_table();
  for (int i = 0; i < 256; ++i) EXPECT_EQ(kCrc32Table[i], zlib_table[i]) << "entry " << i;
}

}  // namespace
}  // namespace NSquemot
