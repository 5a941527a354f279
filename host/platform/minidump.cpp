#include "host/platform/minidump.hpp"

#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/platform/safe_io.hpp"

namespace vorda::host {

namespace {

// Standard stream types and record sizes of the format.
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;
constexpr uint32_t kThreadInfoListStream = 17;
constexpr uint32_t kStreamCount = 9;
constexpr uint32_t kContextSize = 1232;  // the AMD64 register context
constexpr uint32_t kModuleSize = 108;
constexpr uint32_t kThreadInfoSize = 64;

constexpr size_t kMaxRanges = 4096;
constexpr uint64_t kAroundPointer = 128;  // bytes kept on each side of a pointer
constexpr uint64_t kStackLimit = 1 << 20;
constexpr size_t kMaxModules = 512;
constexpr size_t kMaxThreads = 1024;

struct Range {
  uint64_t start, end;
  uint32_t rva;
};

struct SystemFacts {
  uint16_t level = 0, revision = 0;
  uint8_t processors = 1;
  uint32_t major = 0, minor = 0, build = 0;
  uint32_t vendor[3] = {};
  uint32_t version = 0, features = 0, amd_features = 0;
  uint16_t csd[256] = {};
  uint32_t csd_len = 0;  // in UTF-16 units
};

SystemFacts facts;
Range ranges[kMaxRanges];
size_t range_count;
LoadedModule modules[kMaxModules];
uint32_t module_name_rva[kMaxModules];
uint32_t module_cv_rva[kMaxModules];
uint32_t module_cv_size[kMaxModules];
uint32_t thread_ids[kMaxThreads];
char status_text[16384];
uint16_t wide[4096];
uint8_t zeros[4096];

// Little-endian fields at fixed offsets of a record.
struct Record {
  uint8_t bytes[kContextSize] = {};
  uint32_t size = 0;
  void u16(uint32_t off, uint16_t v) { std::memcpy(bytes + off, &v, 2); }
  void u32(uint32_t off, uint32_t v) { std::memcpy(bytes + off, &v, 4); }
  void u64(uint32_t off, uint64_t v) { std::memcpy(bytes + off, &v, 8); }
  void u8(uint32_t off, uint8_t v) { bytes[off] = v; }
};

class Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  bool ok() const { return ok_; }
  uint32_t pos() const { return static_cast<uint32_t>(pos_); }

  uint32_t put(const void* data, size_t size) {
    uint32_t at = pos();
    if (ok_ && !safe::write_all(fd_, data, size)) ok_ = false;
    pos_ += size;
    return at;
  }
  uint32_t put(const Record& r) { return put(r.bytes, r.size); }
  uint32_t put_u32(uint32_t v) { return put(&v, 4); }

  // Memory of this process; what cannot be read is written as zeros.
  uint32_t put_memory(uint64_t addr, uint64_t size) {
    uint32_t at = pos();
    while (ok_ && size > 0) {
      size_t chunk = size < sizeof zeros ? static_cast<size_t>(size) : sizeof zeros;
      // The raw call: a sanitizer's write() would check the memory first.
      ssize_t n = syscall(SYS_write, fd_, reinterpret_cast<const void*>(addr), chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EFAULT) {
        if (!safe::write_all(fd_, zeros, chunk)) ok_ = false;
        n = static_cast<ssize_t>(chunk);
      } else if (n <= 0) {
        ok_ = false;
        break;
      }
      addr += static_cast<uint64_t>(n);
      size -= static_cast<uint64_t>(n);
      pos_ += static_cast<uint64_t>(n);
    }
    if (pos_ > 0xFFFFFFFFu) ok_ = false;
    return at;
  }

  // A length-prefixed UTF-16 string, from UTF-8.
  uint32_t put_string(const char* s, size_t n) {
    size_t len = 0;
    for (size_t i = 0; i < n && len + 2 < sizeof wide / 2;) {
      uint32_t c = static_cast<uint8_t>(s[i]);
      int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      if (extra) c &= 0x3Fu >> extra;
      ++i;
      for (int k = 0; k < extra && i < n; ++k, ++i) c = c << 6 | (static_cast<uint8_t>(s[i]) & 0x3F);
      if (c >= 0x10000) {
        c -= 0x10000;
        wide[len++] = static_cast<uint16_t>(0xD800 | c >> 10);
        wide[len++] = static_cast<uint16_t>(0xDC00 | (c & 0x3FF));
      } else {
        wide[len++] = static_cast<uint16_t>(c);
      }
    }
    wide[len] = 0;
    uint32_t at = put_u32(static_cast<uint32_t>(len * 2));
    put(wide, (len + 1) * 2);
    return at;
  }

  void align4() {
    static const uint8_t pad[4] = {};
    if (pos_ & 3) put(pad, 4 - (pos_ & 3));
  }

