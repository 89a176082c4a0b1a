#pragma once
// Generated document types for the definition benchmarks: a root and a
// balanced binary tree of arrays (previous= of array a is a / 2), each array
// with its keys and ordinary varc fields up to a count per array. The master
// form carries every attribute; a role's form names the objects only.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench_support {

struct GeneratedTypeShape {
  int arrays = 20;
  int fields_per_array = 15;  // the keys included
  // Array a gets the node id first_node_id + a; with an offset per type the
  // node ids stay unique across the instance, as validation asks.
  std::uint32_t first_node_id = 0;
};

// Appends the type "t<type>" to a DAD text; ordinary fields take their ids
// from next_field_id on.
inline void AppendGeneratedType(std::string& text, int type, bool master, int& next_field_id,
                                const GeneratedTypeShape& shape) {
  // Built by appending: GCC 12 at -O3 warns falsely about "t" + text.
  std::string stem("t");
  stem.append(std::to_string(type));
  const auto node_id = [&shape](int array) { return std::to_string(shape.first_node_id + array); };
  text.append("<document name=\"").append(stem).append("\"");
  if (master) text.append(" short=\"").append(stem).append("\"");
  text.append(">\n");
  for (int array = 1; array <= shape.arrays; ++array) {
    std::string table(stem);
    table.append("_a").append(std::to_string(array));
    text.append("<array id=\"").append(node_id(array)).append("\"");
    if (master) text.append(" table=\"").append(table).append("\" basic=\"true\"");
    if (array == 1) {
      text.append(" distance=\"0\"");
    } else {
      text.append(" previous=\"").append(node_id(array / 2)).append("\"");
    }
    text.append(">\n");
    int fields = 0;
    if (array == 1) {
      text.append(master ? "<field name=\"pdk\" d-type=\"num-key\"/>\n" : "<field name=\"pdk\"/>\n");
      fields = 1;
    } else if (master) {
      text.append("<field name=\"psk\" x-source=\"/").append(stem).append("/").append(table);
      text.append("\" d-type=\"num-key\"/>\n");
      text.append("<field name=\"tak\" d-type=\"num-key\"/>\n<field name=\"tdk\" d-type=\"num-key\"/>\n");
      fields = 3;
    } else {
      text.append("<field name=\"psk\"/>\n");
      fields = 3;
    }
    for (; fields < shape.fields_per_array; ++fields) {
      const std::string id = std::to_string(next_field_id++);
      text.append("<field xds-id=\"").append(id).append("\" name=\"f").append(id).append("\"");
      if (master) {
        text.append(" x-source=\"/").append(stem).append("/").append(table).append("/f").append(id);
        text.append("\" d-type=\"varc(40)\" nullable=\"true\"");
      }
      text.append("/>\n");
    }
    text.append("</array>\n");
  }
  text.append("</document>\n");
}

// Puts `types` generated types of `shape`'s array and field counts in front
// of the closing "</dad>" of one file (field ids from 10000, node ids from
// 100000 plus 100 per type).
inline void AddGeneratedTypes(const std::filesystem::path& file, bool master, int types,
                              const GeneratedTypeShape& shape) {
  std::string generated;
  int next_field_id = 10000;
  for (int type = 0; type < types; ++type) {
    const GeneratedTypeShape type_shape{shape.arrays, shape.fields_per_array,
                                        100000 + static_cast<std::uint32_t>(type) * 100};
    AppendGeneratedType(generated, type, master, next_field_id, type_shape);
  }
  std::ifstream in(file);
  std::ostringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  text.insert(text.rfind("</dad>"), generated);
  std::ofstream(file) << text;
}

// A copy of the definitions folder `source` in a new directory of the
// system's temporary directory named after `prefix`, with `types` generated
// types added to every role's files; empty when it cannot be made.
inline std::filesystem::path CopyDefinitionsWithGeneratedTypes(const std::string& source, const std::string& prefix,
                                                               int types, const GeneratedTypeShape& shape) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  std::filesystem::path directory(pattern);
  std::filesystem::copy(source, directory, std::filesystem::copy_options::recursive);
  if (types == 0) return directory;
  for (const char* role : {"R0000001", "R0000002", "R0000003"}) {
    AddGeneratedTypes(directory / role / "history.dad", role == std::string("R0000001"), types, shape);
    AddGeneratedTypes(directory / role / "role.dad", false, types, shape);
  }
  return directory;
}

}  // namespace bench_support
