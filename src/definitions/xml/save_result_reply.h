#pragma once
// The save-result error a save request gets when an attached document cannot
// be taken into the save.
#include <string>
#include <string_view>

#include "definitions/attached_document_save.h"

namespace vantorel {

inline constexpr std::string_view kAttachedKeyUnreadable =
    "Primarni klic pripojovaneho dokumentu se nepodarilo rozpoznat.";
inline constexpr std::string_view kAttachedLoadFailed = "Pri nacitani pripojovaneho dokumentu doslo k chybam.";
inline constexpr std::string_view kAttachedMissing = "Pripojovany dokument neexistuje.";

// "<save-result type="error" doc-type=".." dkey=".." orig-dkey=".." detail=".."",
// every value escaped, without the end of the start tag.
std::string SaveResultErrorStart(const SaveContext& save, std::string_view detail);

}  // namespace vantorel
