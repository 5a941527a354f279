/*
 * Opens version 5 CHD images and returns their hunks, header and metadata. Opening validates the
 * header, sets up the codecs, loads the hunk map, walks the metadata chain and checks that
 * references into a parent stay inside it. A read then looks up the hunk's map entry and fills the
 * buffer from zeros, another hunk, the parent, raw file bytes or a codec. One handle's file
 * position, scratch block, parent cache and metadata cursor are shared by its calls, so concurrent
 * use of a handle needs outside locking.
 */
#include "chd/chd.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chd/codec.hpp"
#include "chd/crc16.hpp"
#include "chd/map.hpp"

namespace vorda::chd {
namespace {

constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kMaxHunkBytes = 16u << 20;   // writers stop at 1 MiB; room to spare
constexpr uint32_t kMaxMetadata = 65536;        // entries in one chain
constexpr uint32_t kMaxSelfHops = 64;           // self references followed before giving up
constexpr uint64_t kMaxRunHunks = 274;          // hunks one run-length code can cover

// Reads a big-endian number of up to 8 bytes; the bytes 01 00 give 256.
uint64_t be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

struct MetaEntry {
  uint64_t offset;  // of the 16-byte entry header
  uint32_t tag;
  uint32_t length;
  uint8_t flags;
};

}  // namespace

struct chd_file {
  ~chd_file() {
    if (fp) std::fclose(fp);
  }

