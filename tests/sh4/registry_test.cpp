#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "mem/bare_memory.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"

namespace {

using namespace vorda::sh4;
using vorda::Memory;
using vorda::mem::BareMemory;

// Distinct entry functions: each leaves its own number in R0, so the compiler
// cannot fold them together and a test can tell which one ran.
template <int N>
void numbered(Context& ctx, Memory&) {
  ctx.r[0] = N;
}

template <int... N>
constexpr std::array<EntryFn, sizeof...(N)> make_entries(std::integer_sequence<int, N...>) {
  return {&numbered<N>...};
}
constexpr auto kEntries = make_entries(std::make_integer_sequence<int, 512>{});

// Every record this process registers, mirrored for the reference search:
// the registry is process-wide and cannot be emptied.
std::vector<TranslatedFunction>& all_records() {
  static std::vector<TranslatedFunction> list;
  return list;
}

void add(std::vector<TranslatedFunction> table) {
  register_functions(table.data(), table.size());
  for (auto f : table) {
    f.guest_start &= kPhysMask;
    f.guest_end &= kPhysMask;
    all_records().push_back(f);
  }
}

struct Ranges {
  uint32_t lo = 0, hi = 0;
  std::vector<std::pair<uint32_t, uint32_t>> list;
};

bool matches(const TranslatedFunction& f, Memory* m, uint32_t at) {
  if (!f.expected_code) return true;
  if (!m) return false;
  for (uint32_t i = 0; i < f.expected_count; ++i)
    if (m->read16(at + 2 * i) != f.expected_code[i]) return false;
  return true;
}

// The set of entries an uncached exact lookup may return (the order among
// records equal in start and in having code is unspecified).
std::set<EntryFn> reference_entry(uint32_t a, Memory* m, const Ranges& r) {
  const uint32_t k = a & kPhysMask;
  if (r.lo != r.hi && (r.lo & kPhysMask) <= k && k < (r.hi & kPhysMask)) return {nullptr};
  const std::pair<uint32_t, uint32_t>* last = nullptr;
  for (const auto& range : r.list) {
    if (range.first >= range.second) continue;
    std::pair<uint32_t, uint32_t> masked{range.first & kPhysMask, range.second & kPhysMask};
    if (masked.first <= k && (!last || masked > *last)) last = &range;
  }
  if (last && k < (last->second & kPhysMask)) return {nullptr};
  std::set<EntryFn> with_code, without;
  for (const auto& f : all_records()) {
    if (f.guest_start != k) continue;
    if (f.expected_code) {
      if (matches(f, m, a)) with_code.insert(f.entry);
    } else {
      without.insert(f.entry);
    }
  }
  if (!with_code.empty()) return with_code;
  if (!without.empty()) return without;
  return {nullptr};
}

std::set<const void*> reference_containing(uint32_t a, Memory* m) {
  const uint32_t k = a & kPhysMask;
  uint32_t best = 0;
  bool found = false;
  std::vector<const TranslatedFunction*> hits;
  for (const auto& f : all_records())
    if (f.guest_end != 0 && f.guest_start <= k && k < f.guest_end && matches(f, m, f.guest_start)) {
      hits.push_back(&f);
      if (!found || f.guest_start > best) best = f.guest_start, found = true;
    }
  if (!found) return {nullptr};
  std::set<const void*> without, with_code;
  for (auto* f : hits)
    if (f->guest_start == best) (f->expected_code ? with_code : without).insert(reinterpret_cast<const void*>(f->entry));
  return without.empty() ? with_code : without;
}

const void* containing_entry(uint32_t a, Memory* m) {
  const TranslatedFunction* f = find_containing_function(a, m);
  return f ? reinterpret_cast<const void*>(f->entry) : nullptr;
}

class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_interpret_range(0, 0);
    set_interpret_ranges({});
  }
  // A computed call through `site`: the R0 its entry leaves, or -1 when
  // there is no translated code at `target` (and no hooks to take the call).
  int call(CallSite& site, uint32_t target) {
    Context ctx{};
    try {
      call_dynamic(ctx, mem, target, site);
    } catch (const std::runtime_error&) {
      return -1;
    }
    return int(ctx.r[0]);
  }
  BareMemory mem;
};

