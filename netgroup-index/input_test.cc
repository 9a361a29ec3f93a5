#include "input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using lines = std::vector<std::string>;

static lines logical_lines(const std::string &text)
{
  lines out;
  tripleidx_input in = {text.data(), text.data() + text.size()};
  input_line line;
  while (input_getline(&in, &line))
    out.push_back(std::string(line.buf.data, line.len));
  growbuf_release(&line.buf);
  return out;
}

TEST(InputGetline, CommentsContinuationsAndLongLines)
{
  const std::string x8188(8188, 'x');
  const std::string x(100000, 'x'), y(70000, 'y');
  static const struct {
    const char *name;
    std::string input;
    lines want;
  } cases[] = {
      {"plain", "a b\nc d", {"a b", "c d"}},
      {"comment", "#c\n#\nx y\n", {"x y"}},
      {"no blank at the joint", "g (a,b,c)\\\n(d,e,f)\n", {"g (a,b,c)(d,e,f)"}},
      {"continued by a # line", "g a\\\n#b\n", {"g a#b"}},
      {"a comment is not continued", "#x\\\ny z\n", {"y z"}},
      {"backslash, then end of input", "g a\\", {"g a"}},
      {"backslash line, then end", "g a\\\n", {"g a"}},
      {"continued twice", "g a\\\n\\\nb\n", {"g ab"}},
      {"NUL ends the text", std::string("a b\0c d\ne f\n", 12), {"a b", "e f"}},
      {"a backslash before a NUL continues",
       std::string("g a\\\0zz\nb c\n", 12),
       {"g ab c"}},
      {"empty lines", "\n\n", {"", ""}},
      {"a long line is one line", x + "\n" + "a b\n", {x, "a b"}},
      {"a long comment is one comment", "#" + x + "\ny z\n", {"y z"}},
      {"long lines continued",
       "g " + x + "\\\n" + y + "\\\n" + y + "\n",
       {"g " + x + y + y}},
      {"8191 characters and a backslash still join",
       "g " + x8188 + "\\\nyyyy\n",
       {"g " + x8188 + "yyyy"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.want, logical_lines(c.input)) << c.name;
}

static lines records_of(const std::string &text)
{
  netgroup_store store;
  input_read({text.data(), text.data() + text.size()}, &store);
  lines records;
  for (netgroup_entry *e = store.head; e != nullptr; e = e->next)
    records.push_back(std::string(e->name) + "|" +
                      std::string(e->members, e->members_len));
  entry_free_all(&store);
  return records;
}

TEST(InputRead, SplitsAtTheFirstSpaceOrTab)
{
  EXPECT_EQ((lines{"last|x", "g| two\tsep", "|(x,y,z)", "g|(a,b,c)"}),
            records_of("solo\n\ng\t(a,b,c)\n (x,y,z)\ng  two\tsep\n"
                       "# g (no)\nlast x\\\n"));
}

// A big group on one line, or on many joined by continuations, is one
// record with every one of its triples.
TEST(InputRead, ABigGroupIsOneRecord)
{
  std::string members;
  for (int i = 0; i < 3000; i++)
    members += "(host" + std::to_string(i) + ",user" + std::to_string(i) +
               ",example.org) ";
  std::string joined;
  for (size_t at = 0; at < members.size(); at += 100)
    joined += members.substr(at, 100) + "\\\n";
  for (const std::string &text :
       {"big " + members + "\nsmall (a,b,c)\n",
        "big " + joined + "\nsmall (a,b,c)\n",
        "big " + members})  // and no newline at the end
  {
    lines records = records_of(text);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("big|" + members, records.back());
  }
}

// A file of its own, mapped when it is loaded.
struct mapped_file {
  char path[32] = "/tmp/inputtestXXXXXX";
  FILE *f = nullptr;
  input_source src;
  explicit mapped_file(size_t size)
  {
    int fd = mkstemp(path);
    // Gone from /tmp at once: a death test's child ends by its signal and
    // runs no destructor.
    unlink(path);
    std::string text(size, 'x');
    for (size_t i = 99; i < size; i += 100) text[i] = '\n';
    EXPECT_EQ(static_cast<ssize_t>(size), write(fd, text.data(), size));
    lseek(fd, 0, SEEK_SET);
    f = fdopen(fd, "r");
    EXPECT_EQ(0, input_load(&src, f));
    EXPECT_NE(nullptr, src.map);
  }
  mapped_file(const mapped_file &) = delete;
  ~mapped_file()
  {
    input_release(&src);
    fclose(f);
  }
};

static void read_all(void *ctx)
{
  const input_source *src = static_cast<const input_source *>(ctx);
  char sum = 0;
  for (const char *p = src->text.p; p < src->text.end; p++) sum ^= *p;
  // Kept, so that the reads are made.
  asm volatile("" : : "r"(sum));
}

// A mapped file that shrinks or is rewritten under the reader is noticed,
// whether its pages vanish (the reads fault) or only its tail or its time
// changes; an unchanged file passes.
TEST(InputGuard, AFileChangedWhileReadIsNoticed)
{
  static const struct {
    const char *name;
    void (*change)(int fd);
    int want;
  } cases[] = {
      {"unchanged", [](int) {}, 0},
      {"cut to nothing", [](int fd) { ASSERT_EQ(0, ftruncate(fd, 0)); }, -1},
      {"cut within the last page",
       [](int fd) { ASSERT_EQ(0, ftruncate(fd, 3 * 4096 + 10)); }, -1},
      {"rewritten in place",
       [](int fd) {
         timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
         ASSERT_EQ(0, futimens(fd, times));
       },
       -1},
  };
  for (const auto &c : cases) {
    mapped_file m(3 * 4096 + 100);
    c.change(fileno(m.f));
    EXPECT_EQ(c.want, input_guard(&m.src, read_all, &m.src)) << c.name;
  }
  // Read, not mapped: nothing can change under it.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(3, write(fds[1], "a b", 3));
  close(fds[1]);
  FILE *f = fdopen(fds[0], "r");
  input_source src;
  ASSERT_EQ(0, input_load(&src, f));
  EXPECT_EQ(nullptr, src.map);
  EXPECT_EQ(0, input_guard(&src, read_all, &src));
  input_release(&src);
  fclose(f);
}

// The guard answers only for the mapped input: a fault anywhere else still
// ends the program by its signal, as a fault of a bug should.
TEST(InputGuardDeathTest, OtherFaultsAreNotSwallowed)
{
  EXPECT_EXIT(
      {
        mapped_file input(4096 * 2);
        mapped_file other(4096 * 2);
        ASSERT_EQ(0, ftruncate(fileno(other.f), 0));
        input_guard(&input.src, read_all, &other.src);
        exit(0);
      },
      testing::KilledBySignal(SIGBUS), "");
}

// A stream that cannot be read is an error, never an empty input.
TEST(InputLoad, ReadErrorsAreReported)
{
  FILE *dir = fopen("/", "r");
  ASSERT_NE(nullptr, dir);
  input_source src;
  errno = 0;
  EXPECT_EQ(-1, input_load(&src, dir));
  EXPECT_EQ(EISDIR, errno);
  input_release(&src);
  fclose(dir);
}
