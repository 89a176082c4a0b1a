#pragma once
// A field of a node: what its value is, where it appears in a document's
// XML, which roles see and change it, and how it is keyed, numbered,
// defaulted and erased. The rest of the server asks fields only through the
// queries below; a data field answers from its own members, an attached field
// mostly from the field it shows.
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "definitions/field_ids.h"
#include "definitions/fields/key_sequence.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/rights/role_settings.h"
#include "definitions/values/data_type.h"
#include "definitions/values/parsed_value.h"
#include "foundation/log/general_log.h"

class QDomDocument;
class QDomElement;

namespace vantorel {

class DocumentType;
class ExistingSchema;
class NodeDefinition;

class FieldDefinition {
 public:
  FieldDefinition(const FieldDefinition&) = delete;
  FieldDefinition& operator=(const FieldDefinition&) = delete;
  virtual ~FieldDefinition();

  // The validation of the field (src/definitions/validation/); false when it
  // failed, which was logged. Link enters the field into its node's name
  // maps and finds its join target; Finish parses the default, settles the
  // erase mode, builds the element path and the rights.
  [[nodiscard]] virtual bool Link(NSquemot::GeneralLog& log) = 0;
  [[nodiscard]] virtual bool Finish(NSquemot::GeneralLog& log);

  virtual uint8_t DataType() const = 0;
  virtual std::u16string_view Name() const = 0;
  // The name of the join target, empty when there is none.
  virtual std::u16string_view JoinTargetName() const = 0;
  virtual uint32_t Length() const = 0;
  virtual uint16_t Scale() const = 0;
  virtual bool HasDefault() const { return HasValueSpec(); }
  // Whether the field has a column of its own.
  virtual bool IsStored() const = 0;
  virtual bool IsDocumentForeignKey() const = 0;
  virtual bool IsRowForeignKey() const = 0;
  virtual bool IsPrimaryKey() const = 0;
  virtual bool IsForeignKey() const = 0;
  virtual bool IsOwnerKey() const = 0;
  virtual bool IsTopKey() const = 0;
  virtual bool IsRowOwnerKey() const = 0;
  virtual bool IsKeyOrJoin() const = 0;
  virtual bool IsIdentity() const = 0;
  virtual bool IsConditionalIdentity() const = 0;
  virtual bool IsJoinField() const = 0;
  virtual bool IsJoinSizeField() const = 0;
  virtual bool IsLabelField() const = 0;
  virtual bool IsRequired() const = 0;
  virtual bool IsNullable() const = 0;
  virtual bool IsUnique() const = 0;
  virtual bool IsAuthorField() const = 0;
  virtual bool IsReaderAuthField() const = 0;
  virtual bool IsLastAuthorField() const = 0;
  virtual bool IsBuiltinChecked() const = 0;
  virtual bool IsIndexed() const = 0;
  virtual bool IsIndexRequested() const = 0;
  virtual bool IsTimestampField() const = 0;
  virtual bool IsDivisionField() const = 0;
  virtual bool IsDeletedFlag() const = 0;
  virtual bool IsArchivedFlag() const = 0;
  virtual bool IsDeletedAt() const = 0;
  virtual bool IsArchivedAt() const = 0;
  virtual bool IsMetaField() const { return false; }
  // The save stamps: the date or time of day a record was created or last
  // changed.
  virtual bool IsCreationDateField() const { return false; }
  virtual bool IsCreationTimeField() const { return false; }
  virtual bool IsChangeDateField() const { return false; }
  virtual bool IsChangeTimeField() const { return false; }
  // 0 none, 1 pure, 2 hash, 3 inherit (see erase_mode).
  virtual uint8_t EraseMode() const = 0;
  virtual bool IsInitialJoin() const { return false; }
  virtual bool IsServerFilled() const = 0;
  // The last name of the element path, or null when there is none.
  virtual const QString* ElementName() const;
  virtual uint32_t Id() const { return id; }
  // The field that holds the column: a data field itself, an attached
  // field's target.
  virtual FieldDefinition* DataField() = 0;

  // Queues the numbering procedures of the field against the snapshots;
  // `changed` is set when anything was queued. Only a data field numbers
  // anything; the answer is true.
  [[nodiscard]] virtual bool GenerateNumbering(NSquemot::GeneralLog& log, ExistingSchema& main_snapshot,
                                               ExistingSchema& archive_snapshot, bool& changed, bool forced_rebuild);

  // The number allocator's operations (see KeySequence): a field without
  // one answers 0 and true; an attached field asks the field it shows.
  virtual int64_t TakeNumber();
  virtual int64_t LastNumber();
  // `old_value` is not used; the answer matters only for a unique field.
  virtual bool RegisterNumber(int64_t old_value, int64_t value);

  // Adds the field's empty place to a skeleton below `element`: the wrapping
  // elements of its element path, then an empty element, or for a key or
  // join field an empty attribute (nothing when its path is empty).
  void AppendTemplateXml(QDomDocument& document, const QDomElement& element) const;

  uint32_t GetNumber() const { return id; }
  bool HasValueSpec() const { return !std::holds_alternative<std::monostate>(value_spec); }
  // Whether the field numbers itself: its values come from its own number
  // allocator (a key or an identity).
  bool NumbersItself() const { return std::holds_alternative<KeySequence>(value_spec); }
  // Whether the field's value names places of stored files.
  bool HasLocationNames() const { return (field_flags & field_flag::kHasLocationNames) != 0; }
  // The erase mode of the field's own flags.
  uint8_t OwnEraseMode() const {
    return static_cast<uint8_t>((field_flags & field_flag::kEraseModeMask) >> field_flag::kEraseModeShift);
  }

  // Builds the rights bitmap from the settings; nothing without settings.
  void BuildRights();
  bool RoleBit(uint32_t role_index, uint8_t kind) const { return rights.Bit(role_index, kind); }

  std::size_t PathDepth() const { return element_path.size(); }
  NodeDefinition& node() const { return node_; }
  DocumentType& document_type() const;

  uint8_t field_flags = 0;
  std::unique_ptr<FieldRoleSettings> settings;
  uint32_t id;
  std::vector<QString> element_path;
  FieldDefinition* join_target = nullptr;
  // The default value, or the number allocator of a key or identity field.
  std::variant<std::monostate, ParsedValue, KeySequence> value_spec;
  FieldRights rights;
  // Kept only when the erase mode is not none.
  std::optional<ParsedValue> erase_value;
  std::vector<FieldDefinition*> dependents;  // attached fields showing this one
  // How the document store starts a new record's value. No definition
  // attribute sets them yet; they stay false until one does.
  bool wants_key_caption = false;   // a char-like value starts as "<Type> <key>"
  bool takes_last_number = false;   // a number without default starts at LastNumber()
  bool keeps_target_value = false;  // an attached field leaves its target's start alone

 protected:
  // Creates the settings and registers a field of id 100 or more in its
  // type's fields and in the context's: an id the type holds already reports
  // 1000029 and registers the field nowhere; one only the context holds
  // reports 1000029 and leaves the field registered in its type. The caller
  // enters the field into its node's fields.
  FieldDefinition(NSquemot::GeneralLog& log, uint32_t field_id, NodeDefinition& owner_node);

 private:
  NodeDefinition& node_;
};

}  // namespace vantorel
