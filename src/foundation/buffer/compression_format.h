#pragma once
// The stream formats of Buffer::Compress and Buffer::Decompress.

namespace NSquemot {

inline constexpr int kZlibFormat = 1;        // zlib wrapper
inline constexpr int kRawDeflateFormat = 2;  // bare deflate stream
inline constexpr int kGzipFormat = 4;        // gzip wrapper
inline constexpr int kZlibOrGzipFormat = 5;  // inflating: either wrapper, detected; deflating: gzip

}  // namespace NSquemot
