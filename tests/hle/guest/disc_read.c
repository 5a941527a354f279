// Reads a file from the disc through GD-ROM commands alone: the table of
// contents of the high-density area, the ISO9660 volume descriptor, the root
// directory, then the file's sectors; prints where it found it and its SHA-1.
#include "bios_guest.h"
#include "sha1.h"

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
  u8 digest[20];
  sha1(FILE_BUFFER, file_size, digest);
  out_str("sha1 ");
  for (u32 i = 0; i < 20; ++i) out_hex(digest[i], 2);
  out_char('\n');
  return 0;
}
