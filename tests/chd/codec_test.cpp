// CD codec blocks assembled here with zlib and libzstd: cdzl as chdman writes it, and cdzs, which chdman
// 0.251 cannot write, in the same layout (ECC bitmap, sector stream length, sector stream, subcode stream).
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "chd/codec.hpp"
#include "tests/chd/chd_fixture.hpp"

namespace vorda::chd::test {
namespace {

// Window bits of -15 select raw deflate, so the stream carries no zlib header or checksum.
Bytes deflate_raw(const Bytes& in) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so the single Z_FINISH call has room to reach
  // Z_STREAM_END.
  Bytes out(deflateBound(&z, uLong(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes zstd(const Bytes& in) {
  Bytes out(ZSTD_compressBound(in.size()));
  const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// Frames of raw sectors with valid parity (data), broken parity, and audio-like bytes, with patterned
// subcode.
Bytes make_hunk(uint32_t frames) {
  Bytes hunk(size_t(frames) * kCdFrameBytes);
  // Seeding from the frame count gives the same hunk on every run.
  Rng rng{frames};
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* frame = &hunk[size_t(f) * kCdFrameBytes];
    if (f % 3 == 2) {
      for (uint32_t i = 0; i < kCdSectorBytes; ++i) frame[i] = uint8_t(i * f);
    } else {
      make_raw_sector(frame, f, f % 2 ? 2 : 1, rng);
      // 0x8C8 lies in the parity area, so the flip spoils the parity and leaves the user data
      // alone. Such a frame has to be stored whole: a decoder that regenerated its parity would
      // lose the flipped bit. With 8 frames this is frame 4.
      if (f % 5 == 4) frame[0x8C8] ^= 1;
    }
    for (uint32_t i = 0; i < kCdSubcodeBytes; ++i) frame[kCdSectorBytes + i] = uint8_t(f + i);
  }
  return hunk;
}

// The block a CD codec stores for `hunk`: frames with valid parity lose sync, P and Q.
Bytes cd_block(const Bytes& hunk, Bytes (*compress)(const Bytes&), Bytes (*compress_sub)(const Bytes&)) {
  const uint32_t frames = uint32_t(hunk.size() / kCdFrameBytes);
  // One bit per frame, rounded up to whole bytes: 27 frames take 4 bytes.
  Bytes bitmap((frames + 7) / 8), sectors, subcode;
  for (uint32_t f = 0; f < frames; ++f) {
    // Works on a copy, so the zeroing below leaves the hunk intact for the caller's comparison.
    Bytes s(&hunk[size_t(f) * kCdFrameBytes], &hunk[size_t(f) * kCdFrameBytes] + kCdSectorBytes);
    if (cd_ecc_valid(s.data())) {
      // Lowest bit first: frame 10 sets bit 2 of byte 1. The bit tells the decoder to rebuild the
      // 12 sync bytes and the 276 parity bytes zeroed here.
      bitmap[f / 8] |= uint8_t(1u << (f % 8));
      std::fill(s.begin(), s.begin() + 12, 0);
      std::fill(s.begin() + 0x81C, s.begin() + 0x930, 0);
    }
    sectors.insert(sectors.end(), s.begin(), s.end());
    subcode.insert(subcode.end(), &hunk[size_t(f) * kCdFrameBytes + kCdSectorBytes],
                   &hunk[size_t(f) * kCdFrameBytes] + kCdFrameBytes);
  }
  const Bytes data = compress(sectors), sub = compress_sub(subcode);
  Bytes block = bitmap;
  // The sector stream's length is big-endian, in 2 bytes for hunks below 65,536 bytes and 3 from
  // there on. The subcode stream has no length field; it runs to the end of the block.
  if (hunk.size() >= 65536) block.push_back(uint8_t(data.size() >> 16));
  block.push_back(uint8_t(data.size() >> 8));
  block.push_back(uint8_t(data.size()));
  block.insert(block.end(), data.begin(), data.end());
  block.insert(block.end(), sub.begin(), sub.end());
  return block;
}

struct CodecCase {
  const char* name;
  uint32_t codec;
  Bytes (*compress)(const Bytes&);
  Bytes (*compress_sub)(const Bytes&);
};

TEST(ChdCodec, CdBlocksRebuildTheirFrames) {
  const CodecCase codecs[] = {{"cdzl", CHD_CODEC_CD_ZLIB, deflate_raw, deflate_raw},
                              {"cdzs", CHD_CODEC_CD_ZSTD, zstd, zstd}};
  for (const CodecCase& c : codecs) {
    // 8 frames fill one bitmap byte exactly; 27 frames (66,096 bytes) are the fewest that need the
    // 3-byte length.
    for (uint32_t frames : {1u, 8u, 27u, 40u}) {
      SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(frames));
      const Bytes hunk = make_hunk(frames);
      const Bytes block = cd_block(hunk, c.compress, c.compress_sub);
      chd_header h;
      h.compression[0] = c.codec;
      h.hunkbytes = uint32_t(hunk.size());
      Decompressor d;
      ASSERT_EQ(d.init(h), CHDERR_NONE);
      Bytes out(hunk.size());
      ASSERT_EQ(d.decompress(c.codec, block.data(), block.size(), out.data()), CHDERR_NONE);
      // Compared before the damaged blocks, which are decoded into the same buffer.
      EXPECT_TRUE(out == hunk);

      // Damaged blocks fail cleanly: cut short, a sector stream longer than the block, a subcode stream
      // missing.
      const size_t header = (frames + 7) / 8 + (hunk.size() >= 65536 ? 3 : 2);
      // Ends the block one byte short of a complete length field.
      EXPECT_NE(d.decompress(c.codec, block.data(), header - 1, out.data()), CHDERR_NONE);
      Bytes long_length = block;
      // Only the two low length bytes change, so the length reads as at least 65,535 in either
      // width.
      long_length[header - 1] = 0xFF;
      long_length[header - 2] = 0xFF;
      EXPECT_NE(d.decompress(c.codec, long_length.data(), long_length.size(), out.data()), CHDERR_NONE);
      EXPECT_NE(d.decompress(c.codec, block.data(), block.size() - 20, out.data()), CHDERR_NONE);
    }
  }
}

// This codec has no bitmap, length or separate subcode: one zstd frame covers the hunk, sync and
// parity included.
TEST(ChdCodec, WholeHunkZstd) {
  const Bytes hunk = make_hunk(8);
  const Bytes block = zstd(hunk);
  chd_header h;
  h.compression[0] = CHD_CODEC_ZSTD;
  h.hunkbytes = uint32_t(hunk.size());
  Decompressor d;
  ASSERT_EQ(d.init(h), CHDERR_NONE);
  Bytes out(hunk.size());
  ASSERT_EQ(d.decompress(CHD_CODEC_ZSTD, block.data(), block.size(), out.data()), CHDERR_NONE);
  EXPECT_TRUE(out == hunk);
  EXPECT_EQ(d.decompress(CHD_CODEC_ZSTD, block.data(), block.size() / 2, out.data()), CHDERR_DECOMPRESSION_ERROR);
}

TEST(ChdCodec, InitRefusesUnknownCodecsAndPartialFrames) {
  chd_header h;
  // 19,584 is 8 whole frames, so only the codec can be the cause of the refusal.
  h.hunkbytes = 19584;
  // The second slot is used, so init has to look past the first.
  h.compression[1] = CHD_CODEC_AVHUFF;
  Decompressor d;
  EXPECT_EQ(d.init(h), CHDERR_UNSUPPORTED_FORMAT);
  h.compression[1] = CHD_CODEC_CD_FLAC;
  // 4,096 bytes are one frame of 2,448 and 1,648 bytes over.
  h.hunkbytes = 4096;
  EXPECT_EQ(d.init(h), CHDERR_CODEC_ERROR);
  h.compression[1] = CHD_CODEC_FLAC;  // whole 16-bit stereo samples only
  // 4,098 is 1,024 samples of 4 bytes and 2 bytes over.
  h.hunkbytes = 4098;
  EXPECT_EQ(d.init(h), CHDERR_CODEC_ERROR);
}

}  // namespace
}  // namespace vorda::chd::test
