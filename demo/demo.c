/* The demo disc's program: boots from the disc like a game, reads DATA.BIN
 * through the GD-ROM system call, plays a tone on the sound chip, polls the
 * pad and draws a moving scene through the TA every frame, saves to the
 * memory card, and reports its progress on the serial port. Polling only:
 * interrupts stay masked as the boot left them. */

#include "hw.h"
#include "sha1.h"

#define HIGH_DENSITY_LBA 45000u
#define FAD_OFFSET 150u
#define SECTOR 2048u
#define DATA_NAME "DATA.BIN"
#define DATA_HEADER 32u
#define TEXTURE_SIZE 64u
#define TEXTURE_BYTES (TEXTURE_SIZE * TEXTURE_SIZE * 2u)
#define TEXTURE_OFFSET 0x400000u
#define BACKGROUND_OBJECT 0x7FF000u /* in the 32-bit view, past what the TA writes */
#define SAVE_BLOCK 200u
#define SAVE_FRAME 3u
#define REPORT_EVERY 60u

/* The console's frame number: the k-th VBlank-out since boot falls in frame k - 1. */
static u32 frames;
static u8 sector_buffer[8 * SECTOR] __attribute__((aligned(32)));
static u8 data_file[16 * SECTOR] __attribute__((aligned(32)));
static u32 maple_frame[160] __attribute__((aligned(32)));
static u32 maple_reply[160] __attribute__((aligned(32)));

/* ---- serial port ---- */

static void put_char(char c) {
  while (!(REG16(SCIF_SCFSR2) & 0x20)) {
  }
  REG8(SCIF_SCFTDR2) = (u8)c;
}

static void put_text(const char* s) {
  while (*s) put_char(*s++);
}

static void put_dec(u32 v) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) put_char(digits[--n]);
}

static void put_hex(u32 v, int width) {
  int shift;
  for (shift = (width - 1) * 4; shift >= 0; shift -= 4) put_char("0123456789abcdef"[(v >> shift) & 15]);
}

/* ---- frames ---- */

/* Counts a VBlank-out that happened since the last look; every busy wait calls it. */
static void poll_vblank(void) {
  if (REG32(SB_ISTNRM) & IST_VBLANK_OUT) {
    REG32(SB_ISTNRM) = IST_VBLANK_OUT;
    frames++;
  }
}

static void wait_next_frame(void) {
  u32 seen = frames;
  while (frames == seen) poll_vblank();
}

/* ---- GD-ROM through the BIOS ---- */

typedef s32 (*gdrom_call)(u32 r4, u32 r5, u32 r6, u32 r7);

static s32 gdrom(u32 function, u32 r4, u32 r5) {
  gdrom_call call = (gdrom_call)REG32(VECTOR_GDROM);
  return call(r4, r5, 0, function);
}

/* Reads `count` sectors from `lba` into `to`; 0 on success. */
static int read_sectors(u32 lba, u32 count, void* to) {
  u32 params[4];
  u32 result[4];
  params[0] = lba + FAD_OFFSET;
  params[1] = count;
  params[2] = (u32)to;
  params[3] = 0;
  s32 request = gdrom(0, 16, (u32)params);
  if (request <= 0) return -1;
  for (;;) {
    gdrom(2, 0, 0);
    s32 state = gdrom(1, (u32)request, (u32)result);
    if (state == 2) return 0;
    if (state == -1) return -1;
    poll_vblank();
  }
}

static u32 le32(const u8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24); }

/* Finds a file of the root directory of the disc's file system. */
static int find_file(const char* name, u32* lba, u32* size) {
  if (read_sectors(HIGH_DENSITY_LBA + 16, 1, sector_buffer)) return -1;
  const u8* root = sector_buffer + 156;
  u32 dir_lba = le32(root + 2), dir_size = le32(root + 10);
  u32 dir_sectors = (dir_size + SECTOR - 1) / SECTOR;
  if (dir_sectors > 8) dir_sectors = 8;
  if (read_sectors(dir_lba, dir_sectors, sector_buffer)) return -1;
  u32 at = 0;
  while (at < dir_sectors * SECTOR) {
    const u8* record = sector_buffer + at;
    if (record[0] == 0) {
      at = (at / SECTOR + 1) * SECTOR; /* records never cross a sector */
      continue;
    }
    u32 name_length = record[32], i = 0;
    const char* n = name;
    while (i < name_length && *n && record[33 + i] == (u8)*n) {
      i++;
      n++;
    }
    if (*n == 0 && (i == name_length || record[33 + i] == ';')) {
      *lba = le32(record + 2);
      *size = le32(record + 10);
      return 0;
    }
    at += record[0];
  }
  return -1;
}

