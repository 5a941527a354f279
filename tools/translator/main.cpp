// sh4xlate: translates a static SH-4 program ahead of time into shard source
// files of translated functions with their record table, and a JSON report.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/game_description.hpp"
#include "host/output_file.hpp"
#include "host/regular_file.hpp"
#include "host/sha1.hpp"
#include "sh4/runtime.hpp"
#include "tools/elf_image.hpp"
#include "tools/translator/forms.hpp"
#include "tools/translator/parallel.hpp"
#include "tools/translator/relocate.hpp"

namespace {

using namespace vorda::xlate;

// Goes to stdout for --help and to stderr when the arguments make no sense. The defaults quoted
// here live elsewhere, so a change to run() or jobs() has to be repeated in this text. By the
// weight formula a body of 480 instructions counts 480 + 480*480/480 = 960, twice its length,
// while one of 48 counts about 53.
constexpr const char* kUsage =
    "usage: sh4xlate [options] [PROGRAM.elf]\n"
    "Translates a static SH-4 program into C++ shards of translated functions and a JSON report.\n"
    "  --out DIR               directory of the generated files (default .)\n"
    "  --table NAME            record table vorda::sh4::NAME (default translated_functions)\n"
    "  --shards N              number of shard files (default 1)\n"
    "  --shard-instructions K  fill only as many of the files as weigh about K each, the dearest first\n"
    "                          (a body of n guest instructions weighs n + n*n/480, the compile cost of\n"
    "                          as many in small bodies; the rest stay empty); all N once the program\n"
    "                          weighs more than N * K\n"
    "  --report FILE           JSON report (default DIR/NAME.json)\n"
    "  --description FILE      game description: [binary] entry, [functions] extra and exclude, [hooks],\n"
    "                          [[relocations]] (each one relocated_module_X.cpp and .json in DIR);\n"
    "                          without PROGRAM.elf its [binary] path is read as a raw image at link_address\n"
    "  --binary FILE           with --description: the raw image to read in place of its [binary] path\n"
    "  --hook-namespace NS     C++ namespace of the description's hooks\n"
    "  --untranslated A,B,...  functions left to the interpreter (no record)\n"
    "  --leave-every K         also leave every K-th function (in address order) to the interpreter\n"
    "  --no-fold A,B,...       literals always loaded at run time\n"
    "  --no-symbols            do not seed function starts from the ELF's symbols\n"
    "  --jobs N                threads that translate (default: the host's cores, at most 16)\n"
    "  --miscompile A,B,...    test only: translate the instructions at these addresses wrong by one bit\n"
    "                          (@FILE: the list in FILE)\n";

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10. `what` names
// the option in the error.
uint32_t parse_u32(const std::string& text, const char* what) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Empty text needs its own test, since strtoull then stops at the terminator just as after a
  // full parse. `*end` rejects trailing characters as in "12x", errno a value beyond 64 bits, and
  // the last test one beyond 32.
  if (text.empty() || !end || *end || errno || v > 0xFFFFFFFFull)
    throw std::runtime_error(std::string(what) + " needs an unsigned 32-bit number, not '" + text + "'");
  return uint32_t(v);
}

