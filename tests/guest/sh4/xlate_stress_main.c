// Ten million iterations of a loop that leaves its extent on every pass.
#include "guest.h"

u32 bounce(u32 count);

int main(void) {
  put_hex("bounce", bounce(10000000));
  return 0;
}