 private:
  int fd_;
  uint64_t pos_ = 0;
  bool ok_ = true;
};

void add_range(const ProcessMaps& maps, uint64_t lo, uint64_t hi) {
  if (range_count == kMaxRanges || lo >= hi) return;
  const Mapping* m = maps.find(lo);
  if (!m || !m->read) return;
  if (m->path_len >= 6 && std::memcmp(m->path, "[vvar]", 6) == 0) return;
  if (hi > m->end) hi = m->end;
  ranges[range_count++] = {lo, hi, 0};
}

void add_around(const ProcessMaps& maps, uint64_t p) {
  if (p < 4096) return;
  const Mapping* m = maps.find(p);
  if (!m || !m->read) return;
  uint64_t lo = p - kAroundPointer < m->start || p < kAroundPointer ? m->start : p - kAroundPointer;
  add_range(maps, lo, p + kAroundPointer);
}

void sort_and_merge() {
  for (size_t i = 1; i < range_count; ++i) {
    Range r = ranges[i];
    size_t j = i;
    for (; j > 0 && ranges[j - 1].start > r.start; --j) ranges[j] = ranges[j - 1];
    ranges[j] = r;
  }
  size_t out = 0;
  for (size_t i = 0; i < range_count; ++i) {
    if (out > 0 && ranges[i].start <= ranges[out - 1].end) {
      if (ranges[i].end > ranges[out - 1].end) ranges[out - 1].end = ranges[i].end;
    } else {
      ranges[out++] = ranges[i];
    }
  }
  range_count = out;
}

size_t list_threads() {
  int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  alignas(8) char buf[4096];
  size_t n = 0;
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      auto* d = reinterpret_cast<dirent64*>(buf + off);
      uint32_t tid = 0;
      bool number = d->d_name[0] != 0;
      for (const char* c = d->d_name; *c; ++c) {
        if (*c < '0' || *c > '9') number = false;
        tid = tid * 10 + static_cast<uint32_t>(*c - '0');
      }
      if (number && n < kMaxThreads) thread_ids[n++] = tid;
      off += d->d_reclen;
    }
  }
  ::close(fd);
  return n;
}

// Pointers on the crashing thread's stack, which may hold a sanitizer's
// poisoned bytes.
__attribute__((no_sanitize("address"))) void add_stack_pointers(const ProcessMaps& maps, uint64_t lo, uint64_t hi) {
  for (uint64_t p = (lo + 7) & ~uint64_t{7}; p + 8 <= hi; p += 8) {
    add_around(maps, *reinterpret_cast<const uint64_t*>(p));
  }
}

#if defined(__x86_64__)
// Its copying loops stay loops: the sanitizer would check a call of memcpy.
#if defined(__clang__)
__attribute__((no_sanitize("address"), no_builtin("memcpy", "memset"))) void fill_context(
#else
__attribute__((no_sanitize("address"), optimize("no-tree-loop-distribute-patterns"))) void fill_context(
#endif
    Record& r, const ucontext_t* uc) {
  const greg_t* g = uc->uc_mcontext.gregs;
  r.size = kContextSize;
  r.u32(48, 0x0010000F);  // AMD64: control, integer, segments, floating point
  uint64_t segs = static_cast<uint64_t>(g[REG_CSGSFS]);
  r.u16(56, static_cast<uint16_t>(segs));
  r.u16(58, 0x2B);
  r.u16(60, 0x2B);
  r.u16(62, static_cast<uint16_t>(segs >> 32));
  r.u16(64, static_cast<uint16_t>(segs >> 16));
  r.u16(66, static_cast<uint16_t>(segs >> 48) ? static_cast<uint16_t>(segs >> 48) : 0x2B);
  r.u32(68, static_cast<uint32_t>(g[REG_EFL]));
  const int order[17] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (int i = 0; i < 17; ++i) r.u64(120 + 8 * static_cast<uint32_t>(i), static_cast<uint64_t>(g[order[i]]));
  if (uc->uc_mcontext.fpregs) {
    const auto* fx = reinterpret_cast<const uint8_t*>(uc->uc_mcontext.fpregs);
    for (uint32_t i = 0; i < 512; ++i) r.bytes[256 + i] = fx[i];
    r.u32(52, uc->uc_mcontext.fpregs->mxcsr);
  }
}
#endif

}  // namespace

