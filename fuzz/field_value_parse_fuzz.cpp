// Field values parsing any text: Parse and ParseQString over every data
// type code, with fields nullable or not, required or not, with and without
// defaults. Nothing crashes; a refused text leaves the value as it was (but
// for a broken hexadecimal pair, which makes a binary value null); a parsed
// value printed, parsed again and printed again gives the same text.
//
// Input: byte 0 picks the type, byte 1 the field's flags and the parser,
// the rest is the text as UTF-16 units.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/field_value_types.h"
#include "documents/node_record.h"
#include "documents/typed_field_value.h"
#include "foundation/log/general_log.h"
#include "fuzz_expect.h"
#include "server_core/settings/server_settings.h"

namespace {

using vantorel::TypedFieldValue;
namespace data_type = vantorel::data_type;

class SilentLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

constexpr std::array<uint8_t, 16> kTypes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 252, 253, 254, 255};

// One document type whose root holds a field for every type and flag
// combination, made once.
class Model {
 public:
  Model()
      : settings_(vantorel::SettingsSource{&log_, "/nonexistent-vantorel-fuzz/", "absent", false}),
        context_(settings_, log_),
        type_(std::make_unique<vantorel::DocumentType>(context_, u"fuzz", 0, false, false)) {
    context_.set_role_count(1);
    type_->root_array = std::make_unique<vantorel::ArrayDefinition>(log_, 1, *type_, u"rt_fuzz", nullptr);
    root_ = type_->root_array.get();
    uint32_t id = 100;
    for (size_t t = 0; t < kTypes.size(); ++t) {
      for (uint8_t flags = 0; flags < 8; ++flags) {
        auto field = std::make_unique<vantorel::DataFieldDefinition>(
            log_, id, *root_, u"f" + std::u16string(1, u'a' + id % 26) + std::u16string(1, u'a' + id / 26 % 26));
        Shape(*field, kTypes[t], flags);
        fields_[t][flags] = field.get();
        root_->fields[id++] = std::move(field);
      }
    }
    record_ = std::make_unique<vantorel::ItemRecord>(nullptr, *root_, nullptr);
  }

  vantorel::DataFieldDefinition& Field(size_t type_index, uint8_t flags) { return *fields_[type_index][flags]; }
  vantorel::ItemRecord& record() { return *record_; }

 private:
  static void Shape(vantorel::DataFieldDefinition& field, uint8_t type, uint8_t flags) {
    field.data_type = type;
    field.length = vantorel::IsCharLike(type) ? 12 : (type == data_type::kNumb ? 12 : 4);
    field.scale = type == data_type::kNumb ? 3 : 0;
    if ((flags & 1) != 0) field.option_flags |= vantorel::option_flag::kNullable;
    if ((flags & 2) != 0) field.option_flags |= vantorel::option_flag::kRequired;
    if ((flags & 4) == 0) return;
    if (vantorel::IsCharLike(type) || type == data_type::kText) {
      field.value_spec = vantorel::ParsedValue::FromText(u"výchozí");
    } else if (type == data_type::kNumb) {
      field.value_spec = vantorel::ParsedValue::FromDouble(1.5);
    } else if (type == data_type::kBool) {
      field.value_spec = vantorel::ParsedValue::FromBool(true);
    } else if (type == data_type::kDate || type == data_type::kTime || type == data_type::kDateTime) {
      field.value_spec = vantorel::ParsedValue::FromTimestamp(vantorel::ValueTimestamp{2020, 1, 2, 3, 4, 5, 0});
    } else if (vantorel::IsWholeNumber(type, 0)) {
      field.value_spec = vantorel::ParsedValue::FromInteger(7);
    }
  }

  SilentLog log_;
  vantorel::ServerSettings settings_;
  vantorel::DefinitionContext context_;
  std::unique_ptr<vantorel::DocumentType> type_;
  vantorel::ArrayDefinition* root_;
  std::array<std::array<vantorel::DataFieldDefinition*, 8>, kTypes.size()> fields_{};
  std::unique_ptr<vantorel::ItemRecord> record_;
};

// What a value holds, byte for byte.
struct State {
  int32_t length;
  bool changed;
  std::array<unsigned char, 16> inline_data;
  std::vector<unsigned char> buffer;

  bool operator==(const State&) const = default;
};

State Capture(const TypedFieldValue& value) {
  State state{value.Length(), value.IsChanged(), {}, {}};
  if (!vantorel::HasBuffer(value.field().DataType())) {
    std::memcpy(state.inline_data.data(), value.DataArea(), state.inline_data.size());
  } else if (value.TextPointer() != nullptr) {
    const auto* bytes = static_cast<const unsigned char*>(value.TextPointer());
    state.buffer.assign(bytes, bytes + value.Capacity());
  }
  return state;
}

std::string Printed(const TypedFieldValue& value) {
  QString text = QStringLiteral("<untouched>");
  value.ToText(text);
  return text.isNull() ? std::string("<null>") : text.toStdString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Model* model = new Model();  // lives as long as the process
  if (size < 2) return 0;
  const size_t type_index = data[0] % kTypes.size();
  const uint8_t flags = data[1] & 7;
  const bool use_qstring = (data[1] & 8) != 0;
  const size_t count = (size - 2) / 2;
  std::u16string text(count, u'\0');
  std::memcpy(text.data(), data + 2, count * 2);

  vantorel::DataFieldDefinition& field = model->Field(type_index, flags);
  TypedFieldValue value(field, model->record());
  // A value that already holds something, which a refused text must keep.
  (void)value.Parse(u"1");
  value.ClearChangedFlag();
  const State before = Capture(value);
  const bool parsed = use_qstring ? value.ParseQString(QString::fromStdU16String(text), false) : value.Parse(text);
  if (!parsed) {
    const bool broken_hex = vantorel::IsBinaryType(field.DataType()) && value.IsNull();
    Expect(broken_hex || Capture(value) == before, "a refused text changed the value");
    return 0;
  }
  if (value.IsNull()) return 0;
  const std::string printed = Printed(value);
  QString again;
  value.ToText(again);
  TypedFieldValue reparsed(field, model->record());
  Expect(reparsed.Parse(
             std::u16string_view(reinterpret_cast<const char16_t*>(again.utf16()), static_cast<size_t>(again.size()))),
         "a printed value does not parse");
  Expect(Printed(reparsed) == printed, "a printed value prints differently once parsed again");
  return 0;
}
