#pragma once
// The body of one upload as it was received: up to kUploadMemoryLimit in
// memory, a larger one in an unnamed temporary file (O_TMPFILE, 0600)
// beneath a folder of the default store's root, read back through a
// read-only mapping. Memory stays bounded whatever the body's size, and a
// killed process leaves no trace of the temporary. The body also holds one
// of the site's upload slots until it is dropped.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned_descriptor.h"

namespace NSquemot {
class AbstractSocket;
}

namespace vantorel {

inline constexpr std::size_t kUploadMemoryLimit = std::size_t{1} << 20;
// The most delimiter occurrences a body's receipt notes (a form of that many
// parts, or a file full of the delimiter's text, is searched instead), so
// that the list stays small whatever the body holds.
inline constexpr std::size_t kUploadNotedDelimiterLimit = 65536;

// What ReceiveUploadBody answers.
enum class UploadReceipt : uint8_t {
  kReceived,
  kBroken,     // the client failed or stopped sending
  kNoStorage,  // the temporary could not be made
};

// Counts the uploads that run at once; a slot is taken for one upload.
class UploadSlots {
 public:
  explicit UploadSlots(uint32_t limit) : limit_(limit) {}
  // Whether a slot was free; a taken slot is given back by its UploadBody.
  [[nodiscard]] bool Take();
  void Give() { running_.fetch_sub(1, std::memory_order_acq_rel); }
  void set_limit(uint32_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  uint32_t running() const { return running_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> limit_;
  std::atomic<uint32_t> running_{0};
};

class UploadBody {
 public:
  explicit UploadBody(UploadSlots* slot) : slot_(slot) {}
  ~UploadBody();
  UploadBody(const UploadBody&) = delete;
  UploadBody& operator=(const UploadBody&) = delete;

  std::string_view bytes() const { return {data_, size_}; }
  bool in_file() const { return file_.valid(); }
  // The temporary holding the bytes from its start, or -1 (in memory).
  int file() const { return file_.get(); }
  // Where the delimiter (CR LF "--" and the boundary) begins in a body
  // received into its temporary, every occurrence in order, noted while the
  // bytes passed on their way there: the form is then taken apart without
  // searching the mapping. Null when they were not noted (a body in memory,
  // no boundary, or more occurrences than kUploadNotedDelimiterLimit).
  const std::vector<std::size_t>* delimiters() const { return delimiters_known_ ? &delimiters_ : nullptr; }

  // Receives `length` bytes: the `arrived` ones first, the rest from
  // `socket`, each read waiting `polls` polls; two reads in a row that bring
  // nothing, or a failed read, break it. A body over kUploadMemoryLimit goes
  // into a temporary in the upload folder of `store_root` (UTF-8), its
  // delimiters of `boundary` noted on the way.
  [[nodiscard]] UploadReceipt Receive(std::string_view arrived, std::size_t length, NSquemot::AbstractSocket* socket,
                                      uint16_t polls, const std::string& store_root, std::string_view boundary = {});

 private:
  [[nodiscard]] bool MakeTemporary(const std::string& store_root);
  // Notes the delimiters that end in `chunk`, the next bytes of the body.
  void NoteDelimiters(std::string_view chunk);

  UploadSlots* slot_;
  std::unique_ptr<char[]> memory_;
  NSquemot::OwnedDescriptor file_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // the length of the read-only mapping at data_
  std::string delimiter_;   // empty: none noted
  std::vector<std::size_t> delimiters_;
  bool delimiters_known_ = false;
  std::string seam_;       // the last bytes noted, less than one delimiter
  std::size_t noted_ = 0;  // the bytes noted so far
};

}  // namespace vantorel
