/*
 * Turns an OpenSSL curve number into its NIST name through a table built on the first call and
 * unchanged afterwards, so concurrent lookups need no lock. The names returned are string
 * literals, which callers must not free.
 */
#include "server_core/web_site/nid_curve_names.h"

#include <unordered_map>

namespace vantorel {
namespace {

const std::unordered_map<int, const char*>& NidCurveNames() {
  static const std::unordered_map<int, const char*> names = {
      {409, "P-192"}, {713, "P-224"}, {415, "P-256"}, {715, "P-384"}, {716, "P-521"},
      {721, "P-163"}, {723, "B-163"}, {726, "K-233"}, {727, "B-233"}, {729, "K-283"},
      {730, "B-283"}, {731, "K-409"}, {732, "B-409"}, {733, "K-571"}, {734, "B-571"},
  };
  return names;
}

}  // namespace

const char* CurveNameFromNid(int nid) {
  const auto& names = NidCurveNames();
  const auto it = names.find(nid);
  return it == names.end() ? nullptr : it->second;
}

}  // namespace vantorel
