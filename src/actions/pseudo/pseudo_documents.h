#pragma once
// Pseudo documents: document shapes that exist only as a role folder's pair
// of stylesheets under the web root ("roles/R<role>/<name>/"). Reading one
// turns the request's document element into an sql-query request with
// load-pseudo.xsl, runs it, and turns its result into the document with the
// same stylesheet; saving one turns the element into save-document XML with
// save-pseudo.xsl.
#include <QDomElement>
#include <QString>
#include <cstdint>

#include "actions/role_rows/role_connection_slot.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class SqlQueryBuilder;
class TransformServices;

// Appends the pseudo document `name` that `document` asks for under `role`,
// or one error element. A name that is not an XML name, or could leave the
// role folder ("/", "\", ".."), answers an error element named
// pseudo-document that carries the name. False on every error.
[[nodiscard]] bool GetPseudoDocument(TransformServices& services, SqlQueryBuilder& queries, NSquemot::GeneralLog& log,
                                     RoleConnectionSlot* slot, NSquemot::Buffer& reply,
                                     NSquemot::RequestContext& caller, uint16_t role, const QString& name,
                                     const QDomElement& document);
// Appends the save-document XML `node` converts to under `role` to
// `collected`; on failure replaces all of `collected` by a plain text that
// says why and answers false.
[[nodiscard]] bool SavePseudoDocument(TransformServices& services, NSquemot::Buffer& collected, uint16_t role,
                                      const QString& name, const QDomElement& node);

}  // namespace vantorel
