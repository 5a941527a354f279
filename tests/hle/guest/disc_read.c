// Reads a file from the disc through GD-ROM commands alone: the table of
// contents of the high-density area, the ISO9660 volume descriptor, the root
// directory, then the file's sectors; prints where it found it and its SHA-1.
#include "bios_guest.h"

#define SECTOR 2048
#define FILE_BUFFER ((u8*)0x8C400000)
#define CHUNK 12

static u32 toc[102];
static u8 sector[SECTOR * 2];
static u32 params[4];
static u32 results[4];

static const char kName[] = "DATA.BIN;1";

static u32 le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

// Reads count sectors from FAD into dest; returns the command's final state.
static u32 read_sectors(u32 fad, u32 count, u8* dest) {
  params[0] = fad;
  params[1] = count;
  params[2] = (u32)dest;
  params[3] = 0;
  return gdrom_command(16, params, results);
}

static int name_is(const u8* record) {
  u32 n = record[32];
  for (u32 i = 0; i < n; ++i)
    if (kName[i] == 0 || record[33 + i] != (u8)kName[i]) return 0;
  return kName[n] == 0;
}

// SHA-1 of n bytes.
static u32 h[5];
static u8 block[64];

static u32 rol(u32 v, u32 s) { return (v << s) | (v >> (32 - s)); }

static void sha1_block(const u8* p) {
  u32 w[80];
  for (u32 i = 0; i < 16; ++i) w[i] = ((u32)p[4 * i] << 24) | (p[4 * i + 1] << 16) | (p[4 * i + 2] << 8) | p[4 * i + 3];
  for (u32 i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (u32 i = 0; i < 80; ++i) {
    u32 f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    u32 t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

static void sha1(const u8* data, u32 n) {
  h[0] = 0x67452301;
  h[1] = 0xEFCDAB89;
  h[2] = 0x98BADCFE;
  h[3] = 0x10325476;
  h[4] = 0xC3D2E1F0;
  u32 done = 0;
  while (n - done >= 64) {
    sha1_block(data + done);
    done += 64;
  }
  u32 rest = n - done;
  for (u32 i = 0; i < 64; ++i) block[i] = 0;
  for (u32 i = 0; i < rest; ++i) block[i] = data[done + i];
  block[rest] = 0x80;
  if (rest >= 56) {
    sha1_block(block);
    for (u32 i = 0; i < 64; ++i) block[i] = 0;
  }
  const u32 bits_high = n >> 29, bits_low = n << 3;
  for (u32 i = 0; i < 4; ++i) {
    block[56 + i] = (u8)(bits_high >> (24 - 8 * i));
    block[60 + i] = (u8)(bits_low >> (24 - 8 * i));
  }
  sha1_block(block);
}

int main(void) {
  gdrom(3, 0, 0);
  params[0] = 1;  // the high-density area
  params[1] = (u32)toc;
  if (gdrom_command(19, params, results) != 2) {
    out_str("toc failed\n");
    return 1;
  }
  // The first data track of the area.
  u32 first = (toc[99] >> 16) & 0xFF, last = (toc[100] >> 16) & 0xFF, fad = 0;
  for (u32 t = first; t <= last && !fad; ++t)
    if (toc[t - 1] & 0x40000000) fad = toc[t - 1] & 0xFFFFFF;
  out_word("track fad", fad);

  if (read_sectors(fad + 16, 1, sector) != 2 || sector[0] != 1 || sector[1] != 'C') {
    out_str("no volume descriptor\n");
    return 2;
  }
  const u8* root = sector + 156;
  const u32 dir_lba = le32(root + 2), dir_size = le32(root + 10);
  out_word("root lba", dir_lba);

  u32 file_lba = 0, file_size = 0, found = 0;
  for (u32 s = 0; s * SECTOR < dir_size && !found; ++s) {
    if (read_sectors(dir_lba + s + 150, 1, sector) != 2) {
      out_str("directory read failed\n");
      return 3;
    }
    for (u32 at = 0; at < SECTOR && sector[at] != 0; at += sector[at]) {
      if (name_is(sector + at)) {
        file_lba = le32(sector + at + 2);
        file_size = le32(sector + at + 10);
        found = 1;
        break;
      }
    }
  }
  if (!found) {
    out_str("file not found\n");
    return 4;
  }
  out_word("file lba", file_lba);
  out_word("file size", file_size);

  const u32 sectors = (file_size + SECTOR - 1) / SECTOR;
  u32 commands = 0;
  for (u32 s = 0; s < sectors; s += CHUNK) {
    const u32 n = sectors - s < CHUNK ? sectors - s : CHUNK;
    const u32 state = read_sectors(file_lba + s + 150, n, FILE_BUFFER + s * SECTOR);
    ++commands;
    if (state != 2 || results[2] != n * SECTOR) {
      out_word("read failed at", s);
      return 5;
    }
  }
  out_word("reads", commands);
  sha1(FILE_BUFFER, file_size);
  out_str("sha1 ");
  for (u32 i = 0; i < 5; ++i) out_hex(h[i], 8);
  out_char('\n');
  return 0;
}
