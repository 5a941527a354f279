/*
 * Builds a list sorted by key from a static pool, then walks it, folding a modified copy of each
 * node into a printed sum.
 */
#include "rt.h"
struct Node { int key; int value[5]; struct Node* next; };
static struct Node pool[40];
/* The parameter is a copy, so the pool node keeps its value. */
static struct Node copy_of(struct Node n) { n.value[0] += n.key; return n; }
int main(void) {
  uint32_t s = 31;
  struct Node* head = 0;
  for (int i = 0; i < 40; ++i) {
    pool[i].key = (int)(rng_next(&s) >> 24);
    for (int k = 0; k < 5; ++k) pool[i].value[k] = i * k;
    /* p addresses the link itself, so inserting at the head needs no special case. Equal keys put
       the newer node first. */
    struct Node** p = &head;
    while (*p && (*p)->key < pool[i].key) p = &(*p)->next;
    pool[i].next = *p;
    *p = &pool[i];
  }
  int acc = 0;
  for (struct Node* n = head; n; n = n->next) {
    struct Node c = copy_of(*n);
    acc = acc * 7 + c.value[0] + c.value[4] + c.key;
  }
  put_dec(acc); put_nl();
  return 0;
}