const uint16_t kCodeA[] = {0x000B, 0x0009};  // rts; nop
const uint16_t kCodeB[] = {0x6003};

TEST_F(RegistryTest, ExactLookupCases) {
  // Window 0x0C100000: each case its own start.
  add({
      {0x8C100000, kEntries[1], nullptr, 0, 0x8C100040, nullptr},
      {0x0C102000, kEntries[2], nullptr, 0, 0x0C102010, nullptr},  // shares the slot of 0x0C100000
      {0x8C100100, kEntries[3], nullptr, 0, 0, nullptr},           // entry-only record
      {0x8C100200, kEntries[4], nullptr, 0, 0x8C100200, nullptr},  // start == end: an entry, never containing
  });
  struct Case {
    uint32_t address;
    EntryFn expect;
  } cases[] = {
      {0x8C100000, kEntries[1]}, {0x0C102000, kEntries[2]}, {0x8C100000, kEntries[1]},  // alternate one slot
      {0xAC100000, kEntries[1]}, {0x0C100000, kEntries[1]},                             // mirrors
      {0x8C100002, nullptr},     {0x8C100100, kEntries[3]},  {0x8C100200, kEntries[4]},
  };
  for (const auto& c : cases) EXPECT_EQ(find_entry(c.address, &mem), c.expect) << std::hex << c.address;
  EXPECT_EQ(find_containing_function(0x8C100100, &mem), nullptr);
  EXPECT_EQ(find_containing_function(0x8C100200, &mem), nullptr);
  EXPECT_EQ(containing_entry(0x8C10003E, &mem), reinterpret_cast<const void*>(kEntries[1]));
  EXPECT_EQ(find_containing_function(0x8C100040, &mem), nullptr);
}

TEST_F(RegistryTest, OverlappingExtentsGreatestStartWins) {
  add({
      {0x8C110000, kEntries[10], nullptr, 0, 0x8C110100, nullptr},
      {0x8C110040, kEntries[11], nullptr, 0, 0x8C110080, nullptr},
      {0x8C110060, kEntries[12], nullptr, 0, 0x8C110070, nullptr},
  });
  EXPECT_EQ(containing_entry(0x8C110050, &mem), reinterpret_cast<const void*>(kEntries[11]));
  EXPECT_EQ(containing_entry(0x8C110064, &mem), reinterpret_cast<const void*>(kEntries[12]));
  EXPECT_EQ(containing_entry(0x8C110074, &mem), reinterpret_cast<const void*>(kEntries[11]));
  EXPECT_EQ(containing_entry(0x8C1100F0, nullptr), reinterpret_cast<const void*>(kEntries[10]));
}

TEST_F(RegistryTest, InterpreterRanges) {
  add({
      {0x8C120000, kEntries[20], nullptr, 0, 0x8C120010, nullptr},
      {0x8C120100, kEntries[21], nullptr, 0, 0x8C120110, nullptr},
      {0x8C120200, kEntries[22], nullptr, 0, 0x8C120210, nullptr},
  });
  EXPECT_EQ(find_entry(0x8C120000, &mem), kEntries[20]);  // cached now
  set_interpret_range(0x8C120000, 0x8C120002);
  EXPECT_EQ(find_entry(0x0C120000, &mem), nullptr);  // the range setter cleared the cache
  set_interpret_range(0x8C120010, 0x8C120000);       // lo > hi matches nothing
  EXPECT_EQ(find_entry(0x8C120000, &mem), kEntries[20]);
  set_interpret_range(0, 0);

  // Only the last range starting at or below the address counts: the wide
  // first range does not cover 0x0C120200 because a later one starts below it.
  set_interpret_ranges({{0x8C1200F0, 0x8C120300}, {0x8C120180, 0x8C120190}, {0x8C120300, 0x8C120300}});
  EXPECT_EQ(find_entry(0x8C120100, &mem), nullptr);
  EXPECT_EQ(find_entry(0x8C120200, &mem), kEntries[22]);
  EXPECT_TRUE(in_interpret_range(0x0C120185));
  EXPECT_FALSE(in_interpret_range(0x0C120300));  // dropped: start >= end
  set_interpret_ranges({});
  EXPECT_EQ(find_entry(0x8C120100, &mem), kEntries[21]);
}

