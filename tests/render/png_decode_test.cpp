// The PNG reader and its inflater against outside tools: ImageMagick and hand-assembled files decoded
// by libpng, Python zlib streams of every level and strategy, and one broken input per message.

#include <gtest/gtest.h>

#include <functional>

#include "render/inflate.hpp"
#include "render/png.hpp"
#include "render/png_support.hpp"

namespace vorda::png::test {
namespace {

// Checks decoding from three sides: generated corpus files compared with libpng or with an
// expected message, zlib streams compared with their raw data, and small inputs built in memory.
// The fixture makes the corpus once and its tests share the directory through a static pointer.
// The in-memory tests start either from a sound image whose parts are altered before assembly, or
// from a DEFLATE stream written bit by bit. Failure cases compare the exact error text, so
// rewording a message in the codec means changing it here too.
class Corpus : public ::testing::Test {
 protected:
  // Runs once for the whole suite, not once per test, so the tests must treat the corpus as
  // read-only. The teardown frees only the path object and leaves the files on disk.
  static void SetUpTestSuite() { dir_ = new std::filesystem::path(make_corpus("png_decode")); }
  static void TearDownTestSuite() { delete dir_; }
  static const std::filesystem::path& dir() { return *dir_; }

 private:
  static inline std::filesystem::path* dir_ = nullptr;
};

TEST_F(Corpus, DecodesLikeLibpngOrRefusesWithItsMessage) {
  auto entries = read_manifest(dir());
  // Guards against an empty or cut-down manifest, with which the loop below would pass without
  // checking anything.
  ASSERT_GT(entries.size(), 250u);
  size_t compared = 0;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.file);
    Bytes file = read_bytes(dir() / "png" / e.file);
    Image ours;
    std::string error;
    bool ok = decode(file.data(), file.size(), ours, &error);
    // Any value other than "ok" is the literal error text expected from decode. A refused file
    // must also leave the image empty, and it is not handed to libpng.
    if (e.expect != "ok") {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, e.expect);
      EXPECT_EQ(ours.width, 0u);
      EXPECT_TRUE(ours.pixels.empty());
      continue;
    }
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> theirs;
    std::string their_error;
    bool their_ok = libpng_decode(file, w, h, theirs, their_error);
    // libpng is checked first, so a file that the manifest calls good but libpng refuses is
    // reported as a corpus problem and not as a decoder problem.
    ASSERT_TRUE(their_ok) << their_error;
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(ours.width, w);
    EXPECT_EQ(ours.height, h);
    EXPECT_EQ(ours.pixels, theirs);
    ++compared;
  }
  // Counts only the files whose pixels were really compared; the check on the manifest size also
  // counts the refused ones.
  EXPECT_GT(compared, 250u);
}

TEST_F(Corpus, ImageSizeIsTheSizeDecoded) {
  for (const auto& e : read_manifest(dir())) {
    if (e.expect != "ok") continue;
    const Bytes file = read_bytes(dir() / "png" / e.file);
    Image image;
    ASSERT_TRUE(decode(file.data(), file.size(), image)) << e.file;
    uint32_t w = 0, h = 0;
    // image_size and decode are separate entry points, so a caller that checks the size before
    // decoding depends on their agreeing for each good file.
    EXPECT_TRUE(image_size(file.data(), file.size(), w, h)) << e.file;
    EXPECT_EQ(std::pair(w, h), std::pair(image.width, image.height)) << e.file;
  }
}

TEST_F(Corpus, ReadFileReadsTheSameAsDecode) {
  Image from_file, from_memory;
  std::string error;
  ASSERT_TRUE(read_file(dir() / "png" / "hand_ancillary.png", from_file, &error)) << error;
  Bytes bytes = read_bytes(dir() / "png" / "hand_ancillary.png");
  ASSERT_TRUE(decode(bytes.data(), bytes.size(), from_memory));
  EXPECT_EQ(from_file.pixels, from_memory.pixels);
  // from_file and error still hold the results of the successful read, so these calls also show
  // that a failure writes its own message over what was there.
  EXPECT_FALSE(read_file(dir() / "no such file.png", from_file, &error));
  EXPECT_EQ(error, "png: cannot open the file");
  EXPECT_FALSE(read_file(dir(), from_file, &error));  // a directory opens but does not read
  EXPECT_EQ(error, "png: cannot open the file");
}

TEST_F(Corpus, SplitAndEmptyIdatsDecodeLikeOne) {
  Image one, split;
  for (const char* name : {"hand_split_idat_1.png", "hand_split_idat_7.png", "hand_split_idat_100.png"}) {
    // The unsplit file is read again on each pass, so each split variant (1, 7 and 100 by name) is
    // compared with a fresh decode.
    ASSERT_TRUE(read_file(dir() / "png" / "hand_one_idat.png", one));
    ASSERT_TRUE(read_file(dir() / "png" / name, split)) << name;
    EXPECT_EQ(one.pixels, split.pixels) << name;
  }
}