  bool read_at(uint64_t offset, void* out, size_t size) {
    // Compares by subtraction, because offset + size could wrap around for a corrupt offset.
    if (offset > file_size || size > file_size - offset) return false;
    if (fseeko(fp, off_t(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, size, fp) == size;
  }

  chd_error read_hunk(uint32_t hunknum, uint8_t* out, uint32_t depth);
  chd_error read_parent(uint64_t unit, uint8_t* out);

  std::FILE* fp = nullptr;
  uint64_t file_size = 0;
  chd_header header;
  // Borrowed, not owned: the parent must stay open as long as this file reads from it, and closing
  // this file leaves it open.
  chd_file* parent = nullptr;
  HunkMap map;
  std::vector<MetaEntry> meta;
  uint32_t meta_last_tag = 0, meta_last_index = 0;  // the last metadata match, where the next search resumes
  size_t meta_last_pos = SIZE_MAX;
  Decompressor codec;
  chd_error codec_error = CHDERR_NONE;  // deferred by CHD_OPEN_DEFER_CODECS
  std::vector<uint8_t> block;         // one compressed block
  std::vector<uint8_t> parent_hunk;  // the parent hunk read last
  // Number of the hunk held in parent_hunk, or -1 when its contents are not valid.
  int64_t parent_cached = -1;
};

namespace {

chd_error parse_header(const uint8_t* raw, chd_header& h) {
  if (std::memcmp(raw, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
  h.length = uint32_t(be(raw + 8, 4));
  h.version = uint32_t(be(raw + 12, 4));
  if (h.version != 5) return CHDERR_UNSUPPORTED_VERSION;
  if (h.length != kHeaderBytes) return CHDERR_INVALID_FILE;
  for (int i = 0; i < 4; ++i) h.compression[i] = uint32_t(be(raw + 16 + 4 * i, 4));
  h.logicalbytes = be(raw + 32, 8);
  h.mapoffset = be(raw + 40, 8);
  h.metaoffset = be(raw + 48, 8);
  h.hunkbytes = uint32_t(be(raw + 56, 4));
  h.unitbytes = uint32_t(be(raw + 60, 4));
  std::memcpy(h.rawsha1, raw + 64, 20);
  std::memcpy(h.sha1, raw + 84, 20);
  std::memcpy(h.parentsha1, raw + 104, 20);
  // Rules out division by zero below and guarantees that a hunk is a whole number of units.
  if (h.hunkbytes == 0 || h.hunkbytes > kMaxHunkBytes || h.unitbytes == 0 || h.hunkbytes % h.unitbytes != 0)
    return CHDERR_INVALID_FILE;
  // Rounds up without an addition that could overflow: 10000 bytes in 4096-byte hunks give 2 + 1 =
  // 3.
  const uint64_t hunks = h.logicalbytes / h.hunkbytes + (h.logicalbytes % h.hunkbytes != 0);
  if (hunks > UINT32_MAX) return CHDERR_INVALID_FILE;
  h.totalhunks = uint32_t(hunks);
  h.unitcount = h.logicalbytes / h.unitbytes;
  return CHDERR_NONE;
}

// Follows the linked list of entries, each with a 4-byte tag, 1 flag byte, a 3-byte length and the
// 8-byte offset of the next. Only these headers are kept; chd_get_metadata() reads the payload on
// demand.
chd_error read_metadata_chain(chd_file& f) {
  std::unordered_set<uint64_t> seen;
  for (uint64_t offset = f.header.metaoffset; offset != 0;) {
    // A repeated offset means the chain loops, which would otherwise be walked until the entry
    // limit.
    if (f.meta.size() >= kMaxMetadata || !seen.insert(offset).second) return CHDERR_INVALID_METADATA;
    uint8_t raw[16];
    if (offset < kHeaderBytes || !f.read_at(offset, raw, sizeof raw)) return CHDERR_INVALID_METADATA;
    MetaEntry e{offset, uint32_t(be(raw, 4)), uint32_t(be(raw + 5, 3)), raw[4]};
    // The successful read above proves that offset + 16 fits in the file, so the subtraction
    // cannot wrap.
    if (e.length > f.file_size - offset - 16) return CHDERR_INVALID_METADATA;
    f.meta.push_back(e);
    offset = be(raw + 8, 8);
  }
  return CHDERR_NONE;
}

// Uses f.parent, so the parent must be attached first. A zero first codec marks an uncompressed
// map with 4 bytes per hunk; otherwise a 16-byte map header precedes the packed entries.
chd_error read_map(chd_file& f) {
  const chd_header& h = f.header;
  const bool compressed = h.compression[0] != 0;
  if (!compressed) {
    // The map's size is tested against the file before it is subtracted, which keeps the second
    // comparison from wrapping.
    if (h.mapoffset < kHeaderBytes || uint64_t(h.totalhunks) * 4 > f.file_size ||
        h.mapoffset > f.file_size - uint64_t(h.totalhunks) * 4)
      return CHDERR_INVALID_FILE;
    std::vector<uint8_t> raw(size_t(h.totalhunks) * 4);
    if (!f.read_at(h.mapoffset, raw.data(), raw.size())) return CHDERR_READ_ERROR;
    const bool child = f.parent != nullptr;
    return decode_uncompressed_map(h, raw.data(), f.file_size, child, f.map);
  }
  uint8_t map_header[16];
  if (h.mapoffset < kHeaderBytes || !f.read_at(h.mapoffset, map_header, sizeof map_header))
    return CHDERR_INVALID_FILE;
  // The size field does not count the 16-byte map header, so the buffer below adds it back and the
  // decoder receives both parts together.
  const uint64_t map_bytes = be(map_header, 4);
  if (map_bytes > f.file_size - h.mapoffset - 16) return CHDERR_INVALID_FILE;
  // A run of at most 274 hunks costs three codes of at least one bit each, so a short map cannot describe an
  // absurd number of hunks; refuse before allocating for them.
  if (h.totalhunks > (map_bytes * 8 / 3 + 1) * kMaxRunHunks) return CHDERR_INVALID_FILE;
  std::vector<uint8_t> raw(16 + map_bytes);
  if (!f.read_at(h.mapoffset, raw.data(), raw.size())) return CHDERR_READ_ERROR;
  return decode_compressed_map(h, raw.data(), raw.size(), f.file_size, f.parent != nullptr, f.map);
}

bool has_parent_sha1(const chd_header& h) {
  for (uint8_t b : h.parentsha1)
    if (b) return true;
  return false;
}

}  // namespace

// The unit is counted in this file's unit size, not the parent's. With 512-byte units and
// 4096-byte hunks on both sides, unit 12 covers bytes 6144 to 10240: 2048 bytes from parent hunk
// 1, then 2048 from hunk 2.
chd_error chd_file::read_parent(uint64_t unit, uint8_t* out) {
  const chd_header& ph = parent->header;
  const uint64_t start = unit * header.unitbytes, end = start + header.hunkbytes;
  // A copy may straddle two parent hunks; the last one read stays cached, so a run of shifted copies
  // decodes each parent hunk once.
  for (uint64_t at = start; at < end;) {
    const uint64_t hunk = at / ph.hunkbytes;
    if (hunk >= ph.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
    if (parent_cached != int64_t(hunk)) {
      // Cleared before the buffer is overwritten, so a failed read cannot leave partial data filed
      // under the old hunk number.
      parent_cached = -1;
      parent_hunk.resize(ph.hunkbytes);
      const chd_error err = parent->read_hunk(uint32_t(hunk), parent_hunk.data(), 0);
      if (err != CHDERR_NONE) return err;
      parent_cached = int64_t(hunk);
    }
    const uint64_t within = at - hunk * ph.hunkbytes;
    const uint64_t n = std::min<uint64_t>(ph.hunkbytes - within, end - at);
    std::memcpy(out + (at - start), parent_hunk.data() + within, size_t(n));
    at += n;
  }
  return CHDERR_NONE;
}

// The buffer must hold a full hunk. The meaning of the entry's offset depends on its type: a hunk
// number for self references, a unit number for the parent, a file position otherwise.
chd_error chd_file::read_hunk(uint32_t hunknum, uint8_t* out, uint32_t depth) {
  if (hunknum >= header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
  const MapEntry e = map.at(hunknum);
  switch (e.type) {
    case kMapZero:
      std::memset(out, 0, header.hunkbytes);
      return CHDERR_NONE;
    case kMapSelf:
      // Ends longer cycles as well: hunks 5 and 6 pointing at each other fail once the depth
      // reaches the limit.
      if (depth >= kMaxSelfHops || e.offset == hunknum) return CHDERR_INVALID_DATA;
      return read_hunk(uint32_t(e.offset), out, depth + 1);
    case kMapParent:
      if (!parent) return CHDERR_REQUIRES_PARENT;
      return read_parent(e.offset, out);
    case kMapUncompressed:
      if (!read_at(e.offset, out, header.hunkbytes)) return CHDERR_READ_ERROR;
      break;
    default: {
      // The scratch block only grows, so repeated reads reuse its allocation.
      if (block.size() < e.length) block.resize(e.length);
      if (!read_at(e.offset, block.data(), e.length)) return CHDERR_READ_ERROR;
      const chd_error err = codec.decompress(header.compression[e.type], block.data(), e.length, out);
      if (err != CHDERR_NONE) return err;
      break;
    }
  }
  // The checksum covers the decoded bytes. Zero, self and parent entries return earlier; a self
  // reference still gets the check made for the hunk it resolves to.
  if (e.has_crc && crc16(out, header.hunkbytes) != e.crc) return CHDERR_DECOMPRESSION_ERROR;
  return CHDERR_NONE;
}

namespace {

// Opens the file and reads its header; nothing past the header is read.
chd_error open_header(const std::string& filename, chd_file& f) {
  // Opened without blocking and checked before anything is read: a FIFO or a device would block the open
  // or the reads forever.
  const int fd = ::open(filename.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return CHDERR_FILE_NOT_FOUND;
  struct stat st;
  // Once the type is confirmed, blocking mode is restored for the reads. fdopen comes last because
  // on success the stream owns the descriptor; closing it by hand is right only while f.fp is
  // null.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0 || !(f.fp = fdopen(fd, "rb"))) {
    ::close(fd);
    return CHDERR_INVALID_FILE;
  }
  if (fseeko(f.fp, 0, SEEK_END) != 0) return CHDERR_READ_ERROR;
  const off_t size = ftello(f.fp);
  if (size < 0) return CHDERR_READ_ERROR;
  f.file_size = uint64_t(size);

  uint8_t raw[kHeaderBytes];
  // The first 16 bytes are enough to tell the version, so a file of another version with a shorter
  // header is reported as unsupported rather than invalid.
  if (f.file_size < 16 || !f.read_at(0, raw, 16)) return CHDERR_INVALID_FILE;
  if (std::memcmp(raw, "MComprHD", 8) != 0) return CHDERR_INVALID_FILE;
  if (be(raw + 12, 4) != 5) return CHDERR_UNSUPPORTED_VERSION;
  if (!f.read_at(0, raw, sizeof raw)) return CHDERR_INVALID_FILE;
  return parse_header(raw, f.header);
}

}  // namespace

// The temporary chd_file closes the file on return, and the caller's header is written only on
// success.
chd_error chd_read_header(const std::string& filename, chd_header* header) {
  if (!header) return CHDERR_INVALID_PARAMETER;
  chd_file f;
  const chd_error err = open_header(filename, f);
  if (err == CHDERR_NONE) *header = f.header;
  return err;
}

// The output pointer is null on every failure past the first check, and the unique_ptr frees the
// half-built file on each early return.
chd_error chd_open_file(const std::string& filename, int mode, chd_file* parent, chd_file** chd) {
  if (!chd) return CHDERR_INVALID_PARAMETER;
  *chd = nullptr;
  const bool defer_codecs = (mode & CHD_OPEN_DEFER_CODECS) != 0;
  // With the defer flag masked out, only plain read mode is accepted.
  if ((mode & ~CHD_OPEN_DEFER_CODECS) != CHD_OPEN_READ) return CHDERR_FILE_NOT_WRITEABLE;

  std::unique_ptr<chd_file> f(new (std::nothrow) chd_file);
  if (!f) return CHDERR_OUT_OF_MEMORY;
  chd_error err = open_header(filename, *f);
  if (err != CHDERR_NONE) return err;

  if (parent) {
    // The parent is matched by comparing its SHA-1 with the one this file recorded.
    if (std::memcmp(parent->header.sha1, f->header.parentsha1, 20) != 0) return CHDERR_INVALID_PARENT;
    f->parent = parent;
  } else if (has_parent_sha1(f->header)) {
    return CHDERR_REQUIRES_PARENT;
  }

  try {
    // With deferral, a codec failure is stored and opening goes on, so the header and metadata
    // stay usable while chd_read() returns the stored error.
    if ((err = f->codec.init(f->header)) != CHDERR_NONE) {
      if (!defer_codecs) return err;
      f->codec_error = err;
    }
    if ((err = read_map(*f)) != CHDERR_NONE) return err;
    if ((err = read_metadata_chain(*f)) != CHDERR_NONE) return err;
  } catch (const std::bad_alloc&) {
    return CHDERR_OUT_OF_MEMORY;
  }

  // Counts whole hunks, so the padding after the parent's last logical byte is within reach of
  // references.
  const uint64_t parent_bytes = parent ? uint64_t(parent->header.totalhunks) * parent->header.hunkbytes : 0;
  for (const HunkMap::Run& run : f->map.runs()) {
    if (run.entry.type != kMapParent) continue;
    if (!parent) return CHDERR_REQUIRES_PARENT;
    // The offsets of a run step evenly, so its two ends are its extremes.
    for (uint32_t hunk : {run.first, run.first + run.count - 1}) {
      const uint64_t unit = f->map.at(hunk).offset;
      // The first test bounds the unit so that the multiplication in the second cannot overflow.
      // With 8192 parent bytes, 512-byte units and 4096-byte hunks, unit 8 is the last one
      // accepted.
      if (unit > parent_bytes / f->header.unitbytes || unit * f->header.unitbytes + f->header.hunkbytes > parent_bytes)
        return CHDERR_INVALID_DATA;
    }
  }
  *chd = f.release();
  return CHDERR_NONE;
}

void chd_close(chd_file* chd) { delete chd; }

const char* chd_error_string(chd_error err) {
  switch (err) {
    case CHDERR_NONE: return "no error";
    case CHDERR_NO_INTERFACE: return "no drive interface";
    case CHDERR_OUT_OF_MEMORY: return "out of memory";
    case CHDERR_INVALID_FILE: return "invalid file";
    case CHDERR_INVALID_PARAMETER: return "invalid parameter";
    case CHDERR_INVALID_DATA: return "invalid data";
    case CHDERR_FILE_NOT_FOUND: return "file not found";
    case CHDERR_REQUIRES_PARENT: return "requires parent";
    case CHDERR_READ_ERROR: return "read error";
    case CHDERR_CODEC_ERROR: return "codec error";
    case CHDERR_INVALID_PARENT: return "invalid parent";
    case CHDERR_HUNK_OUT_OF_RANGE: return "hunk out of range";
    case CHDERR_DECOMPRESSION_ERROR: return "decompression error";
    case CHDERR_UNSUPPORTED_VERSION: return "unsupported CHD version";
    case CHDERR_METADATA_NOT_FOUND: return "metadata not found";
    case CHDERR_INVALID_METADATA: return "invalid metadata";
    case CHDERR_UNSUPPORTED_FORMAT: return "unsupported compression format";
    case CHDERR_FILE_NOT_WRITEABLE: return "file not writeable";
  }
  return "unknown error";
}

// The pointer refers into the open file and dies with chd_close().
const chd_header* chd_get_header(const chd_file* chd) { return chd ? &chd->header : nullptr; }

chd_error chd_codec_error(const chd_file* chd) { return chd ? chd->codec_error : CHDERR_INVALID_PARAMETER; }

// A null output asks only for the details. A short buffer gets a truncated payload, while
// resultlen still reports the full length so the caller can tell.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags) {
  if (!chd) return CHDERR_INVALID_PARAMETER;
  // Callers walk a tag's entries by rising index; resume after the previous match instead of rescanning.
  size_t pos = 0;
  uint32_t index = 0;
  // After index 2 matched at position 7, a request for index 3 starts at position 8. The same or a
  // lower index starts again from the front.
  if (chd->meta_last_pos != SIZE_MAX && chd->meta_last_tag == searchtag && chd->meta_last_index < searchindex) {
    pos = chd->meta_last_pos + 1;
    index = chd->meta_last_index + 1;
  }
  for (; pos < chd->meta.size(); ++pos) {
    const MetaEntry& e = chd->meta[pos];
    if (searchtag != CHDMETATAG_WILDCARD && e.tag != searchtag) continue;
    // Counts matching entries only, so the index is relative to the tag, or to the whole list for
    // the wildcard.
    if (index++ != searchindex) continue;
    if (output && outputlen) {
      const uint32_t n = std::min(outputlen, e.length);
      if (!chd->read_at(e.offset + 16, output, n)) return CHDERR_READ_ERROR;
    }
    if (resultlen) *resultlen = e.length;
    if (resulttag) *resulttag = e.tag;
    if (resultflags) *resultflags = e.flags;
    // Updated only after a successful match, so a failed search or read leaves the resume point as
    // it was.
    chd->meta_last_tag = searchtag;
    chd->meta_last_index = searchindex;
    chd->meta_last_pos = pos;
    return CHDERR_NONE;
  }
  return CHDERR_METADATA_NOT_FOUND;
}

// The buffer must have room for hunkbytes. Allocation failures while scratch buffers grow are
// turned into an error code here.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer) {
  if (!chd || !buffer) return CHDERR_INVALID_PARAMETER;
  if (chd->codec_error != CHDERR_NONE) return chd->codec_error;
  try {
    return chd->read_hunk(hunknum, static_cast<uint8_t*>(buffer), 0);
  } catch (const std::bad_alloc&) {
    return CHDERR_OUT_OF_MEMORY;
  }
}

}  // namespace vorda::chd
