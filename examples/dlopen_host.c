/* dlopen_host: loads the arcunpack plug-in at run time, as a scanning engine
 * does with its plug-ins, in plain C99.
 *
 *   dlopen_host LIBRARY ARCHIVE   loads LIBRARY (for example
 *                                 /usr/lib/x86_64-linux-gnu/libarcunpack.so.1),
 *                                 resolves the fourteen exports, opens ARCHIVE
 *                                 and prints every member's name, size and
 *                                 CRC-32 in the format of scan_rar
 *
 * It includes only the header, for the records, the result codes and one
 * function-pointer type per export, and links nothing of the plug-in (only
 * the system's dynamic loader). Exit status: 0 when the archive opened and
 * every member extracted, 1 otherwise, 2 on a usage error or when the library
 * cannot be loaded.
 */
#include <arcunpack.h>

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Members larger than this are skipped rather than held in memory. */
#define MAX_MEMBER_BYTES (256u * 1024u * 1024u)

/* The exports this host calls, resolved by name. */
struct Plugin {
  ArchInitFn init;
  ArchOpenFileFn openFile;
  ArchNextItemFn nextItem;
  ArchReadMemberToBufferFn readToBuffer;
  ArchCloseFn close;
};

/* Resolves `name` into the function pointer at `slot` (of `size` bytes). The
 * copy avoids converting dlsym's object pointer to a function pointer, which
 * ISO C does not define (POSIX guarantees the representation). */
static int resolve(void* lib, const char* name, void* slot, size_t size) {
  void* sym = dlsym(lib, name);
  if (sym == NULL) {
    fprintf(stderr, "dlopen_host: missing export %s\n", name);
    return 0;
  }
  memcpy(slot, &sym, size);
  return 1;
}

#define RESOLVE(lib, name, field) resolve(lib, name, &(field), sizeof(field))

static uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  while (n--) {
    c ^= *p++;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

/* New UTF-16 copy of an ASCII or UTF-8 path (bytes that are not UTF-8 keep
 * their value with surrogate escape, U+DC80-U+DCFF); free() it. */
static ArchChar16* path_to_utf16(const char* s) {
  size_t len = strlen(s), o = 0;
  ArchChar16* out = malloc((len + 1) * sizeof *out);
  const unsigned char* p = (const unsigned char*)s;
  if (out == NULL) return NULL;
  while (*p) {
    uint32_t cp = 0;
    int extra = *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : *p >= 0xC0 ? 1 : 0;
    int i = 1, ok = *p < 0x80;
    if (*p < 0x80) {
      cp = *p;
    } else if (*p >= 0xC2 && *p <= 0xF4) {
      cp = *p & (0x3F >> extra);
      for (; i <= extra && (p[i] & 0xC0) == 0x80; ++i) cp = (cp << 6) | (p[i] & 0x3F);
      ok = i > extra && cp >= (extra == 1 ? 0x80u : extra == 2 ? 0x800u : 0x10000u) &&
           cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (!ok) {
      out[o++] = (ArchChar16)(0xDC00 | *p++); /* one byte, escaped */
      continue;
    }
    p += *p < 0x80 ? 1 : (size_t)extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = (ArchChar16)(0xD800 + (cp >> 10));
      out[o++] = (ArchChar16)(0xDC00 + (cp & 0x3FF));
    } else {
      out[o++] = (ArchChar16)cp;
    }
  }
  out[o] = 0;
  return out;
}

/* Prints an ASCII view of a UTF-16 name (other characters as '?'). */
static void print_name(const ArchChar16* s) {
  for (; s != NULL && *s; ++s) putchar(*s >= 0x20 && *s < 0x7F ? (int)*s : '?');
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: dlopen_host LIBRARY ARCHIVE\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen_host: %s\n", dlerror());
    return 2;
  }
  struct Plugin api;
  if (!RESOLVE(lib, "ArchInit", api.init) || !RESOLVE(lib, "ArchOpenFile", api.openFile) ||
      !RESOLVE(lib, "ArchNextItem", api.nextItem) ||
      !RESOLVE(lib, "ArchReadMemberToBuffer", api.readToBuffer) ||
      !RESOLVE(lib, "ArchClose", api.close)) {
    return 2;
  }
  ArchInitInfo info;
  api.init(&info);

  ArchChar16* path = path_to_utf16(argv[2]);
  if (path == NULL) return 1;
  ArchContext ctx;
  memset(&ctx, 0, sizeof ctx); /* the plug-in requires a zero-filled record */
  int failures = 0;
  const int32_t rc = api.openFile(&ctx, path, 0);
  free(path);
  if (rc != ARCH_OK) {
    /* ARCH_E_EMPTY also stands for a missing file and for encrypted headers
     * without the right password. */
    fprintf(stderr, "dlopen\tcannot open the archive: %ld\n", (long)rc);
    failures = 1;
  }
  while (rc == ARCH_OK && ctx.currentIndex < ctx.memberCount) {
    const int32_t at = ctx.currentIndex;
    const uint32_t size = ctx.unpackedSize;
    printf("dlopen\t%d\t", at);
    print_name(ctx.memberName); /* borrowed: print it before the next call */
    uint8_t* buf = size <= MAX_MEMBER_BYTES ? calloc(size ? size : 1, 1) : NULL;
    const int32_t got = buf != NULL ? api.readToBuffer(&ctx, buf, size) : ARCH_E_FAILED;
    if (got == ARCH_OK) {
      printf("\t%lu\tcrc32=%08lx\n", (unsigned long)size, (unsigned long)crc32_of(buf, size));
    } else {
      printf("\t%lu\tfailed (%ld)\n", (unsigned long)size, (long)got);
      ++failures;
    }
    free(buf);
    /* A failed extraction may leave the cursor on the member: step over it. */
    if (ctx.currentIndex == at && api.nextItem(&ctx) == ARCH_NO_ITEM) break;
  }
  api.close(&ctx); /* always, also after a failed open */
  dlclose(lib);
  return failures == 0 ? 0 : 1;
}