// Splits at commas and collapses duplicates. An empty item is an error rather than skipped, as
// parse_u32 refuses it: "", "1,,2" and "1," all throw.
std::set<uint32_t> parse_list(const std::string& text, const char* what) {
  std::set<uint32_t> out;
  size_t pos = 0;
  // `<=` so that a trailing comma still yields its empty last item: for "1," pos becomes 2, equal
  // to the size, and the empty item is refused.
  while (pos <= text.size()) {
    const size_t comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    out.insert(parse_u32(item, what));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

bool valid_identifier(const std::string& s, bool qualified) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A "::" pair is stepped over as one separator, though not at the start, so "a::b" passes
    // while "::a" and "a:b" fail. A trailing "a::" gets through the loop and is caught by the last
    // return.
    if (qualified && c == ':' && i + 1 < s.size() && s[i + 1] == ':' && i > 0) {
      ++i;
      continue;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    if (i == 0 && std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return s.back() != ':';
}

// Throws on failure, which for_each_item carries from a worker thread back to run().
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::string error;
  if (!vorda::host::write_output_file(path.string(), text.data(), text.size(), error))
    throw std::runtime_error("cannot write " + path.string() + ": " + error);
}

// Reads the options, fills one Program from an ELF or a raw image, adds the description's starts
// and hooks, then translates and writes. Returns 0 on success or --help and 2 after printing the
// usage for bad arguments; other failures are thrown to main().
int run(int argc, char** argv) {
  std::string out_dir = ".", report_path, description_path, program_path, binary_path;
  ShardSettings settings;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves `i` past it, so call it once per
    // option. The value is taken even when it begins with a dash.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--out") {
      out_dir = value();
    } else if (a == "--table") {
      settings.table = value();
      if (!valid_identifier(settings.table, false))
        throw std::runtime_error("--table needs a C++ identifier, not '" + settings.table + "'");
    } else if (a == "--shards") {
      settings.shards = parse_u32(value(), "--shards");
      if (settings.shards == 0 || settings.shards > 4096) throw std::runtime_error("--shards must be 1 to 4096");
    } else if (a == "--shard-instructions") {
      settings.shard_instructions = parse_u32(value(), "--shard-instructions");
      if (settings.shard_instructions == 0) throw std::runtime_error("--shard-instructions must be at least 1");
    } else if (a == "--report") {
      report_path = value();
    } else if (a == "--description") {
      description_path = value();
    } else if (a == "--binary") {
      binary_path = value();
    } else if (a == "--hook-namespace") {
      settings.hook_namespace = value();
      if (!valid_identifier(settings.hook_namespace, true))
        throw std::runtime_error("--hook-namespace needs a C++ namespace name, not '" + settings.hook_namespace + "'");
    } else if (a == "--untranslated") {
      // Repeated options add up here, and the description's exclude list joins the same set later.
      auto list = parse_list(value(), "--untranslated");
      options.untranslated.insert(list.begin(), list.end());
    } else if (a == "--leave-every") {
      options.leave_every = parse_u32(value(), "--leave-every");
    } else if (a == "--no-fold") {
      auto list = parse_list(value(), "--no-fold");
      options.no_fold.insert(list.begin(), list.end());
    } else if (a == "--miscompile") {
      std::string list = value();
      if (!list.empty() && list[0] == '@') {  // the list in a file, written at build time
        std::string text;
        if (vorda::host::read_regular_file(list.substr(1), 1u << 20, text) != vorda::host::ReadStatus::ok)
          throw std::runtime_error("cannot read " + list.substr(1));
        // Trailing newlines must go, since parse_u32 refuses anything after the number. If the
        // text is newlines only, npos + 1 wraps to 0 and the list is empty, which parse_list
        // rejects.
        list = text.substr(0, text.find_last_not_of("\n") + 1);
      }
      // Assigned, not merged: the last --miscompile wins, unlike --untranslated and --no-fold.
      settings.miscompile = parse_list(list, "--miscompile");
    } else if (a == "--jobs") {
      const uint32_t jobs = parse_u32(value(), "--jobs");
      if (jobs == 0 || jobs > 256) throw std::runtime_error("--jobs must be 1 to 256");
      // Takes effect at once, ahead of the translation and writing further down.
      set_jobs(jobs);
    } else if (a == "--no-symbols") {
      options.symbols = false;
    } else if (program_path.empty() && !a.empty() && a[0] != '-') {
      // Only the first plain argument is the program; a second one, like an unknown option, ends
      // in the usage text.
      program_path = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  Program program;
  vorda::host::GameDescription description;
  const bool have_description = !description_path.empty();
  if (have_description) {
    std::string error;
    if (!vorda::host::load_game_description(description_path, description, error)) throw std::runtime_error(error);
  }
  // An ELF on the command line takes precedence: the description then still gives starts, hooks
  // and relocations, but its binary path and link address go unused.
  if (!program_path.empty()) {
    const auto elf = vorda::tools::read_elf(program_path, vorda::tools::kElfMachineSh);
    for (const auto& seg : elf.segments) program.image.add(seg.address, seg.bytes, seg.executable);
    program.seeds.insert(elf.entry);
    if (options.symbols)
      for (const auto& sym : elf.functions) program.seeds.insert(sym.address & ~1u);
    settings.source_name = std::filesystem::path(program_path).filename().string();
    // The digest covers the whole ELF file, headers included, so the bytes are read again rather
    // than taken from the segments.
    std::vector<uint8_t> file;
    if (vorda::host::read_regular_file(program_path, 1u << 30, file) != vorda::host::ReadStatus::ok)
      throw std::runtime_error("cannot read " + program_path);
    settings.image_sha1 = vorda::host::sha1_hex(file.data(), file.size());
  } else if (have_description) {
    std::vector<uint8_t> bytes;
    const std::filesystem::path path = binary_path.empty() ? description.binary_path : std::filesystem::path(binary_path);
    if (vorda::host::read_regular_file(path, 64u << 20, bytes) != vorda::host::ReadStatus::ok)
      throw std::runtime_error("cannot read " + path.string());
    program.image.add(description.link_address, bytes);
    settings.source_name = path.filename().string();
    settings.image_sha1 = vorda::host::sha1_hex(bytes.data(), bytes.size());
  } else {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // With neither an ELF nor a description the run has already returned 2, so what arrives here
  // with --binary and fails is a run that also names a PROGRAM.elf.
  if (!binary_path.empty() && (!have_description || !program_path.empty()))
    throw std::runtime_error("--binary needs --description and no PROGRAM.elf");
  if (have_description) {
    program.seeds.insert(description.entry);
    program.seeds.insert(description.extra.begin(), description.extra.end());
    options.untranslated.insert(description.exclude.begin(), description.exclude.end());
    // A hooked address is also a function start. The name splits at its last '@': "foo@entry"
    // gives base "foo" and kind "@entry". Without an '@' the kind stays empty and the hook is
    // refused.
    for (const auto& [address, name] : description.hooks) {
      program.seeds.insert(address);
      const auto at = name.rfind('@');
      const std::string base = name.substr(0, at);
      const std::string kind = at == std::string::npos ? "" : name.substr(at);
      if (!valid_identifier(base, false) || (kind != "@entry" && kind != "@exit"))
        throw std::runtime_error("hook " + vorda::sh4::hex32(address) + " = \"" + name +
                                 "\" must be NAME@entry or NAME@exit");
      (kind == "@entry" ? program.hooks[address].entry : program.hooks[address].exit) = base;
    }
    // Stands before the check below so that any start it adds is checked too.
    seed_relocation_sources(program, description.relocations);
  }
  // Instructions are two bytes wide, so a start must be even with both bytes in the image. ELF
  // symbols had their low bit cleared above; the entry and the description's addresses did not,
  // and an odd one stops the run.
  for (uint32_t s : program.seeds)
    if ((s & 1) || !program.image.contains(s, 2))
      throw std::runtime_error("function start " + vorda::sh4::hex32(s) + " is not an even address of the image");

  // These passes work on the same Program in turn, and emission comes last because it reads what
  // they leave there.
  discover(program, options);
  plan_fp_modes(program);
  settle_owners(program);
  auto files = emit_shards(program, settings);
  if (have_description) {
    const auto modules = emit_relocations(program, description.relocations, settings);
    files.insert(files.end(), modules.begin(), modules.end());
  }
  std::filesystem::create_directories(out_dir);
  // Names become paths under out_dir before the parallel writes, so each task touches just its own
  // entry. A path given with --report is not put under out_dir.
  for (auto& [name, text] : files) name = (std::filesystem::path(out_dir) / name).string();
  if (report_path.empty()) report_path = (std::filesystem::path(out_dir) / (settings.table + ".json")).string();
  // A failed write throws here, so the report is not written after an incomplete set of files.
  for_each_item(files.size(), [&](size_t i) { write_file(files[i].first, files[i].second); });
  write_file(report_path, report_json(program, settings));  // after the files: it may name one of them
  return 0;
}

}  // namespace

// Turns any standard exception into one line on stderr and exit status 1, distinct from the 2 for
// bad usage.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sh4xlate: %s\n", e.what());
    return 1;
  }
}