TEST_F(RegistryTest, ExpectedCodeDependsOnMemory) {
  add({
      {0x8C130000, kEntries[30], nullptr, 0, 0x8C130010, nullptr},
      {0x8C130000, kEntries[31], kCodeA, 2, 0x8C130010, nullptr},
      {0x8C130100, kEntries[32], kCodeB, 1, 0x8C130110, nullptr},
  });
  mem.write16(0x8C130000, kCodeA[0]);
  mem.write16(0x8C130002, kCodeA[1]);
  // Without memory a record with code is never accepted; the code-less one answers.
  EXPECT_EQ(find_entry(0x8C130000, nullptr), kEntries[30]);
  // That answer must not be cached over the record whose code is in memory.
  EXPECT_EQ(find_entry(0x8C130000, &mem), kEntries[31]);
  mem.write16(0x8C130002, 0x0019);
  EXPECT_EQ(find_entry(0x8C130000, &mem), kEntries[30]);
  EXPECT_EQ(find_entry(0x8C130100, &mem), nullptr);
  mem.write16(0x8C130100, kCodeB[0]);
  EXPECT_EQ(find_entry(0xAC130100, &mem), kEntries[32]);
  EXPECT_EQ(containing_entry(0x8C130104, &mem), reinterpret_cast<const void*>(kEntries[32]));
  EXPECT_EQ(find_containing_function(0x8C130104, nullptr), nullptr);
  // Among records with one start, the containing walk meets the code-less one first.
  EXPECT_EQ(containing_entry(0x8C130004, &mem), reinterpret_cast<const void*>(kEntries[30]));
}

TEST_F(RegistryTest, RegistrationAfterLookupsClearsTheCache) {
  add({{0x8C140000, kEntries[40], nullptr, 0, 0x8C140010, nullptr}});
  EXPECT_EQ(find_entry(0x8C142000, &mem), nullptr);
  EXPECT_EQ(find_entry(0x8C140000, &mem), kEntries[40]);  // fills the shared slot
  add({{0x8C142000, kEntries[41], nullptr, 0, 0x8C142010, nullptr}});
  EXPECT_EQ(find_entry(0x8C142000, &mem), kEntries[41]);
  register_functions(nullptr, 0);
  EXPECT_EQ(find_entry(0x8C140000, &mem), kEntries[40]);
}

// A computed call site runs its remembered entry only while find_entry would
// return it: never for a record with expected code, never after the
// interpreter ranges or the registrations change.
TEST_F(RegistryTest, CallSiteRemembersOnlyWhatFindEntryWouldGive) {
  add({
      {0x8C150000, kEntries[60], nullptr, 0, 0x8C150010, nullptr},
      {0x8C150100, kEntries[61], kCodeB, 1, 0x8C150110, nullptr},
  });
  CallSite site{};
  auto call = [&](uint32_t target) { return RegistryTest::call(site, target); };
  EXPECT_EQ(call(0x8C150000), 60);
  EXPECT_EQ(call(0x8C150000), 60);
  set_interpret_range(0x8C150000, 0x8C150002);
  EXPECT_EQ(call(0x8C150000), -1);
  set_interpret_range(0, 0);
  EXPECT_EQ(call(0xAC150000), 60);  // another mirror: the same entry

  mem.write16(0x8C150100, kCodeB[0]);
  EXPECT_EQ(call(0x8C150100), 61);
  mem.write16(0x8C150100, 0x0009);
  EXPECT_EQ(call(0x8C150100), -1);
  mem.write16(0x8C150100, kCodeB[0]);
  EXPECT_EQ(call(0x8C150100), 61);

  // A later registration at the remembered target takes over.
  EXPECT_EQ(call(0x8C150000), 60);
  add({{0x8C150000, kEntries[62], kCodeB, 1, 0x8C150010, nullptr}});
  mem.write16(0x8C150000, kCodeB[0]);
  EXPECT_EQ(call(0x8C150000), 62);
}

