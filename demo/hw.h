/* The console's registers as the demo uses them. */
#ifndef DEMO_HW_H
#define DEMO_HW_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int s32;

#define REG32(a) (*(volatile u32*)(a))
#define REG16(a) (*(volatile u16*)(a))
#define REG8(a) (*(volatile u8*)(a))

/* BIOS system-call vectors. */
#define VECTOR_GDROM 0x8C0000BC

/* Holly interrupt status (normal). */
#define SB_ISTNRM 0xA05F6900
#define IST_RENDER_TSP (1u << 2)
#define IST_VBLANK_OUT (1u << 4)
#define IST_MAPLE_DMA (1u << 12)

/* G1 bus: GD-ROM DMA status. */
#define SB_GDST 0xA05F7418

/* Maple bus. */
#define SB_MDSTAR 0xA05F6C04
#define SB_MDTSEL 0xA05F6C10
#define SB_MDEN 0xA05F6C14
#define SB_MDST 0xA05F6C18

/* PowerVR registers. */
#define PVR(o) (0xA05F8000 + (o))
#define PVR_STARTRENDER PVR(0x014)
#define PVR_PARAM_BASE PVR(0x020)
#define PVR_REGION_BASE PVR(0x02C)
#define PVR_FB_R_CTRL PVR(0x044)
#define PVR_FB_W_CTRL PVR(0x048)
#define PVR_FB_W_LINESTRIDE PVR(0x04C)
#define PVR_FB_R_SOF1 PVR(0x050)
#define PVR_FB_R_SIZE PVR(0x05C)
#define PVR_FB_W_SOF1 PVR(0x060)
#define PVR_FB_X_CLIP PVR(0x068)
#define PVR_FB_Y_CLIP PVR(0x06C)
#define PVR_ISP_BACKGND_D PVR(0x088)
#define PVR_ISP_BACKGND_T PVR(0x08C)
#define PVR_TA_OL_BASE PVR(0x124)
#define PVR_TA_ISP_BASE PVR(0x128)
#define PVR_TA_OL_LIMIT PVR(0x12C)
#define PVR_TA_ISP_LIMIT PVR(0x130)
#define PVR_TA_GLOB_TILE_CLIP PVR(0x13C)
#define PVR_TA_ALLOC_CTRL PVR(0x140)
#define PVR_TA_LIST_INIT PVR(0x144)
#define PVR_TA_NEXT_OPB_INIT PVR(0x164)
#define TA_FIFO 0xB0000000

/* Video memory through the 64-bit (texture) path and the 32-bit path. */
#define VRAM64 0xA4000000
#define VRAM32 0xA5000000

/* AICA: channel registers, common registers, sound RAM. */
#define AICA_CHANNEL(ch, o) (0xA0700000 + (ch) * 0x80 + (o))
#define AICA_MASTER_VOLUME 0xA0702800
#define SOUND_RAM 0xA0800000

/* The console clock: seconds as two 16-bit halves. */
#define RTC_HIGH 0xA0710000
#define RTC_LOW 0xA0710004

/* SCIF. */
#define SCIF_SCFTDR2 0xFFE8000C
#define SCIF_SCFSR2 0xFFE80010

#endif