/* ---- sound ---- */

static void start_tone(void) {
  /* One period of a 441 Hz triangle at 44.1 kHz: 100 16-bit samples. */
  u32 i;
  for (i = 0; i < 100; i += 2) {
    s32 a = i < 50 ? -12000 + (s32)i * 480 : 12000 - (s32)(i - 50) * 480;
    s32 b = i + 1 < 50 ? -12000 + (s32)(i + 1) * 480 : 12000 - (s32)(i + 1 - 50) * 480;
    REG32(SOUND_RAM + i * 2) = ((u32)a & 0xFFFF) | ((u32)b << 16);
  }
  REG32(AICA_CHANNEL(0, 0x00)) = 0x0200; /* PCM16, looped, start address 0 */
  REG32(AICA_CHANNEL(0, 0x04)) = 0;
  REG32(AICA_CHANNEL(0, 0x08)) = 0;   /* loop start */
  REG32(AICA_CHANNEL(0, 0x0C)) = 100; /* loop end */
  REG32(AICA_CHANNEL(0, 0x10)) = 0x001F; /* fastest attack, no decay */
  REG32(AICA_CHANNEL(0, 0x14)) = 0x001F;
  REG32(AICA_CHANNEL(0, 0x18)) = 0;      /* one sample per output sample */
  REG32(AICA_CHANNEL(0, 0x1C)) = 0;
  REG32(AICA_CHANNEL(0, 0x20)) = 0;
  REG32(AICA_CHANNEL(0, 0x24)) = 0x0F00; /* full direct level, centred */
  REG32(AICA_CHANNEL(0, 0x28)) = 0x0020; /* full level, filter off */
  REG32(AICA_MASTER_VOLUME) = 0x000F;
  REG32(AICA_CHANNEL(0, 0x00)) = 0x4200;
  REG32(AICA_CHANNEL(0, 0x00)) = 0xC200; /* key on */
}

/* ---- Maple ---- */

static u32 physical(const void* p) { return (u32)p & 0x1FFFFFFF; }

/* Runs one frame to port A; returns the reply header (0xFFFFFFFF: nobody answered). */
static u32 maple_command(u32 recipient, u32 command, const u32* data, u32 words) {
  u32 i;
  volatile u32* reply = (volatile u32*)(0xA0000000 | physical(maple_reply));
  maple_frame[0] = 0x80000000u | words;
  maple_frame[1] = physical(maple_reply);
  maple_frame[2] = command | (recipient << 8) | (words << 24);
  for (i = 0; i < words; i++) maple_frame[3 + i] = data[i];
  reply[0] = 0xFFFFFFFF;
  REG32(SB_MDTSEL) = 0;
  REG32(SB_MDEN) = 1;
  REG32(SB_MDSTAR) = physical(maple_frame);
  REG32(SB_MDST) = 1;
  while (REG32(SB_MDST) & 1) poll_vblank();
  REG32(SB_ISTNRM) = IST_MAPLE_DMA;
  return reply[0];
}

static u32 read_pad(void) {
  u32 function = 0x01000000;
  u32 header = maple_command(0x20, 9, &function, 1);
  if ((header & 0xFF) != 8) return 0xFFFF;
  return ((volatile u32*)(0xA0000000 | physical(maple_reply)))[2] & 0xFFFF;
}

