// The session table's hot paths: finding a session (with its release) among
// 10 000 sessions of 1 000 users from 1, 4 and 8 threads, against a plain
// hash-map lookup under the same table lock words; the expiry pass over
// 10 000 sessions with none and with all due; and the check of one session
// proof, against one AES-256-CBC decryption with a fresh context.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "foundation/identity/request_context.h"
#include "smoke.h"
#include "users/oauth_sources.h"
#include "users/sessions/web_session_table.h"

namespace {

using vantorel::OAuthSources;
using vantorel::WebSession;
using vantorel::WebSessionSettings;
using vantorel::WebSessionTable;

// A smoke run files 100 sessions of 10 users.
const int kSessions = bench_support::Sized(10'000, 100);
// Ten sessions for each user in both sizes: 10 000 over 1 000, or 100 over 10.
const int kUsers = bench_support::Sized(1'000, 10);

// The time the session tables see. It stands still except where BM_ExpireSessionsAllDue moves it
// on, so no session grows old merely because a benchmark runs long.
std::atomic<int64_t> bench_now{1'700'000'000};

const OAuthSources& BenchSources() {
  // The clock is replaced, the random source stays the system's. The object is static because a
  // reference to it is handed out.
  static const OAuthSources sources{[] { return bench_now.load(); }, OAuthSources::System().random};
  return sources;
}

struct Filed {
  int64_t user;
  uint64_t id;
};

// Fills `table` with kSessions sessions spread over kUsers users.
std::vector<Filed> Fill(WebSessionTable& table) {
  std::vector<Filed> filed;
  filed.reserve(static_cast<std::size_t>(kSessions));
  NSquemot::RequestContext context(nullptr);
  for (int i = 0; i < kSessions; ++i) {
    // User keys start at 1 and come round again: session 0 and session 1000 both belong to user 1.
    const int64_t user = 1 + i % kUsers;
    WebSession* session = table.CreateSession(user, context, nullptr, nullptr, nullptr);
    filed.push_back({user, session->id()});
    // CreateSession returns the session locked for reading; the id is read under that lock, and a
    // session left locked would stand in the way of a later writer.
    session->UnlockRead();
  }
  return filed;
}

// `filed` is filled through `table`, so the table has to be declared before it; the constructor
// then copies the finished list into `plain`.
struct Population {
  WebSessionTable table{nullptr, WebSessionSettings{}, BenchSources()};
  std::vector<Filed> filed = Fill(table);
  // The reference: one map of ids to user keys.
  std::unordered_map<uint64_t, int64_t> plain;
  Population() {
    for (const Filed& f : filed) plain.emplace(f.id, f.user);
  }
};

Population& Shared() {
  // One population for all the threads and for both lookup benchmarks, so they search the same
  // ids.
  static Population population;
  return population;
}

void BM_FindSession(benchmark::State& state) {
  Population& population = Shared();
  // Spreads the threads over the list: with 10 000 sessions, thread 1 starts at 7919 and thread 2
  // at 5838 (15838 modulo 10 000).
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    const Filed& f = population.filed[next++ % population.filed.size()];
    WebSession* session = population.table.FindSession(f.user, f.id);
    if (session == nullptr) {
      state.SkipWithError("session not found");
      break;
    }
    // FindSession also returns the session locked for reading, so each hit has to be released;
    // after a null there is nothing to unlock.
    session->UnlockRead();
  }
}
BENCHMARK(BM_FindSession)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_FindSessionReferenceHashMapUnderTableLock(benchmark::State& state) {
  Population& population = Shared();
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    const Filed& f = population.filed[next++ % population.filed.size()];
    // `plain` does not change once it is built; the lock is taken only so that both lookups carry
    // its cost.
    population.table.LockRead();
    const auto found = population.plain.find(f.id);
    benchmark::DoNotOptimize(found);
    population.table.UnlockRead();
  }
}
BENCHMARK(BM_FindSessionReferenceHashMapUnderTableLock)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_ExpireSessionsNoneDue(benchmark::State& state) {
  WebSessionTable table(nullptr, WebSessionSettings{}, BenchSources());
  (void)Fill(table);
  for (auto _ : state) {
    // The clock has not moved since Fill, so each pass looks at the same full table and removes
    // nothing.
    if (table.ExpireSessions() != 0) state.SkipWithError("a session expired");
  }
}
BENCHMARK(BM_ExpireSessionsNoneDue);

void BM_ExpireSessionsAllDue(benchmark::State& state) {
  for (auto _ : state) {
    // Only ExpireSessions is timed: building, filling and destroying the table fall into the
    // pauses.
    state.PauseTiming();
    auto table = std::make_unique<WebSessionTable>(nullptr, WebSessionSettings{}, BenchSources());
    (void)Fill(*table);
    // Moved on only after Fill, so the sessions just created are an hour old. The next turn fills
    // its table at the new time and moves the clock again.
    bench_now += 3600;
    state.ResumeTiming();
    if (table->ExpireSessions() != static_cast<uint64_t>(kSessions)) state.SkipWithError("not every session expired");
    state.PauseTiming();
    table.reset();
    // The library expects the timer to be running when a turn ends.
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExpireSessionsAllDue)->Unit(benchmark::kMicrosecond);

void BM_DecryptProof(benchmark::State& state) {
  WebSession session(nullptr, 1, 0, bench_now.load(), true, vantorel::kDefaultSessionCodeLength,
                     OAuthSources::System().random);
  std::array<uint8_t, vantorel::kSessionDigestSize> digest{};
  digest.fill(0x5A);
  std::array<uint8_t, vantorel::kSessionProofSize> proof{};
  // Encrypt and Decrypt return the number of bytes written, so the checks compare them with the
  // size of the proof and of the digest.
  if (session.Encrypt(digest, proof) != static_cast<int>(vantorel::kSessionProofSize)) {
    state.SkipWithError("no proof");
    return;
  }
  std::array<uint8_t, vantorel::kSessionProofSize> plain{};
  for (auto _ : state) {
    const int length = session.Decrypt(proof, plain);
    benchmark::DoNotOptimize(plain);
    if (length != static_cast<int>(vantorel::kSessionDigestSize)) state.SkipWithError("proof did not decrypt");
  }
  // The session is held for writing through the whole loop, so no locking is part of the measured
  // time.
  session.UnlockWrite();
}
BENCHMARK(BM_DecryptProof);

void BM_DecryptReferenceFreshContext(benchmark::State& state) {
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 16> iv{};
  key.fill(0x11);
  iv.fill(0x22);
  std::array<unsigned char, 32> digest{};
  std::array<unsigned char, 64> proof{};
  int first = 0;
  int last = 0;
  EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(encrypt, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
  // CBC padding adds a full block to the 32 bytes: this call writes 32, the final one 16, together
  // 48 of the 64 in `proof`.
  EVP_EncryptUpdate(encrypt, proof.data(), &first, digest.data(), static_cast<int>(digest.size()));
  EVP_EncryptFinal_ex(encrypt, proof.data() + first, &last);
  EVP_CIPHER_CTX_free(encrypt);
  // Decryption may need room for its input and one more block: 48 + 16 = 64.
  std::array<unsigned char, 64> plain{};
  for (auto _ : state) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int out_first = 0;
    int out_last = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_DecryptUpdate(context, plain.data(), &out_first, proof.data(), first + last);
    // The final step checks the padding and returns 1 only when it is right.
    const int ok = EVP_DecryptFinal_ex(context, plain.data() + out_first, &out_last);
    EVP_CIPHER_CTX_free(context);
    benchmark::DoNotOptimize(plain);
    if (ok != 1) state.SkipWithError("reference did not decrypt");
  }
}
BENCHMARK(BM_DecryptReferenceFreshContext);

}  // namespace
