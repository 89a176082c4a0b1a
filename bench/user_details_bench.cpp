// The user-details element of a cached user as the user sees itself (every
// attribute, the rights block included), against one snprintf writing the
// same bytes from texts already escaped and encoded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "actions/users/user_details_writer.h"
#include "counting_allocator.h"
#include "foundation/buffer/buffer.h"
#include "users/user_details_fixture.h"

namespace {

using vantorel::test_support::DetailedUser;

// A user as a directory fills it: Czech names, one text with an ampersand.
DetailedUser BenchUser() {
  DetailedUser user;
  user.key = 1042;
  // The texts go by position, from the user id to the language, and ReferenceElement hands over
  // the same seventeen in the same order, so a change to one here needs the same change there.
  user.texts = {u"jnovakova",
                u"Jana Nováková",
                u"jana.novakova@firma.cz",
                u"Účetnictví",
                u"Finance & daně",
                u"Hlavní účetní",
                u"Jana",
                u"Nováková",
                u"Ing.",
                u"Ph.D.",
                u"EMP-1042",
                u"Petr Svoboda",
                u"+420 541 123 456",
                u"+420 777 123 456",
                u"Masarykova 12, Brno",
                u"Zástup: P. Svoboda",
                u"cs"};
  user.impersonation = u"psvoboda";
  user.role = 3;
  user.division = 12;
  user.internal_id = 77001042;
  user.mail_profile = 9;
  user.sms = u'Y';
  // Of the r_ attributes these rights turn only r_db and r_efiles to "true" in the reference,
  // where live="true" stands in the format itself.
  user.rights = {vantorel::kRightLive, vantorel::kRightDb, vantorel::kRightFiles};
  // 22:13:20 UTC on 14 November 2023; Prague is an hour ahead in winter, hence the 23:13:20 in the
  // reference.
  user.last_logon = 1700000000;
  return user;
}

// The last logon is written in the process's zone; the reference writes it
// as Prague sees it.
void UsePragueTime() {
  // The last argument lets this zone replace a TZ inherited from the environment, and tzset then
  // makes the C library take it up.
  setenv("TZ", "Europe/Prague", 1);
  tzset();
}

// The members are built in the order they are declared and the constructor's body runs after them,
// so the zone is set once the table stands but before a benchmark writes the element.
struct BenchWorld {
  BenchWorld() { UsePragueTime(); }
  std::unique_ptr<vantorel::UserTable> table = vantorel::test_support::DetailedTable({BenchUser()});
  vantorel::test_support::FakeWebServer web;
  // Points into the table, which therefore has to be declared first. The result of FindByKey is
  // used unchecked, so this key, the viewer's and the one in BenchUser must stay the same.
  const vantorel::UserEntry& user = *table->FindByKey(1042);
  vantorel::UserDetailsViewer viewer{1042, false};
};

void BM_WriteUserDetails(benchmark::State& state) {
  BenchWorld world;
  std::size_t bytes = 0;
  // Read after the world is built, so that filling the table does not count as an allocation of
  // the calls.
  const std::size_t before = bench_support::allocation_count.load();
  for (auto _ : state) {
    // A new buffer in each turn, so its own allocations and their release belong to the measured
    // call.
    NSquemot::Buffer reply;
    vantorel::AppendCachedUserDetails(reply, world.user, world.viewer, &world.web);
    bytes = reply.Available();
    benchmark::DoNotOptimize(reply.LastSegment());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // kAvgIterations divides the difference by the number of turns: 3000 allocations in 1000 turns
  // show as 3.
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(bench_support::allocation_count.load() - before), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteUserDetails);

// The reference: the same element from one snprintf, every value handed in
// ready to write.
int ReferenceElement(char (&out)[4096]) {
  // The parameter is a reference to the array, so sizeof gives 4096 and not the size of a pointer.
  return std::snprintf(
      out, sizeof out,
      "<user-details type=\"ok\" id=\"%lld\" userid=\"%s\" name=\"%s\" email=\"%s\" folder=\"%s\" team=\"%s\" "
      "function=\"%s\" division=\"%lld\" intid=\"%lld\" first-name=\"%s\" last-name=\"%s\" title-before=\"%s\" "
      "title-after=\"%s\" intstr=\"%s\" assistant=\"%s\" phone=\"%s\" mobile=\"%s\" address=\"%s\" notes=\"%s\" "
      "lang=\"%s\" valid=\"true\" live=\"true\" online=\"%s\" r_admin=\"%s\" r_power=\"%s\" r_db=\"%s\" "
      "r_efiles=\"%s\" r_export=\"%s\" r_guest=\"%s\" r_import=\"%s\" r_manage=\"%s\" r_stat=\"%s\" "
      "r_unlock=\"%s\" r_pubsaves=\"%s\" r_publoads=\"%s\" r_fimport=\"%s\" r_dorequest=\"%s\" "
      "r_doaction=\"%s\" r_repeat=\"%s\" r_impersonate=\"%s\" role=\"%u\" sms=\"%s\" lastlogon=\"%s\" "
      "mailprofile=\"%lld\" impersonate=\"%s\"/>",
      1042LL, "jnovakova", "Jana Nováková", "jana.novakova@firma.cz", "Účetnictví", "Finance &amp; daně",
      "Hlavní účetní", 12LL, 77001042LL, "Jana", "Nováková", "Ing.", "Ph.D.", "EMP-1042", "Petr Svoboda",
      "+420 541 123 456", "+420 777 123 456", "Masarykova 12, Brno", "Zástup: P. Svoboda", "cs", "false", "false",
      "false", "true", "true", "false", "false", "false", "false", "false", "false", "false", "false", "false", "false",
      "false", "false", "false", 3U, "Y", "2023-11-14 23:13:20", 9LL, "psvoboda");
}

void BM_ReferenceSnprintf(benchmark::State& state) {
  char out[4096];
  int length = ReferenceElement(out);
  {
    // The comparison runs once, before the timed loop, and its world and buffer are gone when the
    // loop starts.
    BenchWorld world;
    NSquemot::Buffer reply;
    vantorel::AppendCachedUserDetails(reply, world.user, world.viewer, &world.web);
    std::string ours;
    reply.MoveToStdString(ours);
    // A failed snprintf returns a negative number, which would become a huge size in the cast; max
    // makes it an empty text, and the comparison then fails.
    if (ours != std::string(out, static_cast<std::size_t>(std::max(length, 0)))) {
      state.SkipWithError("the reference writes other bytes than the element");
      return;
    }
  }
  for (auto _ : state) {
    length = ReferenceElement(out);
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(length);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceSnprintf);

}  // namespace

BENCHMARK_MAIN();
