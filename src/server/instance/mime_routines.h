#pragma once
// The three routines of the MIME table: prgetmimes answers every stored pair
// as rows of extension and type, praddmime stores one pair and prdelmime
// removes the pair of one extension; the two writers answer a return status,
// 0 on success.
//
// On PostgreSQL prgetmimes is a set-returning function and the writers are
// procedures (see docs/postgresql-routines.md). Extension and type travel as
// UTF-16 text on both dialects; the types are ASCII in practice, and the
// descriptor binds every text as wide text.
#include <cstdint>
#include <string>

#include "definitions/system_procedures/mime_procedures.h"

namespace vantorel {

// The longest extension and type a stored row gives (characters, bytes).
inline constexpr size_t kMaxStoredExtension = 127;
inline constexpr size_t kMaxStoredMimeType = 511;

// The descriptors (GetMimesRoutine, AddMimeRoutine, DeleteMimeRoutine) are
// those the schema generator writes the procedures from.

}  // namespace vantorel
