/*
 * Turns one compressed block into exactly one hunk of `hunkbytes` bytes. `Decompressor::init`
 * checks the header's codecs and builds a `State`, and `decompress` then picks a decoder by codec
 * tag. The decoders live in `State` and are reset for each block, so one `Decompressor` must not
 * run two blocks at once. The CD codecs first fill two scratch buffers, sectors and subcode, and
 * then weave them into frames. A block counts as decoded only if its output is filled completely.
 */
#include "chd/codec.hpp"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>

#include "chd/cd_ecc.hpp"
#include "chd/huffman.hpp"

namespace vorda::chd {
namespace {

// Raw DEFLATE, no zlib header.
class Inflater {
 public:
  // Negative window bits select a raw stream, here with a 32 KiB window.
  Inflater() { ok_ = inflateInit2(&z_, -15) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  bool run(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    // The reset starts a new stream but keeps the memory zlib has already allocated.
    if (!ok_ || inflateReset(&z_) != Z_OK) return false;
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = uInt(in_size);
    z_.next_out = out;
    z_.avail_out = uInt(out_size);
    const int rc = inflate(&z_, Z_FINISH);
    // Z_FINISH reports Z_OK or Z_BUF_ERROR when the output fills before the final block's end is
    // seen, so the full output decides, not the return code.
    return (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && z_.avail_out == 0;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// Raw LZMA1 (lc 3, lp 0, pb 2) without header or end marker: decoding stops after the wanted bytes.
class LzmaDecoder {
 public:
  explicit LzmaDecoder(uint32_t dict_size) {
    // The preset fills the remaining options; the stream has no header to supply the values set
    // below.
    lzma_lzma_preset(&options_, 0);
    // No match can reach back further than the hunk itself, so the hunk size serves as dictionary
    // size, raised to the smallest one liblzma accepts.
    options_.dict_size = dict_size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dict_size;
    options_.lc = 3;
    options_.lp = 0;
    options_.pb = 2;
  }
  ~LzmaDecoder() { lzma_end(&strm_); }
  bool run(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Setting up the decoder again on the same `strm_` discards the state of the previous block
    // and lets liblzma reuse its allocations.
    if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) return false;
    strm_.next_in = in;
    strm_.avail_in = in_size;
    strm_.next_out = out;
    strm_.avail_out = out_size;
    while (strm_.avail_out > 0) {
      const size_t before_in = strm_.avail_in, before_out = strm_.avail_out;
      const lzma_ret rc = lzma_code(&strm_, LZMA_RUN);
      if (rc != LZMA_OK) break;
      // With truncated input, liblzma can return LZMA_OK without moving either pointer; leaving
      // here ends the loop.
      if (strm_.avail_in == before_in && strm_.avail_out == before_out) break;
    }
    return strm_.avail_out == 0;
  }

 private:
  lzma_options_lzma options_{};
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

// One context serves all blocks. If it could not be created, `ctx_` is null and each `run` fails.
class ZstdDecoder {
 public:
  ZstdDecoder() : ctx_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() { ZSTD_freeDCtx(ctx_); }
  bool run(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    if (!ctx_) return false;
    const size_t got = ZSTD_decompressDCtx(ctx_, out, out_size, in, in_size);
    // A frame that decodes to fewer bytes than wanted is an error too; a longer one already fails
    // inside zstd.
    return !ZSTD_isError(got) && got == out_size;
  }

 private:
  ZSTD_DCtx* ctx_;
};

// FLAC frames without stream header: 16-bit stereo, left sample first, written out big-endian unless
// `little_endian` is set.
class FlacDecoder {
 public:
  FlacDecoder() : dec_(FLAC__stream_decoder_new()) {}
  ~FlacDecoder() {
    if (dec_) FLAC__stream_decoder_delete(dec_);
  }

  // Decodes `out_size` bytes; `used` gets the number of input bytes the frames took.
  bool run(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size, size_t& used,
           bool little_endian = false) {
    if (!dec_) return false;
    // The callbacks see the block only through these fields, so they are all set before the
    // decoder starts.
    little_endian_ = little_endian;
    in_ = in;
    in_size_ = in_size;
    in_pos_ = 0;
    out_ = out;
    out_size_ = out_size;
    out_pos_ = 0;
    failed_ = false;
    // The tell callback is needed although nothing seeks: without it libFLAC cannot report the
    // decode position asked for below.
    if (FLAC__stream_decoder_init_stream(dec_, &FlacDecoder::read, nullptr, &FlacDecoder::tell, nullptr,
                                         nullptr, &FlacDecoder::write, nullptr, &FlacDecoder::error,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      return false;
    bool ok = true;
    while (out_pos_ < out_size_) {
      // One call handles at most one frame and delivers it through `write`, which advances
      // `out_pos_`. Errors from the callbacks arrive through `failed_`.
      if (!FLAC__stream_decoder_process_single(dec_) || failed_) {
        ok = false;
        break;
      }
      const FLAC__StreamDecoderState s = FLAC__stream_decoder_get_state(dec_);
      if (s == FLAC__STREAM_DECODER_END_OF_STREAM || s == FLAC__STREAM_DECODER_ABORTED) {
        ok = out_pos_ == out_size_;
        break;
      }
    }
    // `in_pos_` would be too large here, since libFLAC reads ahead into its own buffer. The decode
    // position counts just the bytes the frames took, and it must be fetched before `finish`
    // resets the decoder.
    FLAC__uint64 position = 0;
    if (ok && !FLAC__stream_decoder_get_decode_position(dec_, &position)) ok = false;
    FLAC__stream_decoder_finish(dec_);
    if (!ok || position > in_size) return false;
    used = size_t(position);
    return true;
  }

 private:
  static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* self_ptr) {
    auto* self = static_cast<FlacDecoder*>(self_ptr);
    const size_t left = self->in_size_ - self->in_pos_;
    if (left == 0) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // On entry `*bytes` is the room in the buffer, on return the number of bytes copied.
    const size_t n = *bytes < left ? *bytes : left;
    std::memcpy(buffer, self->in_ + self->in_pos_, n);
    self->in_pos_ += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self_ptr) {
    *offset = static_cast<FlacDecoder*>(self_ptr)->in_pos_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* self_ptr) {
    auto* self = static_cast<FlacDecoder*>(self_ptr);
    const uint32_t samples = frame->header.blocksize;
    // A stereo sample takes four bytes, so with 1000 bytes left a block of 250 samples fits and
    // one of 251 is refused before anything is written.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        uint64_t(samples) * 4 > self->out_size_ - self->out_pos_) {
      self->failed_ = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* out = self->out_ + self->out_pos_;
    for (uint32_t i = 0; i < samples; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        // The cast keeps the two's complement bits: -2 becomes 0xFFFE, stored as FF FE, or as FE
        // FF when little-endian.
        const uint16_t v = uint16_t(buffer[ch][i]);
        *out++ = uint8_t(self->little_endian_ ? v : v >> 8);
        *out++ = uint8_t(self->little_endian_ ? v >> 8 : v);
      }
    }
    self->out_pos_ += size_t(samples) * 4;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self_ptr) {
    // libFLAC may resynchronise after an error and carry on with later frames; the flag makes
    // `run` give up instead.
    static_cast<FlacDecoder*>(self_ptr)->failed_ = true;
  }

  FLAC__StreamDecoder* dec_;
  const uint8_t* in_ = nullptr;
  size_t in_size_ = 0, in_pos_ = 0;
  uint8_t* out_ = nullptr;
  size_t out_size_ = 0, out_pos_ = 0;
  bool failed_ = false;
  bool little_endian_ = false;
};

// The `huff` codec: the code's lengths, then one code per byte of the hunk.
bool huffman_block(const uint8_t* in, size_t size, uint8_t* out, size_t out_size) {
  BitReader bits(in, size);
  HuffmanCode code(256, 16);
  if (!code.read_tree(bits)) return false;
  for (size_t i = 0; i < out_size; ++i) {
    const int v = code.decode(bits);
    if (v < 0) return false;
    out[i] = uint8_t(v);
  }
  // Past its end the reader supplies zero bits, which may still match a code, so a block that is
  // too short shows up only here.
  return !bits.overrun;
}

// The general-purpose decoders a sector or subcode stream can use.
enum class Base { Deflate, Lzma, Zstd };

}  // namespace

struct Decompressor::State {
  explicit State(uint32_t hunkbytes) : hunkbytes(hunkbytes), lzma(hunkbytes) {}

  bool stream(Base base, const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    switch (base) {
      case Base::Deflate: return inflater.run(in, in_size, out, out_size);
      case Base::Lzma: return lzma.run(in, in_size, out, out_size);
      case Base::Zstd: return zstd.run(in, in_size, out, out_size);
    }
    return false;
  }

  // Rebuilds frames from `frames` sectors in `sectors` and their subcode in `subcode`.
  void interleave(uint8_t* out) const {
    for (uint32_t f = 0; f < frames; ++f) {
      std::memcpy(out + size_t(f) * kCdFrameBytes, sectors.data() + size_t(f) * kCdSectorBytes, kCdSectorBytes);
      std::memcpy(out + size_t(f) * kCdFrameBytes + kCdSectorBytes, subcode.data() + size_t(f) * kCdSubcodeBytes,
                  kCdSubcodeBytes);
    }
  }

  // ECC bitmap, length of the sector stream, sector stream, subcode stream.
  bool cd_block(Base base, Base sub_base, const uint8_t* in, size_t size, uint8_t* out) {
    // One bit per frame, rounded up to bytes: 8 frames take one byte, 9 take two.
    const size_t bitmap = (frames + 7) / 8;
    const size_t length_bytes = hunkbytes >= 65536 ? 3 : 2;
    if (size < bitmap + length_bytes) return false;
    size_t data_size = 0;
    // The length is big-endian: bytes 01 2C give 300.
    for (size_t i = 0; i < length_bytes; ++i) data_size = (data_size << 8) | in[bitmap + i];
    const size_t header = bitmap + length_bytes;
    if (data_size > size - header) return false;
    if (!stream(base, in + header, data_size, sectors.data(), sectors.size())) return false;
    // The subcode stream has no stored length; it gets whatever follows the sector stream.
    if (!stream(sub_base, in + header + data_size, size - header - data_size, subcode.data(), subcode.size()))
      return false;
    for (uint32_t f = 0; f < frames; ++f) {
      // Bits count from the lowest: frame 10 is bit 2 of byte 1. A set bit has the ECC computed
      // from the decoded sector, so this must come after the sector stream and before
      // `interleave`.
      if (in[f >> 3] & (1u << (f & 7))) cd_ecc_generate(sectors.data() + size_t(f) * kCdSectorBytes);
    }
    interleave(out);
    return true;
  }

  // The `flac` codec: 'L' or 'B' for the byte order of the samples, then FLAC frames for the whole hunk.
  bool flac_block(const uint8_t* in, size_t size, uint8_t* out) {
    if (size < 1 || (in[0] != 'L' && in[0] != 'B')) return false;
    size_t used = 0;
    // `used` is not needed, as nothing follows the frames.
    return flac.run(in + 1, size - 1, out, hunkbytes, used, in[0] == 'L');
  }

  // FLAC frames of all sectors, then the subcode as raw DEFLATE.
  bool cd_flac_block(const uint8_t* in, size_t size, uint8_t* out) {
    size_t used = 0;
    if (!flac.run(in, size, sectors.data(), sectors.size(), used)) return false;
    // No length is stored for the FLAC part, so `used` is what locates the subcode.
    if (!inflater.run(in + used, size - used, subcode.data(), subcode.size())) return false;
    interleave(out);
    return true;
  }

  uint32_t hunkbytes;
  // Stays 0, and the two buffers below stay empty, unless `init` finds a CD codec in the header.
  uint32_t frames = 0;
  std::vector<uint8_t> sectors, subcode;
  Inflater inflater;
  LzmaDecoder lzma;
  ZstdDecoder zstd;
  FlacDecoder flac;
};

// An empty slot, codec 0, is not supported either, so callers skip it first. A codec added here
// also needs a case in `Decompressor::decompress`.
bool codec_supported(uint32_t codec) {
  switch (codec) {
    case CHD_CODEC_ZLIB: case CHD_CODEC_LZMA: case CHD_CODEC_ZSTD: case CHD_CODEC_HUFFMAN:
    case CHD_CODEC_FLAC: case CHD_CODEC_CD_ZLIB: case CHD_CODEC_CD_LZMA: case CHD_CODEC_CD_ZSTD:
    case CHD_CODEC_CD_FLAC:
      return true;
    default:
      return false;
  }
}

// Defined here because `unique_ptr` needs the complete `State` to destroy it.
Decompressor::Decompressor() = default;
Decompressor::~Decompressor() = default;

chd_error Decompressor::init(const chd_header& header) {
  state_ = std::make_unique<State>(header.hunkbytes);
  bool cd = false;
  for (uint32_t codec : header.compression) {
    if (codec == 0) continue;
    if (!codec_supported(codec)) return CHDERR_UNSUPPORTED_FORMAT;
    // Samples of 16-bit stereo: four bytes each.
    if (codec == CHD_CODEC_FLAC && header.hunkbytes % 4 != 0) return CHDERR_CODEC_ERROR;
    cd = cd || codec == CHD_CODEC_CD_ZLIB || codec == CHD_CODEC_CD_LZMA || codec == CHD_CODEC_CD_ZSTD ||
         codec == CHD_CODEC_CD_FLAC;
  }
  if (cd) {
    // Hunks must hold whole frames, or `interleave` would leave the tail of the output unwritten.
    if (header.hunkbytes % kCdFrameBytes != 0) return CHDERR_CODEC_ERROR;
    state_->frames = header.hunkbytes / kCdFrameBytes;
    state_->sectors.resize(size_t(state_->frames) * kCdSectorBytes);
    state_->subcode.resize(size_t(state_->frames) * kCdSubcodeBytes);
  }
  return CHDERR_NONE;
}

chd_error Decompressor::decompress(uint32_t codec, const uint8_t* in, size_t size, uint8_t* out) {
  // `init` must have succeeded before this. `codec` should come from the same header, because the
  // CD buffers are sized only when that header names a CD codec.
  State& s = *state_;
  bool ok = false;
  switch (codec) {
    case CHD_CODEC_ZLIB: ok = s.stream(Base::Deflate, in, size, out, s.hunkbytes); break;
    case CHD_CODEC_LZMA: ok = s.stream(Base::Lzma, in, size, out, s.hunkbytes); break;
    case CHD_CODEC_ZSTD: ok = s.stream(Base::Zstd, in, size, out, s.hunkbytes); break;
    case CHD_CODEC_HUFFMAN: ok = huffman_block(in, size, out, s.hunkbytes); break;
    case CHD_CODEC_FLAC: ok = s.flac_block(in, size, out); break;
    // cdzl and cdlz both carry their subcode as DEFLATE, while cdzs uses zstd for both streams.
    case CHD_CODEC_CD_ZLIB: ok = s.cd_block(Base::Deflate, Base::Deflate, in, size, out); break;
    case CHD_CODEC_CD_LZMA: ok = s.cd_block(Base::Lzma, Base::Deflate, in, size, out); break;
    case CHD_CODEC_CD_ZSTD: ok = s.cd_block(Base::Zstd, Base::Zstd, in, size, out); break;
    case CHD_CODEC_CD_FLAC: ok = s.cd_flac_block(in, size, out); break;
    default: return CHDERR_UNSUPPORTED_FORMAT;
  }
  // After a failure `out` may already be partly overwritten.
  return ok ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
}

}  // namespace vorda::chd
