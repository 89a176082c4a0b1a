#pragma once
// How request pairs enter the hashes of a page run (get, post, headers,
// cookies, inter): a name given once is a string, a name given k times an
// array of its k values in arrival order.
#include <functional>
#include <string_view>

#include "script/values/variant_value.h"
#include "web/request/form_body.h"
#include "web/request/form_fields.h"

namespace vantorel {

class HttpRequest;

// Adds a value under `name` by the repeated-name rule; `set` stores it into
// the value it is given.
void AddRepeatedName(VariantValue& hash, std::u16string_view name, const std::function<void(VariantValue&)>& set);
void AddRepeatedName(VariantValue& hash, std::u16string_view name, std::u16string_view value);

// Adds a raw header or cookie pair: its bytes read as UTF-8, then
// percent-decoded; a malformed escape empties that side.
void AddNameValue(std::string_view name, std::string_view value, VariantValue& hash);

// The target-hash side of the form scanner: URL-encoded pairs by the
// repeated-name rule, multipart entries set (a later part of the same name
// replaces the earlier one).
class FormHashSink : public FormBodySink {
 public:
  explicit FormHashSink(VariantValue& target) : target_(target) {}
  void AddPair(std::u16string_view name, std::u16string_view value) override;
  void AddPartEntry(std::u16string_view key, std::u16string_view value) override;

 private:
  VariantValue& target_;
};

// Reads the request's form body once into either target or both (each may
// be null); text-map keys get the suffix.
void ParseFormBody(const HttpRequest& request, VariantValue* target, FormTextMap* text_map,
                   std::u16string_view key_suffix);

}  // namespace vantorel
