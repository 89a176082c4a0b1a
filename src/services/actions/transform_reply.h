#pragma once
// The one transform element a transform writes: the ok form with the final
// data, or one error form. Attributes come in the order type, id, detail;
// the id is written only when the action has one.
#include <QString>
#include <optional>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

// The error details, in the system's own words.
inline constexpr char kTransformInputFailed[] = "Pri nacitani vstupu doslo k chybe";
inline constexpr char kTransformNoTemplateName[] = "Definice kroku neobsahuje atribut s nazvem sablony";
inline constexpr char kTransformTemplateUnreachable[] = "Sablona neni pristupna.";
inline constexpr char kTransformTemplateNotLoaded[] = "Pri nacitani sablony doslo k chybe";
inline constexpr char kTransformUndeclaredParameter[] = "Sablona neobsahuje zadany parametr";
inline constexpr char kTransformParameterNotSet[] = "Pri vkladani parametru sablony doslo k chybe";
inline constexpr char kTransformFailed[] = "Pri provadeni transformace doslo k chybe";
inline constexpr char kTransformEmptyOutput[] = "Transformace vratila prazdne XML";
inline constexpr char kTransformRequestFailed[] = "Pri provadeni pozadavku doslo k chybe";
inline constexpr char kTransformRequestEmpty[] = "Pozadavek vratil prazdne XML";

// `<transform type="ok"[ id="ID"]>`; the caller writes the data and closes.
void OpenTransformOk(NSquemot::Buffer& reply, const std::optional<QString>& id);
// `<transform type="error"[ id="ID"] detail="DETAIL"`, left open for "/>" or
// ">" and the content.
void OpenTransformError(NSquemot::Buffer& reply, const std::optional<QString>& id, const char* detail);
// An error without content.
void WriteEmptyTransformError(NSquemot::Buffer& reply, const std::optional<QString>& id, const char* detail);
inline constexpr char kTransformClose[] = "</transform>";

}  // namespace vantorel
