#pragma once
// A byte block for keys, passwords and IVs: allocated once at its final
// size, zero-filled, and wiped with OPENSSL_cleanse when it is replaced or
// goes out of scope, so no copy of a key outlives the action.
#include <openssl/crypto.h>

#include <cstddef>
#include <memory>

namespace vantorel {

class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(); }

  // Wipes what the block held and makes `size` zero bytes.
  void Reset(std::size_t size) {
    Wipe();
    bytes_ = std::make_unique<unsigned char[]>(size == 0 ? 1 : size);
    capacity_ = size;
    size_ = size;
  }
  // Shortens the block to `size` bytes (no more than it has), wiping the rest.
  void Truncate(std::size_t size) {
    if (size >= size_) return;
    OPENSSL_cleanse(bytes_.get() + size, size_ - size);
    size_ = size;
  }
  // Takes the other block's bytes; the other is left empty.
  void Take(SecretBytes& other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    capacity_ = other.capacity_;
    size_ = other.size_;
    other.capacity_ = 0;
    other.size_ = 0;
  }

  unsigned char* data() { return bytes_.get(); }
  const unsigned char* data() const { return bytes_.get(); }
  char* chars() { return reinterpret_cast<char*>(bytes_.get()); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void Wipe() {
    if (bytes_) OPENSSL_cleanse(bytes_.get(), capacity_);
    bytes_.reset();
    capacity_ = 0;
    size_ = 0;
  }

  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vantorel
