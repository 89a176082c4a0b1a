// The shipped Czech message table, read with the server's own reader: the
// texts and severities the server's messages are documented with, and the
// generic text for the ids the table deliberately leaves out.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "foundation/log/log_line.h"
#include "foundation/log/message_table.h"

namespace NSquemot {
namespace {

// Loads the table anew for each caller; registering the same name again gives the same language
// number.
std::shared_ptr<const LanguageTables> LoadShippedCzechTable() {
  const uint8_t czech = RegisterMessageLanguage("czech");
  // A failed load leaves an earlier table in place, so GetMessageTables could hand out one loaded
  // by a previous test. Returning null makes the calling test stop at its first assertion instead.
  if (LoadMessageTable(czech, VANTOREL_SOURCE_DIR "/data/") != 0) return nullptr;
  return GetMessageTables(czech);
}

// One expected row. The text has to match the table entry in full and holds neither the severity
// word nor a detail, which are added when a line is written.
struct Documented {
  uint32_t id;
  uint8_t severity;
  const char* text;
};

// Ids from every facility and from the logging, database, definition, document,
// web, mail, job and modem parts of the server.
const Documented kDocumented[] = {
    {1000001, kSeveritySuccess, "Aplikace byla spustena."},
    {1000002, kSeverityInformation, "Aplikace byla ukoncena."},
    {1000103, kSeverityError, "Zapis do logu se opakovane nezdaril."},
    {1000104, kSeverityWarning, "Souborovy log se nepodarilo otevrit."},
    {1000106, kSeverityWarning, "Soubor chybovych zprav se nepodarilo nacist."},
    {1000108, kSeverityError, "Zapis .mc souboru se nezdaril."},
    {1000900, kSeverityWarning,
     "Soubor chybovych zprav obsahuje cislo zpravy nebo oblasti mimo rozsah, soubor nebyl nacten."},
    {1000081, kSeverityError, "V pripojeni k databazi doslo k chybe."},
    {1000089, kSeverityWarning, "Vypisovani databazovych chyb bylo vzhledem k jejich poctu ukonceno."},
    {1000082, kSeverityError, "Vymaz logon zaznamu se nezdaril."},
    {1002003, kSeverityError, "Vytvoreni prihlasovaciho zaznamu se nezdarilo."},
    {1000113, kSeverityWarning,
     "Zda se, ze prilozene soubory jsou dostupne z adresare weboveho sidla - muze se jednat o vyznamne "
     "bezpecnostni riziko. Proverte konfiguraci!"},
    {1000020, kSeverityError, "Uzel v DAD je predchozim sam sobe."},
    {1000038, kSeverityWarning, "Prvek s polem autora by mel byt typu NUM-KEY, opraveno."},
    {1000058, kSeverityWarning, "Nerozpoznane pole s mapovanim na uzivatele - mapovani ignorovano."},
    {1000123, kSeverityWarning, "V neaktualnim poli byla pouzita identita."},
    {1000077, kSeverityWarning, "Pri zmene datoveho typu prvku muze dojit ke ztrate delky nebo presnoti."},
    // Quoted in the compiled "%1...%2%3" form; the table keeps the sentence.
    {1000080, kSeverityWarning, "V provadenem databazovem dotazu doslo k chybe."},
    {1000220, kSeverityError, "Pri vymazu statistiky doslo k chybe."},
    {1002106, kSeverityWarning, "Atribut source u pripojovaneho souboru neexistuje nebo se ho nepodarilo parsovat."},
    {1002006, kSeverityError, "Pokus o neopravneny pristup k souboru."},
    {1002015, kSeverityError,
     "Chyba nejvyssi urovne dodrzeni referencni integrity databaze. Kontaktujte administratora."},
    {1011111, kSeverityError, "Webovy server se nepodarilo spustit."},
    {1011013, kSeveritySuccess, "Inicializace SSL byla uspesna. Certifikat vyprsi:"},
    {1021205, kSeverityWarning, "Vytvoreni Exchange Message Service se nezdarilo."},
    {1021210, kSeverityInformation, "Synchronizace s Exchange nacetla synchronizovane schranky."},
    {1021220, kSeverityInformation, "Serie jobu byla uspesne dokoncena."},
    {1021221, kSeverityError, "Serie jobu byla dokoncena s chybami."},
    {2003000, kSeverityInformation, "Planovac nacetl ulohy."},
    {2013100, kSeverityInformation, "Importni uloha zahajena."},
    {2023253, kSeverityError, "Exportni uloha selhala. Chyba pri XSLT transformaci."},
    {2033368, kSeverityError, "ForceImport uloha selhala. Data nejsou uplna nebo obsahuji cyklus."},
    {2043357, kSeverityError, "Pri nacitani souboru k vymazu doslo k chybe."},
    {5000009, kSeverityError, "Modem thread se nepodarilo spustit."},
    {5000007, kSeveritySuccess, "Soubor vyjimek byl radne nacten."},
    {9999999, kSeverityError, "Nedostatek pameti."},
};

TEST(ShippedMessageTable, HoldsTheDocumentedTextsAndSeverities) {
  // The shared pointer keeps this snapshot alive for the whole test, so the entry pointers from
  // Find stay valid.
  auto tables = LoadShippedCzechTable();
  ASSERT_NE(tables, nullptr);
  for (const Documented& m : kDocumented) {
    SCOPED_TRACE(m.id);
    const MessageEntry* entry = tables->Find(m.id);
    // ASSERT leaves the test at the first missing id, because the lines below read through the
    // pointer; a differing text or severity is reported and the loop goes on.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text, m.text);
    EXPECT_EQ(entry->severity, m.severity);
  }
}

// Ids the server logs without a table text: their lines carry the generic text.
TEST(ShippedMessageTable, LeavesOutTheIdsThatShowTheGenericText) {
  auto tables = LoadShippedCzechTable();
  ASSERT_NE(tables, nullptr);
  for (uint32_t id : {1000004u, 1000012u, 1000158u, 1002021u, 1011101u, 1110000u, 1110036u, 2043400u, 2083800u}) {
    SCOPED_TRACE(id);
    // Null is the wanted result: giving one of these ids a text in the table fails the test. The
    // same null then goes to AppendLogLine, which answers it with the generic sentence.
    const MessageEntry* entry = tables->Find(id);
    EXPECT_EQ(entry, nullptr);
    std::string line;
    AppendLogLine(line, 0, nullptr, id, entry, "detail");
    // The search starts at the id, since time 0 is printed in local time and the start of the line
    // depends on the zone. For 1000004 it looks for "1000004) ", the generic sentence and "
    // (detail)" up to the line feed, so a severity word in between would fail.
    EXPECT_NE(line.find(std::to_string(id) + ") " + kUnknownMessageText + " (detail)\n"), std::string::npos) << line;
  }
}

// The load reports of every start read as what they are, not as the
// generic failure text: the user and MIME counts among them.
TEST(ShippedMessageTable, StartReportsReadWithTheirOwnTexts) {
  auto tables = LoadShippedCzechTable();
  ASSERT_NE(tables, nullptr);
  const std::pair<uint32_t, const char*> cases[] = {
      {1000128, "Nacteno mene prirazeni roli uzivatelum, nez databaze ohlasila."},
      {1000129, "Uzivatele se nepodarilo nacist."},
      {1000163, "Tabulku MIME typu se nepodarilo nacist."},
      {1000164, "Pocet nactenych MIME typu."},
      {1000170, "Pocet nactenych uzivatelu."},
      {1000171, "Bylo pozadano o nove nacteni uzivatelu."},
  };
  for (const auto& [id, text] : cases) {
    SCOPED_TRACE(id);
    const MessageEntry* entry = tables->Find(id);
    ASSERT_NE(entry, nullptr);
    std::string line;
    // The detail plays the part of a count, so the line must end in the sentence, (101) and a line
    // feed; the severity word before them is not checked.
    AppendLogLine(line, 0, nullptr, id, entry, "101");
    EXPECT_NE(line.find(std::string(text) + " (101)\n"), std::string::npos) << line;
    EXPECT_EQ(line.find(kUnknownMessageText), std::string::npos) << line;
  }
}

// Every id the server uses with a table text, as ranges of ids.
const uint32_t kIdsInUse[][2] = {
    {1000001, 1000003}, {1000008, 1000008}, {1000010, 1000010}, {1000014, 1000085}, {1000088, 1000123},
    {1000128, 1000129}, {1000163, 1000164}, {1000170, 1000171}, {1000200, 1000211}, {1000220, 1000220},
    {1000301, 1000301}, {1001000, 1001000}, {1002000, 1002008}, {1002010, 1002019}, {1002100, 1002109},
    {1009999, 1009999}, {1011001, 1011013}, {1011104, 1011112}, {1021200, 1021218}, {1021220, 1021221},
    {1021231, 1021293}, {1021297, 1021299}, {2003000, 2003001}, {2003010, 2003011}, {2013100, 2013105},
    {2013150, 2013158}, {2023200, 2023201}, {2023250, 2023254}, {2033300, 2033302}, {2033310, 2033311},
    {2033350, 2033368}, {2043300, 2043306}, {2043350, 2043357}, {3000000, 3000002}, {3000011, 3000027},
    {5000000, 5000001}, {5000006, 5000009}, {5000021, 5000024}, {5000031, 5000042}, {9990000, 9990000},
    {9999999, 9999999},
};

TEST(ShippedMessageTable, DefinesEveryIdInUse) {
  auto tables = LoadShippedCzechTable();
  ASSERT_NE(tables, nullptr);
  for (const auto& range : kIdsInUse) {
    // Both ends belong to the range, so {1000008, 1000008} is one id. An end must stay below the
    // largest 32-bit number, or id would wrap to 0 and the loop would not finish.
    for (uint32_t id = range[0]; id <= range[1]; ++id) {
      // EXPECT rather than ASSERT, so that one run lists each missing id.
      EXPECT_NE(tables->Find(id), nullptr) << id;
    }
  }
}

// The message-compiler file names the facility of every message.
TEST(ShippedMessageTable, NamesTheFacilityOfEveryMessage) {
  auto tables = LoadShippedCzechTable();
  ASSERT_NE(tables, nullptr);
  // Walks the table itself, so entries outside kIdsInUse are checked as well.
  for (const auto& [id, entry] : tables->messages) {
    SCOPED_TRACE(id);
    // The parser stores an id without text lines as an entry with empty text, which a null check
    // on Find would let through.
    EXPECT_FALSE(entry.text.empty());
    // The facility is the id without its last four digits: 1000104 / 10000 is 100, and 5000009
    // gives 500. Without a name here, the message-compiler file would show a made-up one such as
    // Facility500. The cast matches the signed key of the map and cannot overflow, as the largest
    // quotient is 429496.
    EXPECT_TRUE(tables->facilities.count(static_cast<int32_t>(id / 10000)));
  }
}

}  // namespace
}  // namespace NSquemot