// A site that calls through a small table keeps its earlier targets: each
// call runs its own target's entry, in any order, and a registration since
// makes them all be looked up again.
TEST_F(RegistryTest, CallSiteEarlierTargetsRunTheirOwnEntries) {
  add({
      {0x8C160000, kEntries[63], nullptr, 0, 0x8C160010, nullptr},
      {0x8C160100, kEntries[64], nullptr, 0, 0x8C160110, nullptr},
      {0x8C160200, kEntries[65], nullptr, 0, 0x8C160210, nullptr},
      {0x8C160300, kEntries[66], nullptr, 0, 0x8C160310, nullptr},
      {0x8C160400, kEntries[67], nullptr, 0, 0x8C160410, nullptr},
  });
  CallSite site{};
  auto call = [&](uint32_t target) { return RegistryTest::call(site, target); };
  // Four targets fit the site, the fifth pushes the oldest out. A target
  // called twice in a row is then the one the inline test compares with,
  // wherever the site found it.
  const int order[] = {0, 1, 2, 3, 0, 2, 1, 3, 3, 0, 4, 1, 0, 4, 2, 2, 3, 0, 1, 4, 1, 1, 0, 0, 0};
  int previous = -1;
  for (int i : order) {
    EXPECT_EQ(call(0x8C160000 + 0x100 * i), 63 + i) << i;
    if (i == previous) {
      EXPECT_EQ(site.address, 0x8C160000u + 0x100 * i) << i;
    }
    previous = i;
  }

  // A record with expected code at a remembered target takes over.
  add({{0x8C160100, kEntries[68], kCodeB, 1, 0x8C160110, nullptr}});
  mem.write16(0x8C160100, kCodeB[0]);
  EXPECT_EQ(call(0x8C160000), 63);
  EXPECT_EQ(call(0x8C160100), 68);
  EXPECT_EQ(call(0x8C160000), 63);
}

TEST_F(RegistryTest, ContainingWalkStopsAfter1024Records) {
  std::vector<TranslatedFunction> table;
  table.push_back({0x8C200000, kEntries[50], nullptr, 0, 0x8C300000, nullptr});
  for (uint32_t i = 1; i <= 1024; ++i)
    table.push_back({0x8C200000 + 0x10 * i, kEntries[51], nullptr, 0, 0x8C200000 + 0x10 * i + 2, nullptr});
  add(table);
  // The outer record is the 1,024th examined below 0x8C203FF8 and the 1,025th below 0x8C204008.
  EXPECT_EQ(containing_entry(0x8C203FF8, &mem), reinterpret_cast<const void*>(kEntries[50]));
  EXPECT_EQ(find_containing_function(0x8C204008, &mem), nullptr);
}

// Random record sets against a brute-force search, in a window of their own.
TEST_F(RegistryTest, AgreesWithBruteForceOnRandomSets) {
  std::mt19937 rng(1234);
  const uint32_t base = 0x0C400000;
  static const uint16_t codes[][2] = {{0x0009, 0x000B}, {0x000B, 0x0009}, {0x6003, 0x0009}};
  auto addr = [&] { return base + 2 * (rng() % 200); };
  int entry_index = 100;
  for (int round = 0; round < 20; ++round) {
    std::vector<TranslatedFunction> table;
    for (int i = 0; i < 20; ++i) {
      uint32_t start = addr() | ((rng() % 8) << 29);
      uint32_t end = rng() % 5 == 0 ? 0 : start + 2 * (rng() % 64);
      int c = rng() % 4;
      table.push_back({start, kEntries[entry_index++ % 512], c < 3 ? codes[c] : nullptr, c < 3 ? 2u : 0u, end,
                       nullptr});
    }
    add(table);
    Ranges r;
    if (rng() % 2) {
      r.lo = addr();
      r.hi = addr();
    }
    for (int i = rng() % 4; i > 0; --i) r.list.emplace_back(addr(), addr());
    set_interpret_range(r.lo, r.hi);
    set_interpret_ranges(r.list);
    for (uint32_t a = base; a < base + 420; a += 2) mem.write16(a, codes[rng() % 3][rng() % 2]);
    for (int q = 0; q < 2000; ++q) {
      uint32_t a = addr() | ((rng() % 7) << 29);
      Memory* m = rng() % 4 ? &mem : nullptr;
      auto want = reference_entry(a, m, r);
      EXPECT_TRUE(want.count(find_entry(a, m))) << "round " << round << " address " << std::hex << a;
      auto want_c = reference_containing(a, m);
      EXPECT_TRUE(want_c.count(containing_entry(a, m))) << "round " << round << " address " << std::hex << a;
    }
  }
}

}  // namespace