/* Writes one 512-byte block in four phases; returns the last response code. */
static u32 save_block(u32 block, const u8* bytes) {
  u32 data[34], phase, i, code = 0;
  for (phase = 0; phase < 4; phase++) {
    data[0] = 0x02000000;
    data[1] = ((block & 0xFF) << 24) | (((block >> 8) & 0xFF) << 16) | (phase << 8);
    for (i = 0; i < 32; i++) {
      const u8* p = bytes + phase * 128 + i * 4;
      data[2 + i] = p[0] | (p[1] << 8) | (p[2] << 16) | ((u32)p[3] << 24);
    }
    u32 header = maple_command(0x01, 12, data, 34);
    if (header == 0xFFFFFFFF) return header;
    code = header & 0xFF;
    if (code != 7) return code;
  }
  return code;
}

/* ---- the clock ---- */

static u32 clock_seconds(void) {
  u32 high, low;
  do {
    high = REG32(RTC_HIGH) & 0xFFFF;
    low = REG32(RTC_LOW) & 0xFFFF;
  } while ((REG32(RTC_HIGH) & 0xFFFF) != high);
  return (high << 16) | low;
}

/* ---- the scene ---- */

/* The single-precision bits of a small integer. */
static u32 fbits(s32 v) {
  u32 sign = 0, m, e = 0;
  if (v == 0) return 0;
  if (v < 0) {
    sign = 0x80000000u;
    v = -v;
  }
  m = (u32)v;
  while ((m >> e) > 1) e++;
  m = e > 23 ? m >> (e - 23) : m << (23 - e);
  return sign | ((e + 127) << 23) | (m & 0x7FFFFF);
}

#define F_ONE 0x3F800000u

static void ta_words(u32 w0, u32 w1, u32 w2, u32 w3, u32 w4, u32 w5, u32 w6, u32 w7) {
  volatile u32* fifo = (volatile u32*)TA_FIFO;
  fifo[0] = w0;
  fifo[1] = w1;
  fifo[2] = w2;
  fifo[3] = w3;
  fifo[4] = w4;
  fifo[5] = w5;
  fifo[6] = w6;
  fifo[7] = w7;
}

enum { LIST_OPAQUE = 0, LIST_TRANSLUCENT = 2, LIST_PUNCH_THROUGH = 4 };

/* A polygon header: packed colour, gouraud, optionally textured. */
static void polygon(u32 list, int textured, int blend) {
  u32 pcw = (4u << 29) | (list << 24) | (1u << 23) | (textured ? 0x0A : 0x02);
  u32 isp = (7u << 29) | (textured ? (1u << 25) : 0) | (1u << 23);
  u32 tsp = (2u << 22) | (1u << 13);
  if (blend)
    tsp |= (4u << 29) | (5u << 26) | (1u << 20);
  else
    tsp |= 1u << 29;
  if (textured) tsp |= (1u << 6) | (3u << 3) | 3u; /* modulate, 64 x 64 */
  u32 texture = textured ? (1u << 27) | (1u << 26) | (TEXTURE_OFFSET >> 3) : 0;
  ta_words(pcw, isp, tsp, texture, 0, 0, 0, 0);
}

static void vertex(int last, s32 x, s32 y, u32 u, u32 v, u32 argb) {
  ta_words((7u << 29) | (last ? 1u << 28 : 0), fbits(x), fbits(y), F_ONE, u, v, argb, 0);
}

static void end_of_list(void) { ta_words(0, 0, 0, 0, 0, 0, 0, 0); }

static void quad(s32 x, s32 y, s32 w, s32 h, u32 c0, u32 c1) {
  vertex(0, x, y, 0, 0, c0);
  vertex(0, x + w, y, F_ONE, 0, c0);
  vertex(0, x, y + h, 0, F_ONE, c1);
  vertex(1, x + w, y + h, F_ONE, F_ONE, c1);
}

static void wait_render(void) {
  while (!(REG32(SB_ISTNRM) & IST_RENDER_TSP)) poll_vblank();
  REG32(SB_ISTNRM) = 0xFFFFFFFF & ~IST_VBLANK_OUT;
}

