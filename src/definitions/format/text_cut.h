#pragma once
// A NUL put into a definition text for as long as a part of it is read.
// Searches in a tag or an element's contents must not run past its end, so
// the byte after it is replaced by a NUL; the cut puts the byte back when it
// is restored or destroyed, so every path out of a reader leaves the text as
// it found it.
namespace vantorel {

class TextCut {
 public:
  TextCut() = default;
  explicit TextCut(char* at) { Cut(at); }
  ~TextCut() { Restore(); }
  TextCut(const TextCut&) = delete;
  TextCut& operator=(const TextCut&) = delete;

  // Replaces the byte at `at` by a NUL; an earlier cut of this object is
  // restored first.
  void Cut(char* at) {
    Restore();
    at_ = at;
    saved_ = *at;
    *at = '\0';
  }

  void Restore() {
    if (at_ == nullptr) return;
    *at_ = saved_;
    at_ = nullptr;
  }

  bool active() const { return at_ != nullptr; }

 private:
  char* at_ = nullptr;
  char saved_ = '\0';
};

}  // namespace vantorel
