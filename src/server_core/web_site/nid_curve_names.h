#pragma once
// NIST names of the elliptic curves, by OpenSSL object identifier, as the
// "crv" member of an exported JSON web key writes them.
namespace vantorel {

// The curve's name, or null for an identifier not in the table.
const char* CurveNameFromNid(int nid);

}  // namespace vantorel
