/* SHA-1 of a byte range (FIPS 180-4). */
#ifndef DEMO_SHA1_H
#define DEMO_SHA1_H

#include "hw.h"

void sha1(const u8* data, u32 length, u8 digest[20]);

#endif
