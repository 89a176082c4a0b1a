/*
 * Receives an upload's bytes into a heap buffer or, above the memory limit, through one fixed
 * chunk into an unnamed temporary that is mapped once complete. On the file path each piece is
 * written and then scanned for delimiters, in body order, because the noted offsets are counted
 * from the bytes seen so far. The body's bytes are there to read only after Receive has returned
 * kReceived. Dropping the body unmaps it and gives back its slot, which UploadSlots counts without
 * a lock.
 */
#include "web/upload/upload_body.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "filestores/received_upload.h"
#include "foundation/net/abstract_socket.h"
#include "platform/open_beneath.h"
#include "platform/write_all.h"

namespace vantorel {
namespace {

// The chunk a large body is received in on its way to the temporary.
constexpr std::size_t kUploadReceiveStep = std::size_t{256} << 10;

bool WriteUploadChunk(int fd, const char* data, std::size_t size) {
  return NSquemot::WriteAll({data, size},
                            [fd](const char* bytes, std::size_t count) { return ::write(fd, bytes, count); }) == 0;
}

}  // namespace

bool UploadSlots::Take() {
  uint32_t running = running_.load(std::memory_order_acquire);
  // A failed exchange reloads running, so the limit is tested again with the fresh count. A limit
  // set below the current count refuses new uploads and leaves the running ones alone.
  do {
    if (running >= limit_.load(std::memory_order_relaxed)) return false;
  } while (!running_.compare_exchange_weak(running, running + 1, std::memory_order_acq_rel));
  return true;
}

UploadBody::~UploadBody() {
  if (mapped_ > 0) (void)::munmap(data_, mapped_);
  if (slot_ != nullptr) slot_->Give();
}

bool UploadBody::MakeTemporary(const std::string& store_root) {
  const NSquemot::OwnedDescriptor root(NSquemot::OpenFolder(store_root));
  if (!root.valid()) return false;
  const int made = NSquemot::MakeFolderBeneath(root.get(), kUploadFolder, 0700);
  if (made != 0 && made != EEXIST) return false;
  const NSquemot::OwnedDescriptor folder(
      NSquemot::OpenBeneath(root.get(), kUploadFolder, NSquemot::BeneathOpen::kFolder));
  if (!folder.valid()) return false;
  file_.Reset(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  return file_.valid();
}

void UploadBody::NoteDelimiters(std::string_view chunk) {
  if (!delimiters_known_) return;
  const std::string_view delimiter = delimiter_;
  // A delimiter that begins in the bytes before this chunk and ends in it.
  if (!seam_.empty()) {
    // The seam is shorter than a delimiter, so a match that begins in it must end in the chunk and
    // is not found again by the search below. With the delimiter CR LF "--X", the chunks "ab" CR
    // LF and "--Xc" give a match at 2 in the seam; noted_ and carried are both 4, so offset 2 is
    // noted.
    const std::size_t carried = seam_.size();
    seam_.append(chunk.substr(0, delimiter.size() - 1));
    for (std::size_t at = seam_.find(delimiter); at != std::string::npos && at < carried;
         at = seam_.find(delimiter, at + 1)) {
      delimiters_.push_back(noted_ - carried + at);
    }
    seam_.resize(carried);
  }
  for (std::size_t at = chunk.find(delimiter); at != std::string_view::npos; at = chunk.find(delimiter, at + 1)) {
    delimiters_.push_back(noted_ + at);
  }
  if (delimiters_.size() > kUploadNotedDelimiterLimit) {
    delimiters_known_ = false;
    delimiters_ = {};
    return;
  }
  // Keep the last bytes, fewer than one delimiter: the start of one that
  // the next chunk ends.
  const std::size_t keep = delimiter.size() - 1;
  if (chunk.size() >= keep) {
    seam_.assign(chunk.substr(chunk.size() - keep));
  } else {
    // A chunk too short to fill the seam joins the old one, whose oldest bytes go, so a delimiter
    // spread over three or more chunks is still seen.
    seam_.append(chunk);
    seam_.erase(0, seam_.size() - std::min(seam_.size(), keep));
  }
  noted_ += chunk.size();
}

UploadReceipt UploadBody::Receive(std::string_view arrived, std::size_t length, NSquemot::AbstractSocket* socket,
                                  uint16_t polls, const std::string& store_root, std::string_view boundary) {
  const bool to_file = length > kUploadMemoryLimit;
  std::unique_ptr<char[]> chunk;
  char* target = nullptr;
  std::size_t room = 0;
  if (to_file) {
    if (!MakeTemporary(store_root)) return UploadReceipt::kNoStorage;
    chunk = std::make_unique_for_overwrite<char[]>(kUploadReceiveStep);
    room = kUploadReceiveStep;
    if (!boundary.empty()) {
      delimiter_ = "\r\n--" + std::string(boundary);
      delimiters_known_ = true;
    }
  } else {
    // The extra byte takes the closing zero written below and is not counted in size_; it also
    // gives an empty body a real buffer.
    memory_ = std::make_unique_for_overwrite<char[]>(length + 1);
    target = memory_.get();
    room = length;
  }
  std::size_t have = std::min(arrived.size(), length);
  if (to_file) {
    if (!WriteUploadChunk(file_.get(), arrived.data(), have)) return UploadReceipt::kNoStorage;
    NoteDelimiters(arrived.substr(0, have));
  } else if (have > 0) {
    // Nothing may have arrived with the head: no pointer to copy from then.
    std::memcpy(target, arrived.data(), have);
  }
  int empty_reads = 0;
  while (have < length) {
    if (socket == nullptr) return UploadReceipt::kBroken;
    char* into = to_file ? chunk.get() : target + have;
    const std::size_t wanted = std::min<std::size_t>({length - have, to_file ? room : length - have, INT_MAX});
    const int got = socket->Read(into, static_cast<int>(wanted), polls, 0);
    if (got == -2) {
      if (++empty_reads >= 2) return UploadReceipt::kBroken;
      continue;
    }
    if (got <= 0) return UploadReceipt::kBroken;
    empty_reads = 0;
    if (to_file) {
      if (!WriteUploadChunk(file_.get(), into, static_cast<std::size_t>(got))) return UploadReceipt::kNoStorage;
      NoteDelimiters({into, static_cast<std::size_t>(got)});
    }
    have += static_cast<std::size_t>(got);
  }
  if (!to_file) {
    memory_[length] = 0;
    data_ = memory_.get();
    size_ = length;
    return UploadReceipt::kReceived;
  }
  // Reached only with a length above the memory limit, so the mapping is never empty, and only
  // after all the bytes are written, so it does not reach beyond the file's end.
  void* mapping = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file_.get(), 0);
  if (mapping == MAP_FAILED) return UploadReceipt::kNoStorage;
  data_ = static_cast<char*>(mapping);
  size_ = length;
  mapped_ = length;
  return UploadReceipt::kReceived;
}

}  // namespace vantorel