TEST_F(Corpus, PythonZlibStreamsOfEveryLevelAndStrategyInflate) {
  size_t streams = 0, raw_streams = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir() / "zlib")) {
    if (entry.path().extension() != ".z") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Bytes z = read_bytes(entry.path());
    // A copy is needed because replace_extension changes the path in place. The same copy is
    // turned from .raw into .deflate further down.
    std::filesystem::path raw_path = entry.path();
    Bytes raw = read_bytes(raw_path.replace_extension(".raw"));
    // The three stale bytes must be gone afterwards: zlib_decompress replaces the contents of its
    // output, whereas inflate below appends to them.
    std::vector<uint8_t> out = {1, 2, 3};
    std::string error;
    // A limit of 0 means no limit, which is why non-empty streams succeed here.
    ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, 0, &error)) << error;
    EXPECT_EQ(out, raw);
    // The exact size as the limit is accepted; one byte less is refused.
    EXPECT_TRUE(zlib_decompress(z.data(), z.size(), out, raw.size(), &error)) << error;
    // For one byte of data, size - 1 would be 0 and so mean no limit; for no data it would wrap
    // round to the largest size_t. Neither could provoke the refusal.
    if (raw.size() > 1) {
      EXPECT_FALSE(zlib_decompress(z.data(), z.size(), out, raw.size() - 1, &error));
      EXPECT_EQ(error, "inflate: more data than the image needs");
    }
    ++streams;
    std::filesystem::path deflate_path = raw_path.replace_extension(".deflate");
    // Only some streams come with a bare DEFLATE version, so these are counted apart from the zlib
    // ones.
    if (std::filesystem::exists(deflate_path)) {
      Bytes d = read_bytes(deflate_path);
      // inflate must keep this byte and write after it, so the comparison starts at index 1.
      std::vector<uint8_t> appended = {9};
      ASSERT_TRUE(inflate(d.data(), d.size(), appended, 0, &error)) << error;
      EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), raw);
      ++raw_streams;
    }
  }
  // Without these lower bounds a missing or empty zlib directory listing would let the test pass
  // with no stream inflated.
  EXPECT_GT(streams, 350u);
  EXPECT_GT(raw_streams, 300u);
}

// --- Hand-made files, one per message -------------------------------------------------------------

Bytes grey_rows(uint32_t w, uint32_t h, uint8_t filter = 0) {
  Bytes raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(filter);
    for (uint32_t x = 0; x < w; ++x) raw.push_back(static_cast<uint8_t>(x * 16 + y));
  }
  return raw;
}

// A sound 4 x 3 grey image whose chunks can be altered.
struct Parts {
  // ihdr and idat hold chunk data only; file() wraps them after they have been altered, so a
  // changed field reaches its own check instead of failing the CRC.
  Bytes ihdr = ihdr_data(4, 3, 8, 0);
  std::vector<Bytes> before;  // chunks between IHDR and IDAT
  Bytes idat = zlib_stored(grey_rows(4, 3));
  // Like the entries of before, these are complete chunks copied in as they are, which lets a case
  // insert bytes that are no valid chunk at all.
  std::vector<Bytes> after;
  Bytes file() const {
    std::vector<Bytes> chunks = {chunk("IHDR", ihdr)};
    chunks.insert(chunks.end(), before.begin(), before.end());
    chunks.push_back(chunk("IDAT", idat));
    chunks.insert(chunks.end(), after.begin(), after.end());
    chunks.push_back(chunk("IEND", {}));
    return png_file(chunks);
  }
};

// Each call alters a fresh Parts, so no change carries over from one case to the next.
Bytes with(std::function<void(Parts&)> change) {
  Parts p;
  change(p);
  return p.file();
}

Bytes sound() { return Parts{}.file(); }

// A raw DEFLATE stream built bit by bit.
Bytes deflate_bits(std::function<void(Bits&)> write) {
  // The result is whole bytes: a stream that ends inside a byte carries its padding bits along.
  // Tests that depend on the exact bit count use Bits directly.
  Bits b;
  write(b);
  return b.bytes;
}

// Writes a dynamic block header whose code-length code has the given lengths (by symbol); returns
// the codes of that code-length code.
std::vector<uint32_t> dynamic_header(Bits& b, unsigned hlit, unsigned hdist, std::vector<uint8_t> cl) {
  // DEFLATE sends the code-length code's lengths in this order, so that the lengths at the end of
  // the list can be left out when they are zero.
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Callers may pass fewer than 19 lengths; the missing symbols get length 0.
  cl.resize(19);
  // Four is the smallest count the format can express, as the field holds the count minus 4. With
  // symbols 0, 1 and 18 in use, symbol 1 sits at index 17 of the order, so 18 lengths are sent and
  // the field is 14.
  unsigned hclen = 4;
  for (unsigned i = 0; i < 19; ++i) {
    if (cl[order[i]]) hclen = std::max(hclen, i + 1);
  }
  // The final-block flag, then block type 2 for dynamic codes. The three counts follow, each
  // reduced by its minimum: 257, 1 and 4.
  b.put(1, 1);
  b.put(2, 2);
  b.put(hlit - 257, 5);
  b.put(hdist - 1, 5);
  b.put(hclen - 4, 4);
  for (unsigned i = 0; i < hclen; ++i) b.put(cl[order[i]], 3);
  // The header stops here. The caller has to write the hlit + hdist code lengths itself, using
  // these codes.
  return canonical_codes(cl);
}

// Code-length code with symbols 0, 1 and 18 only (lengths 2, 2, 1), and the lit/len lengths
// "symbol 256 and one distance have length 1", written with it: an incomplete literal/length code
// whose only code is end-of-block.
void eob_only_header(Bits& b) {
  std::vector<uint8_t> cl(19, 0);
  // Lengths 2, 2 and 1 fill the code space exactly (1/4 + 1/4 + 1/2). Canonical numbering gives
  // symbol 18 the code 0, symbol 0 the code 10 and symbol 1 the code 11.
  cl[0] = 2, cl[1] = 2, cl[18] = 1;
  auto codes = dynamic_header(b, 257, 1, cl);
  // Symbol 18 repeats a zero length 11 to 138 times, with the count minus 11 in 7 extra bits. n
  // must stay in that range, so 256 zeros take two runs, 138 + 118. code() is used for Huffman
  // codes and put() for plain fields, because DEFLATE packs the two in opposite bit orders.
  auto zeros = [&](unsigned n) {
    b.code(codes[18], 1);
    b.put(n - 11, 7);
  };
  zeros(138);
  zeros(118);                  // positions 0-255 are 0
  b.code(codes[1], 2);         // 256: length 1
  b.code(codes[1], 2);         // distance 0: length 1
}

