/*
 * The constant-time check under MemorySanitizer: a C host, linked with the
 * module's own objects built with -fsanitize=memory, that marks every secret
 * it hands the module (key strings, data) as uninitialised before each call.
 * MemorySanitizer then reports each place where the module branches on a
 * secret or addresses memory with one: exactly what a constant-time module
 * must not do. Values the module means to make public (a key's length, the
 * key table's bucket) it declassifies itself, so they raise no report.
 *
 * The host is C because no instrumented C++ runtime exists here; the module's
 * objects need none.
 *
 *   qor_ct_msan_host [--count] [--lengths LIST]
 *
 * Runs key setting with new keys through both key entry points (and the
 * same keys on a second session, which the key table matches), then
 * encrypts and decrypts at every length of LIST (default 1-1100,4096,65541),
 * and checks that each decryption gives back the input.
 *
 * Without --count the first report ends the run. With --count (and
 * MSAN_OPTIONS=halt_on_error=0) the run goes on and, instead of a report
 * with a stack trace for each of what may be millions of failed checks, the
 * host counts them by the check's address and the kind of call it came
 * from, and at the end prints one line per check:
 *   report<TAB>COUNT<TAB>CALL<TAB>FUNCTION FILE:LINE[|FUNCTION FILE:LINE...]
 * the frames innermost first, inlined ones included. The module's checks
 * reach the host's counter because the link wraps __msan_warning and
 * __msan_warning_with_origin (-Wl,--wrap); reports from the runtime's interceptors (strlen, memcmp)
 * are printed by the runtime as usual, after a line "phase: CALL".
 * tests/ct/msan_reports.py groups both.
 *
 * Exits 0 when every call succeeded and round-tripped, 1 on a failed call or
 * a wrong result (or a report, without --count), 2 on bad arguments, 77 on a
 * processor without AVX-512 VBMI, where the module does not claim constant
 * time.
 */
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/msan_interface.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qor_enc1.h"

/* Reports abort the run unless MSAN_OPTIONS says otherwise: the objects are
 * built with -fsanitize-recover=memory so that one build serves the counting
 * mode too. */
const char *__msan_default_options(void) { return "halt_on_error=1"; }

static int g_count_mode = 0;
static const char *g_phase = "start";

static void Phase(const char *name) {
  if (g_count_mode && g_phase != name) fprintf(stderr, "phase: %s\n", name);
  g_phase = name;
}

/* The failed checks, counted by (call, check address) in an open-addressed
 * table; a run has a few thousand distinct checks at most. */
enum { kSlots = 1 << 16 };
static struct {
  const char *phase;
  void *pc;
  unsigned long count;
} g_reports[kSlots];
static unsigned long g_lost;

static void Count(void *pc) {
  size_t slot = ((uintptr_t)pc * 0x9E3779B97F4A7C15u ^ (uintptr_t)g_phase) >> 48;
  for (size_t probes = 0; probes < kSlots; ++probes, slot = (slot + 1) % kSlots) {
    if (g_reports[slot].count == 0) {
      g_reports[slot].phase = g_phase;
      g_reports[slot].pc = pc;
    }
    if (g_reports[slot].pc == pc && g_reports[slot].phase == g_phase) {
      ++g_reports[slot].count;
      return;
    }
  }
  ++g_lost;
}

/* Clang 14 calls the first in code built with origins or without. */
void __real___msan_warning_with_origin(uint32_t origin);
void __wrap___msan_warning_with_origin(uint32_t origin);
void __wrap___msan_warning_with_origin(uint32_t origin) {
  if (g_count_mode)
    Count(__builtin_return_address(0));
  else
    __real___msan_warning_with_origin(origin);
}
void __real___msan_warning(void);
void __wrap___msan_warning(void);
void __wrap___msan_warning(void) {
  if (g_count_mode)
    Count(__builtin_return_address(0));
  else
    __real___msan_warning();
}

static void PrintCounts(void) {
  static char frames[1 << 16];
  for (size_t i = 0; i < kSlots; ++i) {
    if (g_reports[i].count == 0) continue;
    /* The return address follows the call; the call's own line is one byte
     * before it. Frames come back separated by zero bytes, an empty one last. */
    memset(frames, 0, sizeof frames); /* the runtime's writes leave no shadow */
    __sanitizer_symbolize_pc((char *)g_reports[i].pc - 1, "%f %s:%l", frames, sizeof frames);
    printf("report\t%lu\t%s\t", g_reports[i].count, g_reports[i].phase);
    for (const char *f = frames; *f; f += strlen(f) + 1) printf(f == frames ? "%s" : "|%s", f);
    printf("\n");
  }
  if (g_lost) printf("report\t%lu\t(table full)\t?\n", g_lost);
}

/* A small generator of test bytes (xorshift64*): the values do not matter,
 * only that keys differ from call to call. */
static uint64_t g_state = 0x9E3779B97F4A7C15u;
static uint8_t NextByte(void) {
  g_state ^= g_state >> 12;
  g_state ^= g_state << 25;
  g_state ^= g_state >> 27;
  return (uint8_t)((g_state * 0x2545F4914F6CDD1Du) >> 56);
}

/* A new key of `length` non-zero bytes and its terminator, the whole string
 * (terminator included) marked secret. */
static void MakeSecretKey(char *key, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t b;
    do b = NextByte();
    while (b == 0);
    key[i] = (char)b;
  }
  key[length] = 0;
  __msan_poison(key, length + 1);
}