void prepare_minidump_system_info() {
  // Each installation of the crash filter reads the facts afresh.
  facts = SystemFacts{};
  unsigned a, b, c, d;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    facts.vendor[0] = b;
    facts.vendor[1] = d;
    facts.vendor[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    unsigned family = (a >> 8) & 0xF, model = (a >> 4) & 0xF;
    if (family == 0xF) family += (a >> 20) & 0xFF;
    if (family >= 6) model |= ((a >> 16) & 0xF) << 4;
    facts.level = static_cast<uint16_t>(family);
    facts.revision = static_cast<uint16_t>(model << 8 | (a & 0xF));
    facts.version = a;
    facts.features = d;
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) facts.amd_features = d;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  facts.processors = static_cast<uint8_t>(cpus < 1 ? 1 : cpus > 255 ? 255 : cpus);
  utsname u{};
  if (uname(&u) == 0) {
    const char* p = u.release;
    uint32_t* fields[3] = {&facts.major, &facts.minor, &facts.build};
    for (uint32_t* f : fields) {
      while (*p >= '0' && *p <= '9') *f = *f * 10 + static_cast<uint32_t>(*p++ - '0');
      if (*p == '.') ++p;
    }
    safe::Text t;
    t.str(u.sysname).chr(' ').str(u.release).chr(' ').str(u.version).chr(' ').str(u.machine);
    for (size_t i = 0; i < t.size() && facts.csd_len + 1 < 256; ++i) facts.csd[facts.csd_len++] = static_cast<uint8_t>(t.data()[i]);
  }
}

