#pragma once
// Writes definition texts for tests from a compact table of document types,
// arrays and fields with their attributes, and a whole definition directory
// (existing-roles.xrl and R0000001/history.dad, role.dad, ...). A test takes
// a base table and changes one attribute per case.
//
// Attributes keep their order in the tag, since the reader takes the first
// occurrence of a name; `raw` is written into the tag as it stands after the
// attributes, for tags no well-formed table gives (a missing quote, a tab).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temporary_directory.h"

namespace vantorel::test_support {

class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(std::initializer_list<std::pair<std::string, std::string>> entries) : entries_(entries) {}

  // Replaces the value of `name` where it stands, or appends it.
  AttributeList& Set(std::string_view name, std::string_view value) {
    for (auto& entry : entries_) {
      if (entry.first == name) {
        entry.second = value;
        return *this;
      }
    }
    entries_.emplace_back(name, value);
    return *this;
  }

  AttributeList& Erase(std::string_view name) {
    std::erase_if(entries_, [name](const auto& entry) { return entry.first == name; });
    return *this;
  }

  // The value of `name`; empty when absent.
  std::string Get(std::string_view name) const {
    for (const auto& entry : entries_) {
      if (entry.first == name) return entry.second;
    }
    return {};
  }

  void AppendTo(std::string& out) const {
    for (const auto& [name, value] : entries_) out.append(" ").append(name).append("=\"").append(value).append("\"");
    out.append(raw);
  }

  std::string raw;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

struct FieldSpec {
  AttributeList attributes;
  bool end_tag = false;  // <field ...></field> instead of <field .../>
};

struct ArraySpec {
  AttributeList attributes;
  std::vector<FieldSpec> fields;

  // The field whose name= is `name`; throws when there is none.
  FieldSpec& Field(std::string_view name) {
    for (auto& field : fields) {
      if (field.attributes.Get("name") == name) return field;
    }
    throw std::out_of_range("no field " + std::string(name));
  }
};

struct TypeSpec {
  AttributeList attributes;
  std::vector<ArraySpec> arrays;

  // The array whose id= is `id`; throws when there is none.
  ArraySpec& Array(std::string_view id) {
    for (auto& array : arrays) {
      if (array.attributes.Get("id") == id) return array;
    }
    throw std::out_of_range("no array " + std::string(id));
  }
};

inline FieldSpec Field(AttributeList attributes) { return FieldSpec{std::move(attributes)}; }
inline ArraySpec Array(AttributeList attributes, std::vector<FieldSpec> fields = {}) {
  return ArraySpec{std::move(attributes), std::move(fields)};
}
inline TypeSpec Document(AttributeList attributes, std::vector<ArraySpec> arrays = {}) {
  return TypeSpec{std::move(attributes), std::move(arrays)};
}

inline std::string WriteField(const FieldSpec& field) {
  std::string out = "<field";
  field.attributes.AppendTo(out);
  out.append(field.end_tag ? "></field>" : "/>");
  return out;
}

inline std::string WriteArray(const ArraySpec& array) {
  std::string out = "<array";
  array.attributes.AppendTo(out);
  out.append(">\n");
  for (const auto& field : array.fields) out.append("  ").append(WriteField(field)).append("\n");
  out.append("</array>");
  return out;
}

inline std::string WriteDocument(const TypeSpec& type) {
  std::string out = "<document";
  type.attributes.AppendTo(out);
  out.append(">\n");
  for (const auto& array : type.arrays) out.append(WriteArray(array)).append("\n");
  out.append("</document>");
  return out;
}

// A DAD text: the root element "<dad" with `root` and the documents inside.
inline std::string WriteDadText(const std::vector<TypeSpec>& types, const AttributeList& root = {}) {
  std::string out = "<dad";
  root.AppendTo(out);
  out.append(">\n");
  for (const auto& type : types) out.append(WriteDocument(type)).append("\n");
  out.append("</dad>\n");
  return out;
}

// The two DAD texts of one role.
struct RoleDefinitions {
  std::vector<TypeSpec> history;  // role 1: the master definition
  std::vector<TypeSpec> current;  // role.dad
  AttributeList history_root;     // role 1: version=, folder-version=
  AttributeList current_root;
};

struct DefinitionSet {
  std::vector<RoleDefinitions> roles;  // role 1 first
  // highest-role-id= of existing-roles.xrl; the number of roles when unset.
  int highest_role_id = -1;
};

// "R" and the role number in seven digits.
inline std::string RoleDirectoryName(unsigned role) {
  char name[16];
  std::snprintf(name, sizeof name, "R%07u", role);
  return name;
}

// Writes the set into `directory` (which must exist) and answers the
// directory with a trailing separator, as the loader takes it.
inline std::string WriteDefinitionDirectory(const TemporaryDirectory& directory, const DefinitionSet& set) {
  const int highest = set.highest_role_id >= 0 ? set.highest_role_id : static_cast<int>(set.roles.size());
  directory.Write("existing-roles.xrl", "<existing-roles highest-role-id=\"" + std::to_string(highest) + "\"/>\n");
  for (std::size_t i = 0; i < set.roles.size(); ++i) {
    const RoleDefinitions& role = set.roles[i];
    const std::string folder = RoleDirectoryName(static_cast<unsigned>(i + 1));
    std::filesystem::create_directories(directory / folder);
    directory.Write(folder + "/history.dad", WriteDadText(role.history, role.history_root));
    directory.Write(folder + "/role.dad", WriteDadText(role.current, role.current_root));
  }
  return directory.path() + "/";
}

}  // namespace vantorel::test_support
