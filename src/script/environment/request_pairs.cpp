/*
 * Turns the name and value pairs of a request into members of a VariantValue hash. Except for part
 * entries, which are set directly, pairs reach the hash through AddRepeatedName, which decides
 * between a plain string and an array. ParseFormBody puts up to two sinks behind one fan-out sink,
 * so that a single scan of the body serves both targets.
 */
#include "script/environment/request_pairs.h"

#include <optional>
#include <string>

#include "foundation/encoding/percent_encoding.h"
#include "foundation/text/utf.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// Hands every entry to both sinks.
class BothFormSinks : public FormBodySink {
 public:
  BothFormSinks(FormBodySink* first, FormBodySink* second) : first_(first), second_(second) {}
  void AddPair(std::u16string_view name, std::u16string_view value) override {
    if (first_ != nullptr) first_->AddPair(name, value);
    if (second_ != nullptr) second_->AddPair(name, value);
  }
  void AddPartEntry(std::u16string_view key, std::u16string_view value) override {
    if (first_ != nullptr) first_->AddPartEntry(key, value);
    if (second_ != nullptr) second_->AddPartEntry(key, value);
  }

 private:
  FormBodySink* first_;
  FormBodySink* second_;
};

}  // namespace

void AddRepeatedName(VariantValue& hash, std::u16string_view name, const std::function<void(VariantValue&)>& set) {
  VariantValue& target = hash.Target();
  VariantValue* existing = target.members().Find(std::u16string(name));
  if (existing == nullptr) {
    set(target.Member(name));
    return;
  }
  if (existing->IsArray()) {
    set(existing->Element(existing->Count()));
    return;
  }
  // The second value turns the string into an array. The first is copied out before any element is
  // written: with x present, adding y leaves x at 0 and y at 1, and a third value goes to index 2
  // through the branch above.
  const std::u16string first = existing->AsString();
  existing->Element(0).SetString(first);
  set(existing->Element(1));
  existing->ResetScalar();
}

void AddRepeatedName(VariantValue& hash, std::u16string_view name, std::u16string_view value) {
  AddRepeatedName(hash, name, [value](VariantValue& slot) { slot.SetString(value); });
}

void AddNameValue(std::string_view name, std::string_view value, VariantValue& hash) {
  std::u16string wide_name = NSquemot::ToUtf16(name);
  std::u16string wide_value = NSquemot::ToUtf16(value);
  // The name is decoded before the lookup, so that two spellings such as a%62 and ab meet under
  // one key.
  NSquemot::UrlDecodeWString(wide_name);
  NSquemot::UrlDecodeWString(wide_value);
  AddRepeatedName(hash, wide_name, wide_value);
}

void FormHashSink::AddPair(std::u16string_view name, std::u16string_view value) {
  AddRepeatedName(target_, name, value);
}

void FormHashSink::AddPartEntry(std::u16string_view key, std::u16string_view value) {
  target_.Member(key).SetString(value);
}

void ParseFormBody(const HttpRequest& request, VariantValue* target, FormTextMap* text_map,
                   std::u16string_view key_suffix) {
  if (target == nullptr && text_map == nullptr) return;
  // Only the sinks whose target was given are built. The fan-out sink keeps plain pointers to
  // them, so they must outlive the scan.
  std::optional<FormHashSink> hash_sink;
  std::optional<FormTextSink> text_sink;
  if (target != nullptr) hash_sink.emplace(*target);
  if (text_map != nullptr) text_sink.emplace(*text_map, key_suffix);
  BothFormSinks both(hash_sink ? &*hash_sink : nullptr, text_sink ? &*text_sink : nullptr);
  ScanRequestFormBody(request, both);
}

}  // namespace vantorel
