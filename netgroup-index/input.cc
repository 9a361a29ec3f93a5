#include "input.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mem.h"

int input_load(input_source *src, FILE *in)
{
  int fd = fileno(in);
  struct stat st;
  off_t pos = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
  // The stream must hold nothing read ahead, so that the file from pos on
  // is exactly what is left to read.
  if (pos >= 0 && ftello(in) == pos && fstat(fd, &st) == 0 &&
      S_ISREG(st.st_mode) && st.st_size > pos) {
    off_t base = pos & ~static_cast<off_t>(sysconf(_SC_PAGESIZE) - 1);
    size_t len = static_cast<size_t>(st.st_size - base);
    void *map =
        mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, base);
    if (map != MAP_FAILED) {
      src->map = map;
      src->map_len = len;
      src->fd = fd;
      src->size = st.st_size;
      src->mtime = st.st_mtim;
      fseeko(in, 0, SEEK_END);
      const char *p = static_cast<const char *>(map) + (pos - base);
      src->text = {p, static_cast<const char *>(map) + len};
      return 0;
    }
  }
  growbuf *b = &src->buf;
  size_t len = 0;
  for (;;) {
    if (len == b->size) {
      if (growbuf_reserve(b, len + 1, size_t{1} << 16) != 0) mem_nomem();
      if (b->size >= (1 << 21)) mem_prefault(b->data + len, b->size - len);
    }
    size_t n = fread_unlocked(b->data + len, 1, b->size - len, in);
    if (n == 0) break;
    len += n;
  }
  if (ferror(in)) return -1;
  src->text = {b->data, b->data + len};
  return 0;
}

int input_unchanged(const input_source *src)
{
  if (src->map == nullptr) return 0;
  struct stat st;
  if (fstat(src->fd, &st) != 0 || st.st_size != src->size ||
      st.st_mtim.tv_sec != src->mtime.tv_sec ||
      st.st_mtim.tv_nsec != src->mtime.tv_nsec)
    return -1;
  return 0;
}

// The guarded mapping: a fault inside it goes back to input_guard, any
// other is left to end the program as it would without a handler.
static sigjmp_buf input_fault;
static const char *volatile input_guard_lo;
static const char *volatile input_guard_hi;

static void input_on_sigbus(int sig, siginfo_t *info, void *)
{
  const char *at = static_cast<const char *>(info->si_addr);
  if (input_guard_lo != nullptr && at >= input_guard_lo && at < input_guard_hi)
    siglongjmp(input_fault, 1);
  signal(sig, SIG_DFL);  // the fault happens again, unhandled
}

int input_guard(const input_source *src, void (*fn)(void *), void *ctx)
{
  if (src->map == nullptr) {
    fn(ctx);
    return 0;
  }
  struct sigaction action = {}, old = {};
  action.sa_sigaction = input_on_sigbus;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  input_guard_lo = static_cast<const char *>(src->map);
  input_guard_hi = input_guard_lo + src->map_len;
  sigaction(SIGBUS, &action, &old);
  int faulted = sigsetjmp(input_fault, 1);
  if (faulted == 0) fn(ctx);
  sigaction(SIGBUS, &old, nullptr);
  input_guard_lo = nullptr;
  input_guard_hi = nullptr;
  if (faulted != 0) return -1;
  return input_unchanged(src);
}

void input_release(input_source *src)
{
  growbuf_release(&src->buf);
  if (src->map != nullptr) munmap(src->map, src->map_len);
  *src = input_source{};
}

// The next physical line: its text, which ends at its newline or at its
// first NUL, and in moved past its newline.  false at the end of input.
static bool input_physical(tripleidx_input *in, const char **text, size_t *len)
{
  if (in->p == in->end) return false;
  size_t n = static_cast<size_t>(in->end - in->p);
  const char *nl = static_cast<const char *>(memchr(in->p, '\n', n));
  size_t line = nl != nullptr ? static_cast<size_t>(nl - in->p) : n;
  const char *nul = static_cast<const char *>(memchr(in->p, '\0', line));
  *text = in->p;
  *len = nul != nullptr ? static_cast<size_t>(nul - in->p) : line;
  in->p = nl != nullptr ? nl + 1 : in->end;
  return true;
}

// Appends n bytes of text to the line, and the NUL after them.
static void input_append(input_line *line, const char *text, size_t n)
{
  if (growbuf_reserve(&line->buf, line->len + n + 1, 256) != 0) mem_nomem();
  memcpy(line->buf.data + line->len, text, n);
  line->len += n;
  line->buf.data[line->len] = '\0';
}

int input_getline(tripleidx_input *in, input_line *line)
{
  const char *text;
  size_t n;
  do {
    if (!input_physical(in, &text, &n)) return 0;
  } while (*text == '#');  // the raw line's first byte: in is not empty
  line->len = 0;
  input_append(line, text, n);
  while (line->len > 0 && line->buf.data[line->len - 1] == '\\') {
    line->buf.data[--line->len] = '\0';
    if (!input_physical(in, &text, &n)) break;
    input_append(line, text, n);
  }
  return 1;
}

// The first space or tab from p on, before end, or nullptr.
static const char *input_blank(const char *p, const char *end)
{
  for (; p < end; p++)
    if (*p == ' ' || *p == '\t') return p;
  return nullptr;
}

void input_read(tripleidx_input text, netgroup_store *store)
{
  const char *p = text.p;
  const char *end = text.end;
  input_line line;
  while (p < end) {
    // The common line is stored where it is read: no NUL, and no
    // backslash before its newline (or the end of the input).
    const char *nl = static_cast<const char *>(
        memchr(p, '\n', static_cast<size_t>(end - p)));
    const char *stop = nl != nullptr ? nl : end;
    if ((stop == p || stop[-1] != '\\') &&
        memchr(p, '\0', static_cast<size_t>(stop - p)) == nullptr) {
      const char *start = p;
      p = nl != nullptr ? nl + 1 : end;
      if (start[0] == '#') continue;
      const char *sep = input_blank(start, stop);
      if (sep == nullptr) continue;
      // The next line's name is hashed while this one's record is made:
      // in a file of a million groups the index slot is a miss each.
      if (p < end) {
        const char *q = p;
        while (q < end && q - p < 256 && *q != ' ' && *q != '\t' && *q != '\n')
          q++;
        entry_prefetch(store, p, static_cast<size_t>(q - p));
      }
      entry_add_in_place(store, start, static_cast<size_t>(sep - start),
                         sep + 1, static_cast<size_t>(stop - sep - 1));
      continue;
    }
    // Every other line is read the long way, and copied.
    tripleidx_input rest = {p, end};
    if (!input_getline(&rest, &line)) break;
    p = rest.p;
    char *sep = strpbrk(line.buf.data, " \t");
    if (sep == nullptr) continue;
    *sep = '\0';
    entry_add(store, line.buf.data, sep + 1);
  }
  growbuf_release(&line.buf);
}
