/*
 * Describes the three database routines of the MIME table, each in a function-local static that is
 * built on the first call and shared by later ones, so callers may keep the returned reference.
 */
#include "server/instance/mime_routines.h"

namespace vantorel {

const RoutineDescriptor& GetMimesRoutine() {
  static const RoutineDescriptor routine{
      u"prgetmimes", false, {}, {{{{u"ext", RoutineType::kText}, {u"mime", RoutineType::kText}}}}, false, true};
  return routine;
}

const RoutineDescriptor& AddMimeRoutine() {
  static const RoutineDescriptor routine{
      u"praddmime",
      true,
      {{u"ext", RoutineType::kText, ParamDirection::kInput}, {u"mime", RoutineType::kText, ParamDirection::kInput}},
      {}};
  return routine;
}

const RoutineDescriptor& DeleteMimeRoutine() {
  static const RoutineDescriptor routine{
      u"prdelmime", true, {{u"ext", RoutineType::kText, ParamDirection::kInput}}, {}};
  return routine;
}

}  // namespace vantorel
