/* SHA-1 of a byte range (FIPS 180-4). */
#ifndef DEMO_SHA1_H
#define DEMO_SHA1_H

void sha1(const unsigned char* data, unsigned int length, unsigned char digest[20]);

#endif