// Runs on whatever signal stack the crashing thread has, which may be a
// sanitizer's small one: no redzones around its records.
__attribute__((no_sanitize("address"))) bool write_minidump(int fd, const siginfo_t* info, const ucontext_t* uc,
                                                            uint32_t thread_id, const ProcessMaps& maps) {
#if !defined(__x86_64__)
  (void)fd, (void)info, (void)uc, (void)thread_id, (void)maps;
  return false;
#else
  const greg_t* g = uc->uc_mcontext.gregs;
  const uint64_t rip = static_cast<uint64_t>(g[REG_RIP]);
  const uint64_t rsp = static_cast<uint64_t>(g[REG_RSP]);

  // Memory: the stack from below the red zone up, the code at the fault, and
  // around every pointer in the registers and on the stack.
  range_count = 0;
  uint64_t stack_lo = 0, stack_hi = 0;
  const Mapping* stack = maps.find(rsp);
  if (!stack || !stack->read) {
    // An overflowed stack: rsp lies just below the stack's lowest page.
    stack = maps.find((rsp & ~uint64_t{0xFFF}) + 0x1000);
    if (stack && (!stack->read || stack->start - rsp > 0x10000)) stack = nullptr;
  }
  if (stack) {
    stack_lo = rsp - 128 < stack->start || rsp < 128 ? stack->start : rsp - 128;
    stack_hi = stack->end - stack_lo > kStackLimit ? stack_lo + kStackLimit : stack->end;
    add_range(maps, stack_lo, stack_hi);
  }
  add_around(maps, rip);
  for (int i = 0; i < NGREG; ++i) add_around(maps, static_cast<uint64_t>(g[i]));
  add_stack_pointers(maps, stack_lo, stack_hi);
  sort_and_merge();

  Writer w(fd);
  uint8_t head[32 + kStreamCount * 12] = {};
  w.put(head, sizeof head);
  uint32_t dir[kStreamCount][3];
  uint32_t streams = 0;
  auto stream = [&](uint32_t type, uint32_t rva) {
    dir[streams][0] = type;
    dir[streams][1] = w.pos() - rva;
    dir[streams][2] = rva;
    ++streams;
  };

  // System info.
  uint32_t csd = w.put_u32(facts.csd_len * 2);
  w.put(facts.csd, (facts.csd_len + 1) * 2);
  w.align4();
  Record r;
  r.size = 56;
  r.u16(0, 9);  // AMD64
  r.u16(2, facts.level);
  r.u16(4, facts.revision);
  r.u8(6, facts.processors);
  r.u8(7, 1);
  r.u32(8, facts.major);
  r.u32(12, facts.minor);
  r.u32(16, facts.build);
  r.u32(20, 0x8201);  // Linux
  r.u32(24, csd);
  for (int i = 0; i < 3; ++i) r.u32(32 + 4 * static_cast<uint32_t>(i), facts.vendor[i]);
  r.u32(44, facts.version);
  r.u32(48, facts.features);
  r.u32(52, facts.amd_features);
  uint32_t at = w.put(r);
  stream(kSystemInfoStream, at);

  // Process id.
  Record misc;
  misc.size = 24;
  misc.u32(0, 24);
  misc.u32(4, 1);
  misc.u32(8, static_cast<uint32_t>(getpid()));
  at = w.put(misc);
  stream(kMiscInfoStream, at);

  // Memory, then its list.
  for (size_t i = 0; i < range_count; ++i) {
    ranges[i].rva = w.put_memory(ranges[i].start, ranges[i].end - ranges[i].start);
  }
  w.align4();
  at = w.put_u32(static_cast<uint32_t>(range_count));
  for (size_t i = 0; i < range_count; ++i) {
    Record d;
    d.size = 16;
    d.u64(0, ranges[i].start);
    d.u32(8, static_cast<uint32_t>(ranges[i].end - ranges[i].start));
    d.u32(12, ranges[i].rva);
    w.put(d);
  }
  stream(kMemoryListStream, at);

  // The crashing thread.
  Record context;
  fill_context(context, uc);
  uint32_t context_rva = w.put(context);
  uint32_t stack_rva = 0;
  for (size_t i = 0; i < range_count; ++i) {
    if (ranges[i].start <= stack_lo && stack_lo < ranges[i].end) {
      stack_rva = ranges[i].rva + static_cast<uint32_t>(stack_lo - ranges[i].start);
    }
  }
  at = w.put_u32(1);
  Record t;
  t.size = 48;
  t.u32(0, thread_id);
  t.u64(24, stack_lo);
  t.u32(32, static_cast<uint32_t>(stack_hi - stack_lo));
  t.u32(36, stack_rva);
  t.u32(40, kContextSize);
  t.u32(44, context_rva);
  w.put(t);
  stream(kThreadListStream, at);

  // Every thread of the process.
  size_t threads = list_threads();
  Record info_head;
  info_head.size = 12;
  info_head.u32(0, 12);
  info_head.u32(4, kThreadInfoSize);
  info_head.u32(8, static_cast<uint32_t>(threads));
  at = w.put(info_head);
  for (size_t i = 0; i < threads; ++i) {
    Record e;
    e.size = kThreadInfoSize;
    e.u32(0, thread_ids[i]);
    // Writing thread, no TEB; the others also have no context.
    e.u32(4, thread_ids[i] == thread_id ? 0x22 : 0x30);
    w.put(e);
  }
  stream(kThreadInfoListStream, at);

  // The exception: the signal, its code, and for memory faults the access
  // kind (0 read, 1 write, 8 execute) and the data address.
  Record x;
  x.size = 168;
  x.u32(0, thread_id);
  x.u32(8, static_cast<uint32_t>(info->si_signo));
  x.u32(12, static_cast<uint32_t>(info->si_code));
  x.u64(24, rip);
  if ((info->si_signo == SIGSEGV || info->si_signo == SIGBUS) && info->si_code > 0) {
    uint64_t err = static_cast<uint64_t>(g[REG_ERR]);
    x.u32(32, 2);
    x.u64(40, err & 0x10 ? 8 : err & 2 ? 1 : 0);
    x.u64(48, reinterpret_cast<uint64_t>(info->si_addr));
  }
  x.u32(160, kContextSize);
  x.u32(164, context_rva);
  at = w.put(x);
  stream(kExceptionStream, at);

  // Modules: names and build ids first, then the list.
  size_t module_count = maps.modules(modules, kMaxModules);
  for (size_t i = 0; i < module_count; ++i) {
    module_name_rva[i] = w.put_string(modules[i].path, modules[i].path_len);
    w.align4();
    uint8_t cv[4 + 64];
    const uint32_t signature = 0x4270454C;  // ELF build id record
    std::memcpy(cv, &signature, 4);
    size_t id = maps.build_id(modules[i], cv + 4, 64);
    module_cv_size[i] = id ? static_cast<uint32_t>(4 + id) : 0;
    module_cv_rva[i] = id ? w.put(cv, 4 + id) : 0;
    w.align4();
  }
  at = w.put_u32(static_cast<uint32_t>(module_count));
  for (size_t i = 0; i < module_count; ++i) {
    Record m;
    m.size = kModuleSize;
    m.u64(0, modules[i].base);
    m.u32(8, static_cast<uint32_t>(modules[i].size));
    m.u32(20, module_name_rva[i]);
    m.u32(76, module_cv_size[i]);
    m.u32(80, module_cv_rva[i]);
    w.put(m);
  }
  stream(kModuleListStream, at);

  // Linux streams: the maps as read, and the process status.
  at = w.put(maps.text(), maps.text_size());
  stream(kMinidumpLinuxMaps, at);
  w.align4();
  long status = safe::read_file("/proc/self/status", status_text, sizeof status_text);
  at = w.put(status_text, status > 0 ? static_cast<size_t>(status) : 0);
  stream(kMinidumpLinuxProcStatus, at);

  // Header and directory.
  Record h;
  h.size = 32;
  h.u32(0, 0x504D444D);  // "MDMP"
  h.u32(4, 0xA793);
  h.u32(8, streams);
  h.u32(12, 32);
  h.u32(20, static_cast<uint32_t>(::time(nullptr)));
  h.u64(24, 0x1040);  // indirectly referenced memory, thread info
  std::memcpy(head, h.bytes, 32);
  std::memcpy(head + 32, dir, streams * 12);
  if (!w.ok()) return false;
  return ::pwrite(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
#endif
}

}  // namespace vorda::host