// One broken input and the exact message it must produce, shared by the PNG and the inflate
// tables.
struct Case {
  const char* message;
  Bytes input;
};

TEST(Decode, EveryBrokenFileGivesItsMessageAndAnEmptyImage) {
  const Bytes good = sound();
  // Both helpers take the bytes by value, so good stays intact for the other cases.
  auto truncated = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  auto flipped = [](Bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  Bytes rows = grey_rows(4, 3);
  // The image needs 15 bytes. With 14 the stream inflates but the size check fails; with 16 the
  // inflater itself stops at its limit, so the two cases expect messages from different layers.
  Bytes shorter(rows.begin(), rows.end() - 1), longer = rows;
  longer.push_back(0);
  Bytes bad_filter = rows;
  // Rows are 5 bytes long, so index 5 is the filter byte of the second row. PNG defines filters 0
  // to 4, which makes 5 the first unknown one.
  bad_filter[5] = 5;
  Bytes wrong_adler = zlib_stored(rows);
  // The Adler-32 is the last thing in a zlib stream, so this damages the checksum and leaves the
  // data sound.
  wrong_adler.back() ^= 1;
  const Bytes plte = chunk("PLTE", {1, 2, 3, 4, 5, 6});

  // The offsets follow the PNG layout: 8 signature bytes, then chunks of length (4), type (4),
  // data and CRC (4). An IHDR chunk is 25 bytes and an empty IEND 12. Cutting 12 bytes therefore
  // removes exactly IEND, while cutting 13 also takes a byte of the IDAT CRC and gives the other
  // message. Cutting to 19 leaves 11 bytes after the signature, fewer than the smallest chunk
  // needs.
  const std::vector<Case> cases = {
      {"png: not a PNG file", truncated(good, 7)},
      {"png: not a PNG file", flipped(good, 1)},
      {"png: not a PNG file", {}},
      {"png: missing IHDR or IEND", truncated(good, 19)},
      {"png: missing IHDR or IEND", truncated(good, good.size() - 12)},  // ends after the IDAT chunk
      {"png: missing IHDR or IEND", png_file({chunk("IEND", {})})},
      {"png: missing IHDR or IEND", png_file({chunk("tEXt", {'a', 0, 'b'}), chunk("IEND", {})})},
      {"png: chunk runs past the end of the file", truncated(good, good.size() - 13)},
      {"png: chunk runs past the end of the file", with([](Parts& p) { p.after = {{0xFF, 0xFF, 0xFF, 0xF0}}; })},
      {"png: chunk CRC mismatch", flipped(good, 8 + 8 + 13)},  // the IHDR CRC
      {"png: chunk CRC mismatch", [] {
         Bytes b = with([](Parts& p) { p.before = {chunk("zzZz", {1, 2, 3})}; });
         // 8 signature bytes, the 25 of IHDR and 8 of length and type lead to index 41, the first
         // data byte. The CRC is thus checked even on chunks the reader would skip.
         b[8 + 25 + 8] ^= 0x40;  // a data byte of the ancillary chunk
         return b;
       }()},
      {"png: bad IHDR", with([](Parts& p) { p.ihdr.pop_back(); })},
      {"png: bad IHDR", with([](Parts& p) { p.ihdr.push_back(0); })},
      {"png: more than one IHDR", with([](Parts& p) { p.before = {chunk("IHDR", ihdr_data(4, 3, 8, 0))}; })},
      {"png: unknown compression or filter method", with([](Parts& p) { p.ihdr[10] = 1; })},
      {"png: unknown compression or filter method", with([](Parts& p) { p.ihdr[11] = 1; })},
      {"png: unknown critical chunk", with([](Parts& p) { p.before = {chunk("ABCD", {})}; })},
      {"png: unknown critical chunk", with([](Parts& p) { p.after = {chunk("Iend", {})}; })},
      {"png: unsupported dimensions", with([](Parts& p) { p.ihdr = ihdr_data(0, 3, 8, 0); })},
      {"png: unsupported dimensions", with([](Parts& p) { p.ihdr = ihdr_data(4, 0, 8, 0); })},
      {"png: unsupported dimensions", with([](Parts& p) { p.ihdr = ihdr_data(16385, 1, 8, 0); })},
      {"png: unsupported dimensions", with([](Parts& p) { p.ihdr = ihdr_data(1, 0x80000000u, 8, 0); })},
      {"png: only 8-bit channels are supported", with([](Parts& p) { p.ihdr = ihdr_data(4, 3, 16, 0); })},
      {"png: only 8-bit channels are supported", with([](Parts& p) { p.ihdr = ihdr_data(4, 3, 4, 3); })},
      {"png: interlaced images are not supported", with([](Parts& p) { p.ihdr = ihdr_data(4, 3, 8, 0, 1); })},
      {"png: palette image without PLTE", with([](Parts& p) { p.ihdr = ihdr_data(4, 3, 8, 3); })},
      {"png: palette image without PLTE", with([](Parts& p) {
         p.ihdr = ihdr_data(4, 3, 8, 3);
         // Two bytes do not make up one RGB entry, so the chunk counts as no palette.
         p.before = {chunk("PLTE", {1, 2})};
       })},
      {"png: unknown colour type", with([](Parts& p) { p.ihdr = ihdr_data(4, 3, 8, 5); })},
      {"png: unknown colour type", with([](Parts& p) { p.ihdr = ihdr_data(4, 3, 8, 1); })},
      {"png: unknown colour type", with([](Parts& p) { p.ihdr = ihdr_data(4, 3, 8, 7); })},
      {"png: image data is the wrong size", with([&](Parts& p) { p.idat = zlib_stored(shorter); })},
      {"inflate: more data than the image needs", with([&](Parts& p) { p.idat = zlib_stored(longer); })},
      {"png: unknown filter type", with([&](Parts& p) { p.idat = zlib_stored(bad_filter); })},
      {"png: palette index out of range", with([&](Parts& p) {
         p.ihdr = ihdr_data(4, 3, 8, 3);
         p.before = {plte};
         // Three rows of filter byte and four indices. The palette has two entries, so the 2 in
         // the last row is the first index past its end.
         p.idat = zlib_stored({0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, 0});
       })},
      {"zlib: stream too short", with([](Parts& p) { p.idat = {0x78, 0x01, 0x03, 0x00, 0x00}; })},
      {"zlib: stream too short", with([](Parts& p) { p.idat = {}; })},
      {"zlib: bad header", with([](Parts& p) { p.idat[0] = 0x79, p.idat[1] = 0x00; })},  // method 9
      {"zlib: bad header", with([](Parts& p) { p.idat[0] = 0x88, p.idat[1] = 0x1C; })},  // 64 KiB window
      {"zlib: bad header", with([](Parts& p) { p.idat[1] = 0x02; })},                    // check bits
      {"zlib: preset dictionaries are not supported", with([](Parts& p) { p.idat[1] = 0xBB; })},
      {"zlib: Adler-32 mismatch", with([&](Parts& p) { p.idat = wrong_adler; })},
      {"inflate: reserved block type", with([](Parts& p) { p.idat = zlib_wrap({0x07}, {}); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Image image;
    // The image starts out as a filled 7 x 7 picture, so the checks below prove that a failed
    // decode clears it and does not merely leave it untouched.
    image.width = image.height = 7;
    image.pixels.assign(49, 1);
    std::string error;
    EXPECT_FALSE(decode(c.input.data(), c.input.size(), image, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.pixels.empty());
    // The error pointer is optional, so each failure path has to cope without one.
    EXPECT_FALSE(decode(c.input.data(), c.input.size(), image));  // without an error text
  }
  Image image;
  std::string error;
  // The control: the unaltered base file decodes, so the failures built from it come from the
  // alterations.
  EXPECT_TRUE(decode(good.data(), good.size(), image, &error)) << error;
}

TEST(Inflate, EveryBrokenStreamGivesItsMessage) {
  // Starts a final block with the fixed codes and leaves the rest, including any end-of-block
  // code, to the body.
  auto fixed = [](std::function<void(Bits&)> body) {
    return deflate_bits([&](Bits& b) {
      b.put(1, 1);
      b.put(1, 2);
      body(b);
    });
  };
  // Writes no end-of-block code. Three literals make 3 + 24 = 27 bits, so the reader runs through
  // the padding and off the end of the input.
  auto literals = [](Bits& b, unsigned n) {
    for (unsigned i = 0; i < n; ++i) fixed_symbol(b, 'a' + i);
  };
  const std::vector<Case> cases = {
      {"inflate: reserved block type", {0x07}},
      {"inflate: reserved block type", deflate_bits([](Bits& b) {  // after a sound block
         // An empty, non-final fixed block comes first, so the type check is exercised on a later
         // block as well.
         b.put(0, 1), b.put(1, 2), fixed_symbol(b, 256), b.put(1, 1), b.put(3, 2);
       })},
      {"inflate: stored block length check failed", {0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5}},
      {"inflate: truncated stored block", {0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2, 3, 4}},
      {"inflate: truncated stored block", {0x01, 0x05, 0x00, 0xFA, 0xFF}},
      {"inflate: too many codes in a dynamic block", deflate_bits([](Bits& b) {
         // 30 + 257 = 287 literal/length codes, one more than the 286 DEFLATE allows.
         b.put(1, 1), b.put(2, 2), b.put(30, 5), b.put(0, 5), b.put(0, 4);
       })},
      {"inflate: too many codes in a dynamic block", deflate_bits([](Bits& b) {
         // 30 + 1 = 31 distance codes, one more than the 30 DEFLATE allows.
         b.put(1, 1), b.put(2, 2), b.put(0, 5), b.put(30, 5), b.put(0, 4);
       })},
      {"inflate: bad code-length code", deflate_bits([](Bits& b) {
         // Three codes of length 1 cannot exist together, since two already use up the code space.
         dynamic_header(b, 257, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
       })},
      {"inflate: bad code length", deflate_bits([](Bits& b) {
         // Symbol 18 gets the code 0 and symbol 0 the code 10. The gap at 11 does not make the
         // header invalid; the failure comes only when that pattern is read.
         dynamic_header(b, 257, 1, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
         b.code(0b11, 2);  // the one unused pattern of the incomplete code
       })},
      {"inflate: bad code length", deflate_bits([](Bits& b) {  // the lengths run past the input
         auto codes = dynamic_header(b, 257, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
         // One run of 127 + 11 = 138 zeros out of the 258 lengths needed, and then the input ends.
         b.code(codes[18], 1), b.put(127, 7);
       })},
      {"inflate: repeat with no previous length", deflate_bits([](Bits& b) {
         auto codes = dynamic_header(b, 257, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
         // Symbol 16 repeats the length before it, and as the very first symbol it has none to
         // repeat.
         b.code(codes[16], 1), b.put(0, 2);
       })},
      {"inflate: code lengths overrun", deflate_bits([](Bits& b) {
         auto codes = dynamic_header(b, 257, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
         b.code(codes[18], 1), b.put(127, 7);
         b.code(codes[18], 1), b.put(110, 7);  // 138 + 121 > 258
       })},
      {"inflate: no end-of-block code", deflate_bits([](Bits& b) {
         auto codes = dynamic_header(b, 257, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
         b.code(codes[18], 1), b.put(127, 7);
         // 138 + 120 = 258 fills the table exactly, so the overrun check passes and the missing
         // code for symbol 256 is what fails.
         b.code(codes[18], 1), b.put(109, 7);  // all 258 lengths 0
       })},
      {"inflate: over-subscribed Huffman code", deflate_bits([](Bits& b) {
         std::vector<uint8_t> cl(19, 0);
         cl[0] = 2, cl[1] = 2, cl[18] = 1;
         auto codes = dynamic_header(b, 257, 1, cl);
         for (int i = 0; i < 3; ++i) b.code(codes[1], 2);  // literals 0-2 of length 1
         b.code(codes[18], 1), b.put(127, 7);
         // 138 + 115 = 253 zeros cover symbols 3 to 255. With symbol 256 that leaves four codes of
         // length 1 where only two fit.
         b.code(codes[18], 1), b.put(104, 7);               // 3-255 zero
         b.code(codes[1], 2), b.code(codes[1], 2);          // 256 and the distance
       })},
      {"inflate: over-subscribed Huffman code", deflate_bits([](Bits& b) {  // the distance code
         std::vector<uint8_t> cl(19, 0);
         cl[0] = 2, cl[1] = 2, cl[18] = 1;
         auto codes = dynamic_header(b, 257, 3, cl);
         b.code(codes[18], 1), b.put(127, 7);
         // 138 + 118 = 256 zeros, so the literal/length code holds only symbol 256 and is
         // accepted. The three distance codes of length 1 are then what is over-subscribed.
         b.code(codes[18], 1), b.put(107, 7);
         for (int i = 0; i < 4; ++i) b.code(codes[1], 2);  // 256 and three distances of length 1
       })},
      {"inflate: bad literal/length code or truncated data", deflate_bits([](Bits& b) {
         // The only code, for symbol 256, is the single bit 0, so a 1 matches nothing.
         eob_only_header(b);
         b.put(1, 1);  // the unused half of the literal/length code
       })},
      {"inflate: bad literal/length code or truncated data", fixed([&](Bits& b) { literals(b, 3); })},
      {"inflate: invalid length symbol", fixed([](Bits& b) { fixed_symbol(b, 'x'), fixed_symbol(b, 286); })},
      {"inflate: invalid length symbol", fixed([](Bits& b) { fixed_symbol(b, 'x'), fixed_symbol(b, 287); })},
      {"inflate: bad distance code", fixed([](Bits& b) {
         // The fixed distance code has 32 five-bit patterns, but 30 and 31 stand for no distance.
         // The length symbol before it is valid, so the distance is what gets refused.
         fixed_symbol(b, 'x'), fixed_symbol(b, 257), b.code(30, 5);
       })},
      {"inflate: bad distance code", fixed([](Bits& b) {
         fixed_symbol(b, 'x'), fixed_symbol(b, 257), b.code(31, 5);
       })},
      {"inflate: bad distance code", deflate_bits([](Bits& b) {  // no distance codes at all
         std::vector<uint8_t> cl(19, 0);
         cl[0] = 2, cl[1] = 2, cl[18] = 1;
         // 258 + 1 lengths: 256 zeros, two ones and a zero for the only distance. A table without
         // any distance code passes the header checks and fails only when a match needs it.
         auto codes = dynamic_header(b, 258, 1, cl);
         b.code(codes[18], 1), b.put(127, 7);
         b.code(codes[18], 1), b.put(107, 7);
         b.code(codes[1], 2), b.code(codes[1], 2), b.code(codes[0], 2);  // 256, 257; distance 0 unused
         b.put(1, 1), b.put(0, 1);                                        // 257, then any bit
       })},
      {"inflate: distance reaches before the start of the data", fixed([](Bits& b) {
         // A match of length 3 at distance 1 with no output yet to copy from.
         fixed_symbol(b, 257), b.code(0, 5);
       })},
      {"inflate: distance reaches before the start of the data", fixed([](Bits& b) {
         // Two bytes have been written and the distance is 3, so this is one byte too far and
         // catches an off-by-one in the check.
         fixed_symbol(b, 'x'), fixed_symbol(b, 'y'), fixed_symbol(b, 257), b.code(2, 5);  // distance 3
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Output and message are new for each case, so a message left over from the previous one
    // cannot satisfy the comparison.
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(inflate(c.input.data(), c.input.size(), out, 0, &error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(Inflate, OutputLimitStopsLiteralsMatchesAndStoredBlocks) {
  // The three streams reach the limit by different routes: one literal at a time, inside a match,
  // and inside a stored block.
  const Bytes lits = deflate_bits([](Bits& b) {
    b.put(1, 1), b.put(1, 2);
    for (char ch : std::string("abcd")) fixed_symbol(b, static_cast<unsigned char>(ch));
    fixed_symbol(b, 256);
  });
  const Bytes match = deflate_bits([](Bits& b) {
    b.put(1, 1), b.put(1, 2);
    fixed_symbol(b, 'a'), fixed_symbol(b, 258), b.code(0, 5), fixed_symbol(b, 256);  // "a" + 4 x "a"
  });
  const Bytes stored = {0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c', 'd'};
  for (const Bytes* stream : {&lits, &match, &stored}) {
    std::vector<uint8_t> out;
    std::string error;
    // The match stream gives one literal plus a copy of 4. full - 1 is 4 or 3, never the 0 that
    // would switch the limit off.
    size_t full = stream == &match ? 5 : 4;
    EXPECT_TRUE(inflate(stream->data(), stream->size(), out, full, &error)) << error;
    EXPECT_EQ(out.size(), full);
    // inflate appends, so the output of the successful run has to be removed first.
    out.clear();
    EXPECT_FALSE(inflate(stream->data(), stream->size(), out, full - 1, &error));
    EXPECT_EQ(error, "inflate: more data than the image needs");
    // How much was written before the refusal is left open; only going past the limit is wrong.
    EXPECT_LE(out.size(), full - 1);
  }
}

TEST(Inflate, StreamEndingExactlySucceedsAndOneBitShortFails) {
  // 3 header bits + 6 nine-bit literals + 7 end-of-block bits = 64 bits: ends on the last bit.
  auto stream = [](unsigned nine_bit_literals) {
    Bits b;
    b.put(1, 1), b.put(1, 2);
    // Values 144 to 255 have nine-bit codes in the fixed table, so 200 upwards gives the odd bit
    // counts needed here.
    for (unsigned i = 0; i < nine_bit_literals; ++i) fixed_symbol(b, 200 + i);
    fixed_symbol(b, 256);
    return b;
  };
  Bits exact = stream(6);
  ASSERT_EQ(exact.bit_count(), 64u);
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(inflate(exact.bytes.data(), exact.bytes.size(), out, 0, &error)) << error;
  EXPECT_EQ(out, (Bytes{200, 201, 202, 203, 204, 205}));

  Bits over = stream(7);  // 73 bits: the last byte holds one bit of the end-of-block code
  ASSERT_EQ(over.bit_count(), 73u);
  // Removes only the last bit of the end-of-block code. That code is all zeros, so reading zero
  // past the end would still decode it, and just the count of bits used can show the loss.
  over.bytes.pop_back();
  out.clear();
  EXPECT_FALSE(inflate(over.bytes.data(), over.bytes.size(), out, 0, &error));
  EXPECT_EQ(error, "inflate: bad literal/length code or truncated data");

  // A stored final block ends on a byte; one byte fewer is truncated.
  const Bytes stored = {0x01, 0x03, 0x00, 0xFC, 0xFF, 'x', 'y', 'z'};
  out.clear();
  EXPECT_TRUE(inflate(stored.data(), stored.size(), out, 0, &error)) << error;
  out.clear();
  // The length fields are intact and promise three bytes, but only two are left.
  EXPECT_FALSE(inflate(stored.data(), stored.size() - 1, out, 0, &error));
  EXPECT_EQ(error, "inflate: truncated stored block");

  // A non-final empty fixed block then an empty stored block: the stored block's bit is the last one
  // the stream needs, so it must all be there. 3 + 7 + 3 bits, aligned, then LEN and NLEN.
  Bits two;
  // These 13 bits take two bytes, and a stored block skips to the next byte boundary, so LEN and
  // NLEN can simply be appended as whole bytes.
  two.put(0, 1), two.put(1, 2), fixed_symbol(two, 256), two.put(1, 1), two.put(0, 2);
  two.bytes.insert(two.bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
  out.clear();
  EXPECT_TRUE(inflate(two.bytes.data(), two.bytes.size(), out, 0, &error)) << error;
  EXPECT_TRUE(out.empty());

  // The final fixed block whose end-of-block code lies wholly past the input: read as zero bits,
  // it decodes, but the over-read is caught.
  Bits tail;
  tail.put(1, 1), tail.put(1, 2), fixed_symbol(tail, 'q');  // 11 bits; end-of-block is 7 zero bits
  // The stream needs 11 + 7 = 18 bits and two bytes hold 16. The 5 padding bits supply part of the
  // end-of-block code, so the reader goes over by just two bits.
  ASSERT_EQ(tail.bytes.size(), 2u);
  out.clear();
  EXPECT_FALSE(inflate(tail.bytes.data(), tail.bytes.size(), out, 0, &error));
  EXPECT_EQ(error, "inflate: bad literal/length code or truncated data");
}

TEST(Inflate, BytesAfterTheFinalBlockAreIgnoredAndOverlappingCopiesRepeat) {
  Bits b;
  b.put(1, 1), b.put(1, 2);
  fixed_symbol(b, 'a'), fixed_symbol(b, 'b');
  // Symbol 265 covers lengths 11 and 12, and its extra bit of 1 selects 12. The distance is
  // shorter than the length, so the copy has to read bytes it has just written, which a block copy
  // such as memcpy would not allow. The result is 2 + 12 = 14 characters.
  fixed_symbol(b, 265), b.put(1, 1), b.code(1, 5);  // length 12, distance 2
  fixed_symbol(b, 256);
  // Appended after the padded last byte, these are bytes the inflater has no reason to look at
  // once the final block is done.
  b.bytes.insert(b.bytes.end(), {0xFF, 0xFF, 0xFF});
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(inflate(b.bytes.data(), b.bytes.size(), out, 0, &error)) << error;
  EXPECT_EQ(std::string(out.begin(), out.end()), "ababababababab");
}

TEST(Inflate, IncompleteCodesDecodeWhatTheyDefine) {
  // Only end-of-block has a code; the block is empty.
  Bytes s = deflate_bits([](Bits& b) {
    eob_only_header(b);
    // The single bit 0 is the end-of-block code. The bad-literal case of the previous table sends
    // a 1 after the same header.
    b.put(0, 1);
  });
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(inflate(s.data(), s.size(), out, 0, &error)) << error;
  EXPECT_TRUE(out.empty());
}

// --- The reader's edge cases -----------------------------------------------------------------------

Image decoded(const Bytes& file) {
  Image image;
  std::string error;
  // ASSERT_TRUE cannot be used in a function that returns a value, so after a failure the test
  // goes on with whatever image decode left. Callers that index pixels check the count first.
  EXPECT_TRUE(decode(file.data(), file.size(), image, &error)) << error;
  return image;
}

TEST(Decode, OneByOneRgbaIsItsFourBytes) {
  Image image = decoded(png_file({chunk("IHDR", ihdr_data(1, 1, 8, 6)), chunk("IDAT", zlib_stored({0, 0x11, 0x22, 0x33, 0x44})),
                                 chunk("IEND", {})}));
  EXPECT_EQ(image.width, 1u);
  EXPECT_EQ(image.height, 1u);
  // Red is in the lowest byte and alpha in the highest, so the bytes 11 22 33 44 read as
  // 0x44332211.
  EXPECT_EQ(image.pixels, std::vector<uint32_t>{0x44332211u});
}

TEST(Decode, PaletteTransparencyAndColourKeys) {
  Bytes plte;
  // Entry i is the colour (i, 2i, 3i), so swapped channels or a wrong index show up in the result.
  for (int i = 0; i < 6; ++i) plte.insert(plte.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
  Image pal = decoded(png_file({chunk("IHDR", ihdr_data(6, 1, 8, 3)), chunk("PLTE", plte), chunk("tRNS", {10, 20, 30}),
                               chunk("IDAT", zlib_stored({0, 0, 1, 2, 3, 4, 5})), chunk("IEND", {})}));
  std::vector<uint32_t> want;
  // tRNS has three alphas for six entries; the entries it does not reach stay opaque. Entry 2, for
  // example, becomes 0x1E060402, with alpha 30.
  for (uint32_t i = 0; i < 6; ++i) want.push_back(i | (2 * i) << 8 | (3 * i) << 16 | (i < 3 ? 10 * (i + 1) : 255u) << 24);
  EXPECT_EQ(pal.pixels, want);

  // The colour key of a grey image is a 16-bit value even though the samples have 8 bits. The row
  // holds the greys 0, 1 and 255.
  auto grey = [](Bytes trns) {
    return decoded(png_file({chunk("IHDR", ihdr_data(3, 1, 8, 0)), chunk("tRNS", trns),
                             chunk("IDAT", zlib_stored({0, 0, 1, 255})), chunk("IEND", {})}));
  };
  EXPECT_EQ(grey({0, 0}).pixels, (std::vector<uint32_t>{0x00000000u, 0xFF010101u, 0xFFFFFFFFu}));
  // The low byte of 256 is 0, so comparing only that byte would wrongly make the first pixel
  // transparent. The whole 16-bit key has to match.
  EXPECT_EQ(grey({0x01, 0x00}).pixels, (std::vector<uint32_t>{0xFF000000u, 0xFF010101u, 0xFFFFFFFFu}));  // 256
  EXPECT_EQ(grey({0x01, 0x2C}).pixels, (std::vector<uint32_t>{0xFF000000u, 0xFF010101u, 0xFFFFFFFFu}));  // 300
  // A key of one byte is ignored rather than refused, and the image still decodes as opaque.
  EXPECT_EQ(grey({0}).pixels, (std::vector<uint32_t>{0xFF000000u, 0xFF010101u, 0xFFFFFFFFu}));  // too short

  Image rgb = decoded(png_file({chunk("IHDR", ihdr_data(2, 1, 8, 2)), chunk("tRNS", {0, 1, 0, 2, 0, 3}),
                               chunk("IDAT", zlib_stored({0, 1, 2, 3, 1, 2, 4})), chunk("IEND", {})}));
  // The second pixel differs from the key in blue alone and stays opaque, so all three channels
  // must match.
  EXPECT_EQ(rgb.pixels, (std::vector<uint32_t>{0x00030201u, 0xFF040201u}));
}

TEST(Decode, GreyAlphaIsGreyWithItsAlpha) {
  Image ga = decoded(png_file({chunk("IHDR", ihdr_data(2, 1, 8, 4)), chunk("IDAT", zlib_stored({0, 7, 100, 8, 200})),
                              chunk("IEND", {})}));
  // The grey value is copied to red, green and blue, and the second byte becomes alpha: 100 is
  // 0x64 and 200 is 0xC8.
  EXPECT_EQ(ga.pixels, (std::vector<uint32_t>{0x64070707u, 0xC8080808u}));
}

// A second IHDR could otherwise give the picture another size than the one a caller checked.
TEST(Decode, ASecondIhdrIsRefusedAsLibpngRefusesIt) {
  const Bytes ga = zlib_stored({0, 7, 100, 8, 200});
  // An identical copy, a different size and a block of the wrong length. All give the same
  // message, so the duplicate is refused before its content is judged.
  for (const Bytes& second : {ihdr_data(2, 1, 8, 4), ihdr_data(9, 9, 8, 6), Bytes(12)}) {
    const Bytes file = png_file({chunk("IHDR", ihdr_data(2, 1, 8, 4)), chunk("IHDR", second), chunk("IDAT", ga),
                                 chunk("IEND", {})});
    Image image;
    std::string error;
    EXPECT_FALSE(decode(file.data(), file.size(), image, &error));
    EXPECT_EQ(error, "png: more than one IHDR");
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> theirs;
    // Only the refusal is compared. libpng's own wording lands in error and is not checked.
    EXPECT_FALSE(libpng_decode(file, w, h, theirs, error));
  }
}

// The size is the one decode uses, wherever its IHDR is; nothing else is read.
TEST(ImageSize, IsTheSizeOfTheIhdrDecodeUses) {
  const Bytes text = chunk("tEXt", {'a', 0, 'b'}), end = chunk("IEND", {});
  const Bytes idat = chunk("IDAT", zlib_stored(grey_rows(4, 3))), good = sound();
  // width and height count only when found is true; the zeros in the other cases are not compared.
  struct SizeCase {
    const char* what;
    Bytes file;
    bool found;
    uint32_t width, height;
  };
  // 70000 is reported although decode takes no width above 16384, so callers must apply their own
  // limit. The file cut to 30 bytes still holds all 13 IHDR data bytes, which end at 29, but not
  // the whole CRC, and is refused.
  const std::vector<SizeCase> cases = {
      {"IHDR first", good, true, 4, 3},
      {"after a text chunk", png_file({text, chunk("IHDR", ihdr_data(16384, 16384, 8, 0)), idat, end}), true, 16384,
       16384},
      {"the first of two", png_file({chunk("IHDR", ihdr_data(8, 8, 8, 0)), chunk("IHDR", ihdr_data(16384, 16384, 8, 0)),
                                     idat, end}),
       true, 8, 8},
      {"no pixel data needed", png_file({chunk("IHDR", ihdr_data(70000, 5, 8, 6)), end}), true, 70000, 5},
      {"IEND first", png_file({end, chunk("IHDR", ihdr_data(4, 3, 8, 0))}), false, 0, 0},
      {"no IHDR", png_file({text, idat, end}), false, 0, 0},
      {"IHDR of 12 bytes", png_file({chunk("IHDR", Bytes(12)), end}), false, 0, 0},
      {"cut inside IHDR", Bytes(good.begin(), good.begin() + 30), false, 0, 0},
      {"not a PNG", Bytes(40, 0), false, 0, 0},
  };
  for (const SizeCase& c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(image_size(c.file.data(), c.file.size(), w, h), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(std::pair(w, h), std::pair(c.width, c.height)) << c.what;
    }
  }
}

TEST(Decode, FiltersUndoWithPaethTiesLeftThenUpThenUpperLeft) {
  // Two grey rows of 3; the second row uses each filter in turn over the first row 10, 20, 30.
  struct FilterCase {
    uint8_t filter;
    Bytes row;
    std::vector<uint8_t> want;
  };
  const std::vector<FilterCase> cases = {
      {0, {5, 6, 7}, {5, 6, 7}},
      {1, {5, 1, 1}, {5, 6, 7}},
      {2, {1, 2, 3}, {11, 22, 33}},
      {3, {1, 2, 3}, {6, 15, 25}},  // (0+10)/2+1, (6+20)/2+2, (15+30)/2+3
      // Paeth: x0: a=0 b=10 c=0 -> p=10, picks up (10) -> 11; x1: a=11 b=20 c=10 -> p=21, |p-a|=10
      // |p-b|=1 |p-c|=11 -> up -> 22; x2: a=22 b=30 c=20 -> p=32: 10, 2, 12 -> up -> 33
      {4, {1, 2, 3}, {11, 22, 33}},
  };
  for (const FilterCase& c : cases) {
    // The first row uses filter 0, so the row above has known values whatever filter is being
    // tested.
    const Bytes raw = {0, 10, 20, 30, c.filter, c.row[0], c.row[1], c.row[2]};
    Image image = decoded(png_file({chunk("IHDR", ihdr_data(3, 2, 8, 0)), chunk("IDAT", zlib_stored(raw)),
                                   chunk("IEND", {})}));
    ASSERT_EQ(image.pixels.size(), 6u);
    // Index 3 is the start of the second row. For grey pixels the low byte, red, is the grey value
    // itself.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(image.pixels[3 + x] & 0xFF, c.want[x]) << int(c.filter) << " x " << x;
  }
  // Paeth ties: with a=0 b=3 c=2, |p-a| = |p-c| = 1 picks left; with a=3 b=0 c=2, |p-b| = |p-c| = 1
  // picks up. Row 0 holds c and b; row 1 reconstructs a at x 0 (predicted from up, c), then x 1 is
  // the bare prediction.
  struct Tie {
    uint8_t a, b, c, want;
  };
  // In both ties the wanted neighbour is 0 and the upper-left one is 2, so breaking the tie the
  // wrong way gives 2.
  for (const Tie& t : {Tie{0, 3, 2, 0}, Tie{3, 0, 2, 0}}) {
    // At x 0 there is nothing to the left, so Paeth predicts c from above and the stored byte is a
    // - c modulo 256. For a = 0 and c = 2 it is 254, and 254 + 2 wraps back to 0.
    Bytes raw = {0, t.c, t.b, 4, static_cast<uint8_t>(t.a - t.c), 0};
    Image image = decoded(png_file({chunk("IHDR", ihdr_data(2, 2, 8, 0)), chunk("IDAT", zlib_stored(raw)),
                                   chunk("IEND", {})}));
    ASSERT_EQ(image.pixels.size(), 4u);
    EXPECT_EQ(image.pixels[2] & 0xFF, t.a);
    EXPECT_EQ(image.pixels[3] & 0xFF, t.want) << "a " << int(t.a) << " b " << int(t.b);
  }
}

TEST(Decode, AncillaryChunksAreSkippedAndTrailingBytesIgnored) {
  Bytes file = with([](Parts& p) {
    // The lower-case first letter marks these chunks as ancillary, so they may be skipped even
    // when unknown. A type such as "ABCD" in the same place is refused as critical.
    p.before = {chunk("tEXt", {'k', 0, 'v'}), chunk("zzZz", {})};
    p.after = {chunk("prVt", {1, 2, 3})};
  });
  Image a = decoded(file), b = decoded(sound());
  EXPECT_EQ(a.pixels, b.pixels);
  // 13 bytes are enough to look like the start of another chunk, so a reader that went on after
  // IEND would try to parse them and fail.
  file.insert(file.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  EXPECT_EQ(decoded(file).pixels, b.pixels);
}

}  // namespace
}  // namespace vorda::png::test