static void setup_video(void) {
  REG32(PVR_FB_R_CTRL) = 0x00000005;                 /* RGB565, enabled */
  REG32(PVR_FB_R_SIZE) = (479u << 10) | 319u;         /* 640 x 480, 16 bits */
  REG32(PVR_FB_W_CTRL) = 0x00000001;                 /* RGB565 */
  REG32(PVR_FB_W_LINESTRIDE) = 640 * 2 / 8;
  REG32(PVR_FB_X_CLIP) = 639u << 16;
  REG32(PVR_FB_Y_CLIP) = 479u << 16;
  REG32(PVR_TA_GLOB_TILE_CLIP) = (14u << 16) | 19u; /* 20 x 15 tiles */
  REG32(PVR_TA_ALLOC_CTRL) = 0x00100002;
  REG32(PVR_ISP_BACKGND_D) = F_ONE / 2;
  /* The background plane: a sky that darkens upwards behind the scene. Its object holds the ISP,
   * TSP and texture words, then three vertices of x, y, z and colour (skip 1); the renderer
   * stretches it over the whole screen. */
  static const u32 background[] = {
      (7u << 29) | (1u << 23), (1u << 29) | (2u << 22), 0,
      0, 0, F_ONE, 0xFF101838,
      0x44200000u /* 640.0 */, 0, F_ONE, 0xFF101838,
      0, 0x43F00000u /* 480.0 */, F_ONE, 0xFF7090D0,
  };
  u32 i;
  for (i = 0; i < sizeof background / sizeof background[0]; i++)
    REG32(VRAM32 + BACKGROUND_OBJECT + 4 * i) = background[i];
  REG32(PVR_ISP_BACKGND_T) = (1u << 24) | (BACKGROUND_OBJECT - 0x600000u) << 1; /* skip 1, at PARAM_BASE + offset */
}

static void upload_texture(const u8* rgb565) {
  u32 i;
  for (i = 0; i < TEXTURE_BYTES; i += 4)
    REG32(VRAM64 + TEXTURE_OFFSET + i) =
        rgb565[i] | (rgb565[i + 1] << 8) | (rgb565[i + 2] << 16) | ((u32)rgb565[i + 3] << 24);
}

static void draw(u32 frame) {
  u32 buffer = frame & 1;
  REG32(PVR_TA_OL_BASE) = 0x00600000;
  REG32(PVR_TA_ISP_BASE) = 0x00700000;
  REG32(PVR_TA_OL_LIMIT) = 0x00700000;
  REG32(PVR_TA_ISP_LIMIT) = 0x00800000;
  REG32(PVR_TA_NEXT_OPB_INIT) = 0x00600000;
  REG32(PVR_TA_LIST_INIT) = 0x80000000u;

  s32 sweep = (s32)(frame * 4 % 440);
  /* Opaque: a shaded floor and a triangle that moves across it. */
  polygon(LIST_OPAQUE, 0, 0);
  quad(0, 240, 640, 240, 0xFF203060, 0xFF80A0E0);
  polygon(LIST_OPAQUE, 0, 0);
  vertex(0, 100 + sweep, 200, 0, 0, 0xFFFF0000);
  vertex(0, 160 + sweep, 100, 0, 0, 0xFF00FF00);
  vertex(1, 220 + sweep, 200, 0, 0, 0xFF0000FF);
  end_of_list();
  /* Punch-through: the texture from the disc, moving the other way. */
  polygon(LIST_PUNCH_THROUGH, 1, 0);
  quad(500 - sweep, 260, 128, 128, 0xFFFFFFFF, 0xFFFFFFFF);
  end_of_list();
  /* Translucent: a veil that climbs and falls. */
  s32 rise = (s32)(frame * 2 % 240);
  polygon(LIST_TRANSLUCENT, 0, 1);
  quad(200, 60 + (rise < 120 ? rise : 240 - rise), 240, 80, 0x80FFFF00, 0x40FF00FF);
  end_of_list();

  REG32(PVR_PARAM_BASE) = 0x00600000;
  REG32(PVR_REGION_BASE) = 0x00580000;
  REG32(PVR_FB_W_SOF1) = buffer * 640 * 480 * 2;
  REG32(PVR_STARTRENDER) = 1;
  wait_render();
  REG32(PVR_FB_R_SOF1) = buffer * 640 * 480 * 2;
}

/* ---- code run from elsewhere ---- */

