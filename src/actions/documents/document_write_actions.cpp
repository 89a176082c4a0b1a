// save-document, erase-document, remove-document, get-pseudo-document and
// save-pseudo-document: the reply around the handlers' work.
#include <QByteArray>
#include <QDomDocument>
#include <QDomNode>
#include <limits>
#include <string>

#include "actions/action_frame.h"
#include "actions/action_refusal.h"
#include "actions/attribute_values.h"
#include "actions/documents/document_action_runner.h"
#include "actions/documents/document_actions.h"
#include "actions/reply_text.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/plain_xml_reader.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// How deep the joined pseudo documents may nest: the limit of an actions
// request body.
constexpr int kPseudoDocumentDepthLimit = 256;

// What joins the converted pseudo documents into one save-document element.
constexpr std::string_view kPseudoDocumentJoint = "</save-document><save-document>";

// Copies the stretches between joints into a second string in one pass, then swaps it in.
// "<save-document>A</save-document><save-document>B</save-document>" becomes
// "<save-document>AB</save-document>", the single root element an XML parser needs. Text without a
// joint comes out unchanged.
void RemovePseudoDocumentJoints(std::string& text) {
  std::string joined;
  // Cutting joints can't lengthen the text, so the appends below stay within this reservation.
  joined.reserve(text.size());
  std::size_t from = 0;
  // The search runs over the untouched input and resumes behind the last joint, so a joint that
  // forms by cutting another out is not cut in turn.
  for (std::size_t at = text.find(kPseudoDocumentJoint); at != std::string::npos;
       at = text.find(kPseudoDocumentJoint, from)) {
    joined.append(text, from, at - from);
    from = at + kPseudoDocumentJoint.size();
  }
  // The tail behind the last joint, or the whole text when none was found and `from` is still 0.
  joined.append(text, from, std::string::npos);
  text.swap(joined);
}

}  // namespace

// Makes one handler call for the whole element, or one per child when not transactional. A failure
// marks the call but doesn't cut the reply short, so the envelope is closed on every path.
void DocumentActionRunner::SaveDocument(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const QDomElement& element = call.element;
  // The attribute's mere presence overrides the configured default, whatever its value; the value
  // then decides.
  const bool transactional = element.hasAttribute(QStringLiteral("transactional"))
                                 ? IsTrueAttribute(element, QStringLiteral("transactional"))
                                 : context_.TransactSave();
  const bool envelope = IsTrueAttribute(element, QStringLiteral("envelope"));
  if (envelope) {
    (void)reply.AppendText("<save-document");
    if (element.hasAttribute(QStringLiteral("id"))) {
      (void)reply.AppendText(" id=\"");
      AppendEscaped(reply, element.attribute(QStringLiteral("id")));
      (void)reply.AppendText("\"");
    }
    (void)reply.AppendText(">");
  }
  // The order matters: both pointers are tested before they are dereferenced, and the archive is
  // not opened when main failed. The request built below dereferences both without another test.
  const bool connected = frame.main_database != nullptr && frame.archive_database != nullptr &&
                         context_.OpenMainDatabase(*frame.main_database, frame.log) &&
                         context_.OpenArchiveDatabase(*frame.archive_database, frame.log);
  if (connected) {
    // Worked out once from the action element, so documents saved one by one share this role too.
    const uint16_t role = RoleOf(call, element, call.role);
    // `single` tells the handler whether `target` is itself the document or the parent of the
    // documents to save.
    const auto save = [&](const QDomElement& target, bool single) {
      const SaveDocumentRequest request{target,
                                        reply,
                                        frame.caller,
                                        role,
                                        **frame.main_database,
                                        frame.main_database,
                                        frame.query_connection,
                                        **frame.archive_database,
                                        frame.log,
                                        call.state,
                                        single};
      if (!handlers_.SaveDocument(request)) call.Fail();
    };
    if (transactional) {
      save(element, false);
    } else {
      // Each child is a save of its own: a failed one doesn't stop those after it or undo those
      // before it.
      for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        save(child, true);
      }
    }
  } else {
    // Without both databases each child still gets its own error element. No document was read, so
    // the request's key text serves as both dkey and orig-dkey.
    bool first = true;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
      const QString dkey = child.attribute(QStringLiteral("dkey"));
      (void)reply.AppendText("<save-result type=\"error\" doc-type=\"");
      AppendEscaped(reply, child.tagName().toLower());
      (void)reply.AppendText("\" dkey=\"");
      AppendEscaped(reply, dkey);
      (void)reply.AppendText("\" orig-dkey=\"");
      AppendEscaped(reply, dkey);
      (void)reply.AppendText("\" detail=\"Chyba spojeni s databazi\">");
      // The log is flushed once, between the first element's opening and closing tags; later
      // elements carry just the detail text.
      if (first) (void)frame.log.Flush();
      first = false;
      (void)reply.AppendText("</save-result>");
    }
    call.Fail();
  }
  if (envelope) (void)reply.AppendText("</save-document>");
}