static int Fail(const char *what, long value) {
  fprintf(stderr, "msan host: %s (%ld)\n", what, value);
  return 1;
}

/* Each private key is set twice: new to the module on one session, then on
 * a second session, which shares the first one's schedule once the key
 * table has matched the two. */
static int SetKeys(int32_t handle, int32_t sharer) {
  /* Lengths around the schedule's 72-byte limit and its 4-byte words. */
  static const size_t kKeyLengths[] = {1, 3, 8, 16, 56, 72, 73, 100};
  char key[128];
  for (size_t i = 0; i < sizeof kKeyLengths / sizeof kKeyLengths[0]; ++i) {
    Phase("key setting: sCRYPT_InitialisePrivateKey");
    MakeSecretKey(key, kKeyLengths[i]);
    if (!sCRYPT_InitialisePrivateKey(handle, key))
      return Fail("InitialisePrivateKey failed, key length", (long)kKeyLengths[i]);
    Phase("key setting: sCRYPT_InitialisePrivateKey, a key another session holds");
    __msan_poison(key, kKeyLengths[i] + 1);
    if (!sCRYPT_InitialisePrivateKey(sharer, key))
      return Fail("InitialisePrivateKey of a held key failed, key length", (long)kKeyLengths[i]);
    Phase("key setting: sCRYPT_InitialiseSessionKey");
    MakeSecretKey(key, kKeyLengths[i]);
    if (!sCRYPT_InitialiseSessionKey(handle, key))
      return Fail("InitialiseSessionKey failed, key length", (long)kKeyLengths[i]);
  }
  return 0;
}

/* Encrypts and decrypts `length` secret bytes; the outputs are the host's
 * once returned, so they are unpoisoned before they are compared. */
static int RoundTrip(int32_t handle, uint8_t *plain, int32_t length) {
  for (int32_t i = 0; i < length; ++i) plain[i] = NextByte();
  uint8_t *cipher = NULL, *back = NULL;
  int32_t cipherLength = 0, backLength = 0;

  Phase("encrypt: sCRYPT_EncryptData");
  __msan_poison(plain, (size_t)length);
  if (!sCRYPT_EncryptData(handle, plain, length, &cipher, &cipherLength))
    return Fail("EncryptData failed, length", length);
  __msan_unpoison(cipher, (size_t)cipherLength);

  Phase("decrypt: sCRYPT_DecryptData");
  __msan_poison(cipher, (size_t)cipherLength);
  if (!sCRYPT_DecryptData(handle, cipher, cipherLength, &back, &backLength))
    return Fail("DecryptData failed, length", length);
  __msan_unpoison(back, (size_t)backLength + 8);
  __msan_unpoison(plain, (size_t)length);

  int wrong = backLength != cipherLength || memcmp(back, plain, (size_t)length) != 0;
  for (int32_t i = length; !wrong && i < backLength; ++i) wrong = back[i] != 0;
  if (!sCRYPT_FreeBuffer(handle, cipher) || !sCRYPT_FreeBuffer(handle, back))
    return Fail("FreeBuffer failed, length", length);
  return wrong ? Fail("decryption did not give back the input, length", length) : 0;
}

/* "1-1100,4096,65541": each number or inclusive range in turn. */
static int RunLengths(int32_t handle, const char *list, uint8_t *plain, int32_t capacity) {
  const char *p = list;
  while (*p) {
    char *end;
    long first = strtol(p, &end, 10), last = first;
    if (end == p) return 2;
    if (*end == '-') {
      p = end + 1;
      last = strtol(p, &end, 10);
      if (end == p) return 2;
    }
    if (first < 1 || last < first || last > capacity) return 2;
    for (long n = first; n <= last; ++n) {
      if (RoundTrip(handle, plain, (int32_t)n)) return 1;
    }
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != 0) return 2;
  }
  return 0;
}

int main(int argc, char **argv) {
  const char *lengths = "1-1100,4096,65541";
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--count") == 0) {
      g_count_mode = 1;
    } else if (strcmp(argv[i], "--lengths") == 0 && i + 1 < argc) {
      lengths = argv[++i];
    } else {
      fprintf(stderr, "usage: %s [--count] [--lengths LIST]\n", argv[0]);
      return 2;
    }
  }
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512vbmi")) {
    printf("skipped: no AVX-512 VBMI\n");
    return 77;
  }

  const int32_t handle = sCRYPT_Open(), sharer = sCRYPT_Open();
  if (handle == 0 || sharer == 0) return Fail("Open failed", 0);
  int status = SetKeys(handle, sharer);

  /* The data calls run under one more new secret key. */
  char key[57];
  Phase("key setting: sCRYPT_InitialisePrivateKey");
  MakeSecretKey(key, sizeof key - 1);
  if (status == 0 && !sCRYPT_InitialisePrivateKey(handle, key)) status = Fail("InitialisePrivateKey failed", 0);

  enum { kCapacity = 1 << 20 };
  uint8_t *plain = malloc(kCapacity);
  if (status == 0 && plain == NULL) status = Fail("out of memory", 0);
  if (status == 0) {
    status = RunLengths(handle, lengths, plain, kCapacity);
    if (status == 2)
      fprintf(stderr, "bad --lengths \"%s\" (numbers and ranges 1..%d, comma-separated)\n", lengths, kCapacity);
  }
  free(plain);
  sCRYPT_Final();
  if (g_count_mode) PrintCounts();
  if (status == 0) printf("all calls made and checked, lengths %s\n", lengths);
  return status;
}
