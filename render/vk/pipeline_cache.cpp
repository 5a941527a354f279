// The pipeline cache file: the keys of every polygon pipeline in use and the driver's own cache
// data, so the next run builds its pipelines before the first frame.
//   "VRPC", version 1, N, N keys, M, M bytes of driver data (32-bit little-endian numbers)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "host/output_file.hpp"
#include "host/regular_file.hpp"
#include "render/vk/renderer.hpp"

namespace vorda::render::vk {

namespace {

// A file with another number is ignored rather than converted, so this must change whenever the
// layout does.
constexpr uint32_t kVersion = 1;
constexpr uint64_t kMaxCacheFileBytes = 256u << 20;  // far above any driver's cache data

// Does no bounds check: the caller must know that offset + 4 lies within the bytes. Bytes 01 02 00
// 00 read as 513 on any host.
uint32_t read32(std::span<const uint8_t> bytes, uint64_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 | uint32_t{bytes[offset + 2]} << 16 |
         uint32_t{bytes[offset + 3]} << 24;
}

// The inverse of read32: 513 is written as 01 02 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The driver's header (VkPipelineCacheHeaderVersionOne) names the device the data was made for;
// data for another device or driver is not handed on.
bool driver_header_matches(std::span<const uint8_t> blob, const CacheDevice& device) {
  // Four 32-bit numbers and a 16-byte UUID make 32 bytes, so the reads below stay in range once
  // the size test has passed.
  constexpr size_t kHeader = 16 + VK_UUID_SIZE;
  if (blob.size() < kHeader) return false;
  const uint32_t header_size = read32(blob, 0);
  if (header_size < kHeader || header_size > blob.size()) return false;
  return read32(blob, 4) == VK_PIPELINE_CACHE_HEADER_VERSION_ONE && read32(blob, 8) == device.vendor_id &&
         read32(blob, 12) == device.device_id && std::memcmp(blob.data() + 16, device.uuid, VK_UUID_SIZE) == 0;
}

}  // namespace

// The returned blob is a view into file, so the file's bytes must outlive it. Empty input gives an
// empty result with no problem set, while damaged driver data costs only the blob and not the
// keys.
PipelineCacheFile parse_pipeline_cache(std::span<const uint8_t> file, const CacheDevice& device) {
  PipelineCacheFile out;
  if (file.empty()) return out;
  const uint64_t size = file.size();
  char text[160];
  // Twelve bytes hold the magic, the version and the key count; the check on blob_at below covers
  // the rest.
  if (size < 12) {
    std::snprintf(text, sizeof text, "%llu bytes are too short for the header; ignored",
                  static_cast<unsigned long long>(size));
    out.problem = text;
    return out;
  }
  if (std::memcmp(file.data(), "VRPC", 4) != 0) {
    out.problem = "it does not begin with VRPC; ignored";
    return out;
  }
  if (const uint32_t version = read32(file, 4); version != kVersion) {
    std::snprintf(text, sizeof text, "version %u is not %u; ignored", version, kVersion);
    out.problem = text;
    return out;
  }
  const uint64_t count = read32(file, 8);
  // With 2 keys, the keys sit at 12 and 16, the blob length at 20 and the blob at 24.
  const uint64_t blob_at = 16 + 4 * count;  // 64-bit: a count near 2^30 must not wrap
  if (size < blob_at) {
    std::snprintf(text, sizeof text, "%llu keys run past the end of the file (%llu bytes); ignored",
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(size));
    out.problem = text;
    return out;
  }
  // Reserved only after the size check, so a damaged count cannot ask for more keys than the file
  // holds.
  out.keys.reserve(count);
  // Only the low 14 bits form a key: 0xC005 becomes 0x0005.
  for (uint64_t i = 0; i < count; ++i) out.keys.push_back(static_cast<uint16_t>(read32(file, 12 + 4 * i) & 0x3FFF));
  const uint64_t blob_size = read32(file, 12 + 4 * count);
  if (blob_size == 0) return out;
  // size is at least blob_at here, so the subtraction cannot wrap, as blob_at + blob_size is not
  // needed.
  if (size - blob_at < blob_size) {
    std::snprintf(text, sizeof text, "the driver data (%llu bytes) runs past the end of the file; keys kept",
                  static_cast<unsigned long long>(blob_size));
    out.problem = text;
    return out;
  }
  const std::span<const uint8_t> blob = file.subspan(blob_at, blob_size);
  if (!driver_header_matches(blob, device)) {
    out.problem = "the driver data was made for another device or driver; keys kept";
    return out;
  }
  out.blob = blob;
  return out;
}

// Mirrors the parser, and the two must change together. The result is 16 + 4 * keys + blob bytes:
// 3 keys and 100 bytes of driver data make 128.
std::vector<uint8_t> build_pipeline_cache(std::span<const uint16_t> keys, std::span<const uint8_t> blob) {
  std::vector<uint8_t> out = {'V', 'R', 'P', 'C'};
  put32(out, kVersion);
  put32(out, static_cast<uint32_t>(keys.size()));
  for (uint16_t key : keys) put32(out, key & 0x3FFFu);
  put32(out, static_cast<uint32_t>(blob.size()));
  out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

void Renderer::load_pipeline_cache(const std::string& path) {
  if (!context_ || !context_->device || path.empty()) return;
  // Stored before the file is read, so a first run without a file still has a place to save to.
  cache_path_ = path;
  cache_problem.clear();

  // A missing file reads as empty; one that is no regular file, too large or
  // unreadable is ignored with its reason, as a damaged one is.
  std::vector<uint8_t> bytes;
  const host::ReadStatus status = host::read_regular_file(path, kMaxCacheFileBytes, bytes);
  if (status != host::ReadStatus::ok) {
    if (status != host::ReadStatus::cannot_open || errno != ENOENT) {
      cache_problem = host::describe(status, kMaxCacheFileBytes);
      std::fprintf(stderr, "pipelines: %s: %s\n", path.c_str(), cache_problem.c_str());
    }
    // Whatever was partly read is dropped, and the parser then takes the normal path for an empty
    // file.
    bytes.clear();
  }
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(context_->physical_device, &props);
  CacheDevice device;
  device.vendor_id = props.vendorID;
  device.device_id = props.deviceID;
  std::memcpy(device.uuid, props.pipelineCacheUUID, VK_UUID_SIZE);
  const PipelineCacheFile file = parse_pipeline_cache(bytes, device);
  // A read error already reported is not overwritten by the parser's finding.
  if (!file.problem.empty() && cache_problem.empty()) {
    cache_problem = file.problem;
    std::fprintf(stderr, "pipelines: %s: %s\n", path.c_str(), file.problem.c_str());
  }

  // A second load replaces the cache object, so the old one is destroyed first.
  if (cache_) vkDestroyPipelineCache(context_->device, cache_, nullptr);
  cache_ = VK_NULL_HANDLE;
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = file.blob.size();
  info.pInitialData = file.blob.empty() ? nullptr : file.blob.data();
  // If creation with the file's data fails, an empty cache is tried. If that fails too, cache_
  // stays null and save_pipeline_cache does nothing.
  if (vkCreatePipelineCache(context_->device, &info, nullptr, &cache_) != VK_SUCCESS) {
    info.initialDataSize = 0;
    info.pInitialData = nullptr;
    if (vkCreatePipelineCache(context_->device, &info, nullptr, &cache_) != VK_SUCCESS) cache_ = VK_NULL_HANDLE;
  }

  std::unordered_set<uint16_t> seen;
  for (uint16_t key : file.keys) {
    // A key listed twice in the file is built and counted once.
    if (!seen.insert(key).second) continue;
    if (pipeline(key)) ++stats.prepared;
  }
}

void Renderer::save_pipeline_cache() {
  if (cache_path_.empty() || !cache_ || !context_ || !context_->device) return;
  std::vector<uint8_t> blob;
  size_t size = 0;
  // The first call asks for the size and the second fetches the data. If the second fails or is
  // incomplete, size becomes 0 and only the keys are saved; otherwise the blob is cut to the bytes
  // really written.
  if (vkGetPipelineCacheData(context_->device, cache_, &size, nullptr) == VK_SUCCESS && size) {
    blob.resize(size);
    if (vkGetPipelineCacheData(context_->device, cache_, &size, blob.data()) != VK_SUCCESS) size = 0;
    blob.resize(size);
  }
  const std::vector<uint8_t> bytes = build_pipeline_cache(pipeline_order_, blob);

  namespace fs = std::filesystem;
  const fs::path target(cache_path_);
  std::error_code ec;
  // The error code is not examined, because a missing directory shows up as a failed write below.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  std::string error;
  if (!host::write_output_file(cache_path_, bytes.data(), bytes.size(), error))
    std::fprintf(stderr, "pipelines: cannot write %s: %s\n", cache_path_.c_str(), error.c_str());
}

}  // namespace vorda::render::vk
