// Reader for CHD version 5 files ("Compressed Hunks of Data": a header, a map of compressed hunks and a
// chain of tagged metadata), read-only.
//
// The calls mirror the usual C interface of CHD readers: open a file, read its header, fetch metadata by
// tag and index, decompress one hunk, close. Every failure is an error code with a readable text; no
// input file can make a call crash, loop or allocate without bound.
#pragma once

#include <cstdint>
#include <string>

namespace vorda::chd {

enum chd_error : int {
  CHDERR_NONE = 0,
  CHDERR_NO_INTERFACE,
  CHDERR_OUT_OF_MEMORY,
  CHDERR_INVALID_FILE,
  CHDERR_INVALID_PARAMETER,
  CHDERR_INVALID_DATA,
  CHDERR_FILE_NOT_FOUND,
  CHDERR_REQUIRES_PARENT,
  CHDERR_READ_ERROR,
  CHDERR_CODEC_ERROR,
  CHDERR_INVALID_PARENT,
  CHDERR_HUNK_OUT_OF_RANGE,
  CHDERR_DECOMPRESSION_ERROR,
  CHDERR_UNSUPPORTED_VERSION,
  CHDERR_METADATA_NOT_FOUND,
  CHDERR_INVALID_METADATA,
  CHDERR_UNSUPPORTED_FORMAT,
  CHDERR_FILE_NOT_WRITEABLE,
};

constexpr int CHD_OPEN_READ = 1;
// ORed into the mode: a codec this reader cannot decode does not fail the open. The header and the
// metadata can then be inspected; chd_codec_error tells what chd_open_file would have said, and every
// chd_read fails with it.
constexpr int CHD_OPEN_DEFER_CODECS = 0x100;

constexpr uint32_t chd_make_tag(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
         uint32_t(uint8_t(d));
}

// Tag 0 matches every metadata entry.
constexpr uint32_t CHDMETATAG_WILDCARD = 0;
constexpr uint32_t CDROM_TRACK_METADATA_TAG = chd_make_tag('C', 'H', 'T', 'R');
constexpr uint32_t CDROM_TRACK_METADATA2_TAG = chd_make_tag('C', 'H', 'T', '2');
constexpr uint32_t GDROM_OLD_METADATA_TAG = chd_make_tag('C', 'H', 'G', 'T');
constexpr uint32_t GDROM_TRACK_METADATA_TAG = chd_make_tag('C', 'H', 'G', 'D');

// Compressor FourCCs of the header's four slots; 0 is an empty slot.
constexpr uint32_t CHD_CODEC_ZLIB = chd_make_tag('z', 'l', 'i', 'b');
constexpr uint32_t CHD_CODEC_LZMA = chd_make_tag('l', 'z', 'm', 'a');
constexpr uint32_t CHD_CODEC_ZSTD = chd_make_tag('z', 's', 't', 'd');
constexpr uint32_t CHD_CODEC_HUFFMAN = chd_make_tag('h', 'u', 'f', 'f');
constexpr uint32_t CHD_CODEC_FLAC = chd_make_tag('f', 'l', 'a', 'c');
constexpr uint32_t CHD_CODEC_AVHUFF = chd_make_tag('a', 'v', 'h', 'u');  // A/V frames; not read here
constexpr uint32_t CHD_CODEC_CD_ZLIB = chd_make_tag('c', 'd', 'z', 'l');
constexpr uint32_t CHD_CODEC_CD_LZMA = chd_make_tag('c', 'd', 'l', 'z');
constexpr uint32_t CHD_CODEC_CD_ZSTD = chd_make_tag('c', 'd', 'z', 's');
constexpr uint32_t CHD_CODEC_CD_FLAC = chd_make_tag('c', 'd', 'f', 'l');

// The fields of a version 5 header, as stored.
struct chd_header {
  uint32_t length = 0;
  uint32_t version = 0;
  uint32_t compression[4] = {};
  uint64_t logicalbytes = 0;
  uint64_t mapoffset = 0;
  uint64_t metaoffset = 0;
  uint32_t hunkbytes = 0;
  uint32_t unitbytes = 0;
  uint32_t totalhunks = 0;  // ceil(logicalbytes / hunkbytes); not stored in the file
  uint64_t unitcount = 0;   // logicalbytes / unitbytes
  uint8_t rawsha1[20] = {};
  uint8_t sha1[20] = {};
  uint8_t parentsha1[20] = {};
};

struct chd_file;

// Opens `filename` (UTF-8) for reading. `parent` is the open parent of a child CHD, or null; its `sha1`
// must equal the child's parent SHA-1. The parent must stay open while the child is.
chd_error chd_open_file(const std::string& filename, int mode, chd_file* parent, chd_file** chd);
void chd_close(chd_file* chd);
// Reads and checks the header of `filename` alone: the map and the metadata are not read, so a caller
// can refuse a file by its header before the map is decoded.
chd_error chd_read_header(const std::string& filename, chd_header* header);
const char* chd_error_string(chd_error err);
const chd_header* chd_get_header(const chd_file* chd);
// CHDERR_NONE when every codec of the header can be decoded, else the error the open deferred.
chd_error chd_codec_error(const chd_file* chd);

// Finds the `searchindex`-th entry (from 0) whose tag is `searchtag` and copies up to `outputlen` bytes of
// its data to `output`; `resultlen` gets the entry's full length. Each out pointer may be null.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags);

// Decompresses hunk `hunknum` into `buffer`, which holds `hunkbytes` bytes, and checks its CRC when the
// file stores one.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer);

}  // namespace vorda::chd