/* A block of this program's own code (start.S), copied below the load
 * address and run from there as games run overlays. */
extern const u8 relocatable_start[], relocatable_end[];
#define RELOCATED_CODE 0x8C00F000u

typedef u32 (*code_call)(u32);

/* Reached only through an address the program computes at run time (data
 * holds it displaced out of the code), so the translator never finds it: the
 * run falls back to the interpreter there. */
static u32 late_checksum(u32 n) {
  u32 sum = 0, k;
  for (k = 1; k <= n; k++) sum = sum * 31 + k;
  return sum;
}

static volatile u32 copied_code_address = RELOCATED_CODE;
#define LATE_DISPLACEMENT 0x10000000u
static const char* volatile late_call = (const char*)late_checksum + LATE_DISPLACEMENT;

/* 1 when the copy and the late call give the results the code computes in place. */
static int run_code_elsewhere(void) {
  const u8* from = relocatable_start;
  u8* to = (u8*)RELOCATED_CODE;
  while (from < relocatable_end) *to++ = *from++;
  code_call copied = (code_call)copied_code_address;
  u32 here = ((code_call)relocatable_start)(10);
  u32 there = copied(10);
  u32 late = ((code_call)(late_call - LATE_DISPLACEMENT))(5);
  return here == there && late == 986115u; /* late_checksum(5) */
}

/* ---- the program ---- */

static void report_file(u32 size) {
  u8 digest[20];
  u32 i;
  sha1(data_file, size, digest);
  put_text("data: " DATA_NAME " ");
  put_dec(size);
  put_text(" bytes sha1 ");
  for (i = 0; i < 20; i++) put_hex(digest[i], 2);
  put_text("\n");
}

static void save_game(u32 frame, u32 clock) {
  u8 block[512];
  u32 i;
  const char* title = "VORDA DEMO SAVE ";
  for (i = 0; i < 512; i++) block[i] = (u8)i;
  for (i = 0; i < 16; i++) block[i] = (u8)title[i];
  block[16] = (u8)frame;
  block[17] = (u8)(frame >> 8);
  for (i = 0; i < 4; i++) block[18 + i] = (u8)(clock >> (8 * i)); /* when the game started */
  u32 code = save_block(SAVE_BLOCK, block);
  if (code == 0xFFFFFFFF) {
    put_text("memory card: none on port A\n");
  } else {
    put_text("memory card: block ");
    put_dec(SAVE_BLOCK);
    put_text(code == 7 ? " saved\n" : " not saved\n");
  }
}

int main(void) {
  u32 lba, size, pad = 0xFFFF, saved = 0;
  const u32 clock_at_boot = clock_seconds();
  frames = 0xFFFFFFFFu;
  put_text("vorda demo: boot\n");
  /* The GD-ROM DMA must be idle before the first read, as games check. */
  while (REG32(SB_GDST) & 1) poll_vblank();
  if (find_file(DATA_NAME, &lba, &size) || size > sizeof data_file ||
      read_sectors(lba, (size + SECTOR - 1) / SECTOR, data_file)) {
    put_text("data: cannot read " DATA_NAME "\n");
    size = 0;
  } else {
    report_file(size);
  }
  start_tone();
  put_text("sound: tone on channel 0\n");
  put_text(run_code_elsewhere() ? "code: copy and late call agree\n" : "code: copy and late call disagree\n");
  setup_video();
  if (size >= DATA_HEADER + TEXTURE_BYTES) upload_texture(data_file + DATA_HEADER);
  for (;;) {
    wait_next_frame();
    u32 frame = frames;
    u32 now = read_pad();
    if (now != pad) {
      put_text("frame ");
      put_dec(frame);
      put_text(": pad ");
      put_hex(now, 4);
      put_text("\n");
      pad = now;
    }
    if (!saved && frame >= SAVE_FRAME) {
      save_game(frame, clock_at_boot);
      saved = 1;
    }
    draw(frame);
    if (frame % REPORT_EVERY == 0) {
      put_text("frame ");
      put_dec(frame);
      put_text(": clock +");
      put_dec(clock_seconds() - clock_at_boot);
      put_text(" s\n");
    }
  }
}