void DocumentActionRunner::EraseDocuments(ActionCall& call) {
  RequestFrame& frame = call.frame;
  if (!CallerHasRight(frame, kRightAdmin)) {
    // Kept in a local because the refusal takes the name by pointer.
    const QString name = call.element.tagName();
    WriteActionRefusal(kRefusalNoRight, frame.reply, &name);
    call.Fail();
    return;
  }
  const UserEntry* caller = CallerEntry(frame);
  // A caller without a user entry is passed on as key 0.
  if (!handlers_.EraseDocuments(call.element, frame.reply, frame.log, frame.main_database, frame.archive_database,
                                caller != nullptr ? caller->key() : 0)) {
    call.Fail();
  }
}

void DocumentActionRunner::GetPseudoDocument(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const uint16_t action_role = RoleOf(call, call.element, call.role);
  OpenDocumentSet(reply, call.element);
  for (QDomElement child = call.element.firstChildElement(QStringLiteral("document")); !child.isNull();
       child = child.nextSiblingElement(QStringLiteral("document"))) {
    // Unlike in SaveDocument, each child's role is worked out from its own element, with the
    // action's role handed in.
    const uint16_t role = RoleOf(call, child, action_role);
    // The name goes to the handler as given; the handler refuses one that
    // could leave the role's stylesheet folder.
    if (!handlers_.GetPseudoDocument(frame.log, frame.query_connection, reply, frame.caller, role,
                                     child.attribute(QStringLiteral("type")), child)) {
      // The loop goes on, so one failed document doesn't keep the others out of the set.
      call.Fail();
    }
  }
  (void)reply.AppendText("</document-set>");
}

// Converts every child into `work`, then saves the joined result as one transaction, so all
// children share one outcome. `work` holds in turn the converted XML and the save handler's
// answer, or a failure text.
void DocumentActionRunner::SavePseudoDocument(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const uint16_t role = RoleOf(call, call.element, call.role);
  (void)reply.AppendText("<save-pseudo-document>");
  // Freed when the action ends, on every path.
  NSquemot::Buffer work;
  // Counted ahead because the conversion stops at the first failure while the reply owes one
  // result per child: if the second of three fails, three error elements are still written.
  int count = 0;
  for (QDomElement child = call.element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    ++count;
  }
  bool ok = true;
  // Whether the work buffer holds what the save handler answered (XML)
  // rather than a plain failure text.
  bool save_answer = false;
  for (QDomElement child = call.element.firstChildElement(); ok && !child.isNull();
       child = child.nextSiblingElement()) {
    ok = handlers_.SavePseudoDocument(frame.log, work, CallerEntry(frame), role, child.tagName(), child);
  }
  if (ok) {
    (void)work.NormalizeToUtf8Xml();
    const bool connected = frame.main_database != nullptr && frame.archive_database != nullptr &&
                           context_.OpenMainDatabase(*frame.main_database, frame.log) &&
                           context_.OpenArchiveDatabase(*frame.archive_database, frame.log);
    if (!connected) {
      // Drops the converted documents, so that the error reply shows just the message.
      work.Clear();
      (void)work.AppendText("Pripojeni k databazi se nezdarilo.");
      ok = false;
    } else {
      std::string text;
      (void)work.MoveToStdString(text);
      RemovePseudoDocumentJoints(text);
      // A text too long for the parser fails like one that does not parse.
      const bool fits = text.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max());
      // fromRawData doesn't copy: `text` must stay alive and unchanged while `bytes` is in use.
      // The length 0 avoids narrowing an oversized size to int.
      const QByteArray bytes = QByteArray::fromRawData(text.data(), fits ? static_cast<int>(text.size()) : 0);
      QDomDocument parsed;
      // No document type declaration, entity or deep nesting reaches the DOM.
      if (fits && NSquemot::IsPlainXml(bytes, kPseudoDocumentDepthLimit) && parsed.setContent(bytes)) {
        const QDomElement joined = parsed.documentElement();
        // The handler answers into `work`, not into the reply, because its per-document results
        // are shown only on failure, inside the first error element.
        const SaveDocumentRequest request{joined,
                                          work,
                                          frame.caller,
                                          role,
                                          **frame.main_database,
                                          frame.main_database,
                                          frame.query_connection,
                                          **frame.archive_database,
                                          frame.log,
                                          call.state,
                                          false};
        ok = handlers_.SaveDocument(request);
        // Set whether or not the save succeeded, since a failed save's answer is markup too and
        // must not be escaped below.
        save_answer = true;
      } else {
        (void)work.AppendCopy(text.data(), static_cast<int64_t>(text.size()));
        ok = false;
      }
    }
  }
  if (ok) {
    // The handler's own ok results, with their keys, are not passed on; each child gets a bare ok.
    for (int i = 0; i < count; ++i) (void)reply.AppendText("<save-result type=\"ok\"/>");
  } else {
    std::string content;
    (void)work.MoveToStdString(content);
    for (int i = 0; i < count; ++i) {
      (void)reply.AppendText("<save-result type=\"error\" detail=\"Transakce byla vracena\"><error>");
      // The shared cause is given once; the remaining elements have an empty error.
      if (i == 0) {
        if (save_answer) {
          (void)reply.AppendCopy(content.data(), static_cast<int64_t>(content.size()));
        } else {
          // Plain messages and text that was refused or didn't parse are escaped, so they can't
          // break the reply's markup.
          AppendEscaped(reply, std::string_view(content));
        }
      }
      (void)reply.AppendText("</error></save-result>");
    }
    call.Fail();
  }
  work.Clear();
  (void)reply.AppendText("</save-pseudo-document>");
}

}  // namespace vantorel
