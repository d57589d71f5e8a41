/* Functions for the machine-code check to judge: each ct_fault_* holds one
 * fault it must find, each ct_clean_* does the same work the constant-time
 * way and must pass. The pointer arguments are public, what they point to
 * is secret. */
#include <stddef.h>
#include <stdint.h>

/* A table looked up by a secret byte: the address depends on the data. */
uint32_t ct_fault_secret_index(const uint32_t *table, const uint8_t *secret) { return table[secret[0]]; }

/* The same look-up as a scan of the whole table with a mask. */
uint32_t ct_clean_scan(const uint32_t *table, const uint8_t *secret) {
  uint32_t result = 0;
  const uint32_t wanted = secret[0];
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t mask = 0u - (uint32_t)((((i ^ wanted) - 1u) >> 31) & 1u & ~((i ^ wanted) >> 31));
    result |= table[i] & mask;
  }
  return result;
}

/* An early exit on the first difference: a branch on secret bytes. */
int ct_fault_secret_branch(const uint8_t *a, const uint8_t *b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return 1;
  }
  return 0;
}

/* The comparison that reads every byte and folds the differences. */
int ct_clean_compare(const uint8_t *a, const uint8_t *b, size_t length) {
  uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= (uint8_t)(a[i] ^ b[i]);
  return difference != 0;
}

/* A secret spilled through a volatile stack slot and used as an index
 * after its reload: the taint must survive the stack. */
uint8_t ct_fault_spilled_index(const uint8_t *table, const uint8_t *secret) {
  volatile size_t slot = secret[1];
  return table[slot];
}
