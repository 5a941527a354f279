// Relocated modules: blocks of the image that the program copies to another
// address and runs there, each translated as if linked at its destination,
// into one source file with its own record table and registration.

#include "tools/translator/relocate.hpp"

#include <stdexcept>

#include "sh4/runtime.hpp"

namespace vorda::xlate {

namespace {

std::string module_table(size_t index) {
  if (index >= 26) throw std::runtime_error("at most 26 relocated modules");
  return std::string("relocated_module_") + char('a' + index);
}

// The block's bytes as the image holds them at its source.
std::vector<uint8_t> block_bytes(const Image& image, const Relocation& r) {
  std::vector<uint8_t> bytes(r.size);
  for (uint32_t i = 0; i < r.size; i += 2) {
    const uint16_t w = image.word(r.source + i);
    bytes[i] = uint8_t(w);
    if (i + 1 < r.size) bytes[i + 1] = uint8_t(w >> 8);
  }
  return bytes;
}

bool overlaps(uint32_t a, uint32_t a_size, uint32_t b, uint32_t b_size) {
  return uint64_t(a) < uint64_t(b) + b_size && uint64_t(b) < uint64_t(a) + a_size;
}

}  // namespace

void seed_relocation_sources(Program& program, const std::vector<Relocation>& relocations) {
  for (const Relocation& r : relocations) {
    if (r.size == 0 || (r.source & 1) || (r.dest & 1) || (r.size & 1))
      throw std::runtime_error("relocation " + sh4::hex32(r.source) + " -> " + sh4::hex32(r.dest) +
                               " needs even addresses and a non-zero even size");
    if (!program.image.contains(r.source, r.size))
      throw std::runtime_error("relocation source " + sh4::hex32(r.source) + " + " + sh4::hex32(r.size) +
                               " is not inside the image");
    if (uint64_t(r.dest) + r.size > 0x100000000ull)
      throw std::runtime_error("relocation dest " + sh4::hex32(r.dest) + " runs past the 32-bit address space");
    for (uint32_t e : r.entries)
      if ((e & 1) || e < r.dest || e - r.dest >= r.size)
        throw std::runtime_error("relocation entry " + sh4::hex32(e) + " is not an even address of the block at " +
                                 sh4::hex32(r.dest));
    program.seeds.insert(r.source);
    for (uint32_t e : r.entries) program.seeds.insert(r.source + (e - r.dest));
  }
}

std::vector<std::pair<std::string, std::string>> emit_relocations(const Program& program,
                                                                  const std::vector<Relocation>& relocations,
                                                                  const ShardSettings& settings) {
  std::vector<std::pair<std::string, std::string>> files;
  for (size_t i = 0; i < relocations.size(); ++i) {
    const Relocation& r = relocations[i];
    const std::string table = module_table(i);
    // Destination functions get the names of their starts: they must not
    // meet the image or another module.
    if (program.image.contains(r.dest, 1) || program.image.contains(r.dest + r.size - 1, 1))
      throw std::runtime_error("relocation dest " + sh4::hex32(r.dest) + " overlaps the image");
    for (size_t j = 0; j < i; ++j)
      if (overlaps(r.dest, r.size, relocations[j].dest, relocations[j].size))
        throw std::runtime_error("relocations at " + sh4::hex32(r.dest) + " and " + sh4::hex32(relocations[j].dest) +
                                 " overlap");

    Program module;
    module.image.add(r.dest, block_bytes(program.image, r));
    // Starts: the destination, the listed entries and the seeded starts of
    // the source twin, all at the destination.
    module.seeds.insert(r.dest);
    module.seeds.insert(r.entries.begin(), r.entries.end());
    for (uint32_t s : program.seeds)
      if (s >= r.source && s - r.source < r.size) module.seeds.insert(r.dest + (s - r.source));
    // Calls out of the block reach the image's functions by name.
    for (const auto& [start, f] : program.functions)
      if (f.translated) module.external_entries.insert(start);
    Options options;
    if (r.no_fold)
      for (uint32_t a = r.dest; a - r.dest < r.size; a += 4) options.no_fold.insert(a);
    // Literals that the image's stores reach, at the source or at the copy.
    for (uint32_t a : program.written_literals) {
      if (a >= r.source && a - r.source < r.size) options.no_fold.insert(r.dest + (a - r.source));
      if (a >= r.dest && a - r.dest < r.size) options.no_fold.insert(a);
    }
    discover(module, options);

    ShardSettings module_settings = settings;
    module_settings.table = table;
    module_settings.shards = 1;
    const auto parts = emit_shards(module, module_settings);
    // One source file: the declarations, then the functions and the table.
    const std::string& header = parts.at(0).second;
    std::string source = parts.at(1).second;
    const std::string include = "#include \"" + table + ".hpp\"\n";
    const size_t at = source.find(include);
    if (at == std::string::npos) throw std::logic_error("shard without its header include");
    std::string declarations = "#include \"" + settings.table + ".hpp\"\n" + header.substr(header.find("#include"));
    source.replace(at, include.size(), declarations);
    files.emplace_back(table + ".cpp", source);
    files.emplace_back(table + ".json", report_json(module, module_settings));
  }
  return files;
}

}  // namespace vorda::xlate
