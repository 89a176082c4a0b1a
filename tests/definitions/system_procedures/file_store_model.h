#pragma once
// Document types that keep file references at every kind of site, for the
// tests of the file-store procedures:
// - "doc": the root rt_doc (pdk) with the image field cover; the array
//   rt_doc_files (psk) with the file field document and its join-size field
//   document_size; the add-on array rt_doc_xc_add (psk) with ref, typ and
//   size;
// - "x_item_shared": the bookmark table rt_xishd (pdk) with bkmprp_rfrn,
//   bkmprp_type and bkmprp_size.
// kFileSiteTables creates the same tables on PostgreSQL.
#include <string>

#include "definitions/values/data_type.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

class FileSiteTypes {
 public:
  explicit FileSiteTypes(TestContext& test) : test_(test) {}

  void AddDocuments() {
    ModelBuilder doc(test_, u"doc");
    ArrayDefinition& root = doc.Root(next_++, u"rt_doc");
    root.key_field = &Field(doc, root, u"pdk", data_type::kNumKey);
    (void)Field(doc, root, u"cover", data_type::kImag);
    ArrayDefinition& files = doc.Array(root, next_++, u"rt_doc_files");
    files.key_field = &Field(doc, files, u"psk", data_type::kNumKey);
    document_ = &Field(doc, files, u"document", data_type::kFile);
    DataFieldDefinition& size = Field(doc, files, u"document_size", data_type::kNumKey);
    size.key_flags |= key_flag::kJoinSize;
    size.join_target = document_;
    files_ = &files;
    ArrayDefinition& add = doc.Array(root, next_++, u"rt_doc_xc_add");
    add.key_field = &Field(doc, add, u"psk", data_type::kNumKey);
    (void)Field(doc, add, u"ref", data_type::kVarc);
    (void)Field(doc, add, u"typ", data_type::kVarc);
    (void)Field(doc, add, u"size", data_type::kNumKey);
    doc.Register();
  }

  void AddBookmarks() {
    ModelBuilder shared(test_, u"x_item_shared");
    ArrayDefinition& root = shared.Root(next_++, u"rt_xishd");
    root.key_field = &Field(shared, root, u"pdk", data_type::kNumKey);
    (void)Field(shared, root, u"bkmprp_rfrn", data_type::kVarc);
    (void)Field(shared, root, u"bkmprp_type", data_type::kVarc);
    (void)Field(shared, root, u"bkmprp_size", data_type::kNumKey);
    shared.Register();
  }

  void AddAll() {
    AddDocuments();
    AddBookmarks();
  }

  // One more file field in rt_doc_files (after AddDocuments).
  void AddFileField(const std::u16string& name) {
    auto field = std::make_unique<DataFieldDefinition>(test_.log(), next_++, *files_, name);
    field->data_type = data_type::kFile;
    FieldDefinition* raw = field.get();
    (void)files_->fields_by_name.Insert(name, raw);
    files_->fields[raw->id] = std::move(field);
  }

 private:
  DataFieldDefinition& Field(ModelBuilder& builder, ArrayDefinition& array, const std::u16string& name, uint8_t type) {
    DataFieldDefinition& field = builder.Field(array, next_++, name);
    field.data_type = type;
    if (type == data_type::kVarc) field.length = 260;
    return field;
  }

  TestContext& test_;
  uint32_t next_ = 5000;
  DataFieldDefinition* document_ = nullptr;
  ArrayDefinition* files_ = nullptr;
};

// The tables of FileSiteTypes on PostgreSQL (the same in the main and the
// archive database).
inline constexpr const char16_t* kFileSiteTables[] = {
    u"CREATE TABLE rt_doc (pdk bigint NOT NULL PRIMARY KEY, cover character varying(260))",
    u"CREATE TABLE rt_doc_files (psk bigint NOT NULL PRIMARY KEY, document character varying(260), "
    u"document_size bigint)",
    u"CREATE TABLE rt_doc_xc_add (psk bigint NOT NULL PRIMARY KEY, ref character varying(260), "
    u"typ character varying(10), size bigint)",
    u"CREATE TABLE rt_xishd (pdk bigint NOT NULL PRIMARY KEY, bkmprp_rfrn character varying(260), "
    u"bkmprp_type character varying(10), bkmprp_size bigint)",
};

}  // namespace vantorel::test_support
