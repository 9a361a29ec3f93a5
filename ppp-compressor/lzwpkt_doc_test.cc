// The examples of the manual page and of the README, run as a user would
// run them, on the sample capture the package ships; and that sample is
// the generator's own, so that it can be made again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "doc_examples.h"
#include "file_text.h"
#include "run.h"

namespace {

const std::string samples = LZWPKT_TESTDATA "/";

TEST(LzwpktDoc, ExamplesRunAsShown)
{
  doc_check c = doc_check_examples(LZWPKT_SOURCE "/lzwpkt.1", QUELLAR_README,
                                   "### lzwppp", samples, LZWPKT_BIN_DIR);
  EXPECT_EQ(c.page_examples, 2u);
  EXPECT_EQ(c.readme_examples, 1u);
  EXPECT_EQ(c.report, "");
}

TEST(LzwpktDoc, SampleCaptureIsTheGeneratorsHundredPackets)
{
  char name[] = "/tmp/lzwpkt_doc.XXXXXX";
  int fd = mkstemp(name);
  ASSERT_NE(fd, -1);
  close(fd);
  ts_command c;
  c.path = MAKE_CAPTURE;
  c.argv = {"make_capture", name, "100"};
  ts_result r = ts_run(c);
  std::string made = ts_read_file(name);
  unlink(name);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string shipped = ts_read_file(samples + "traffic.pcap");
  EXPECT_GT(shipped.size(), 0u);
  EXPECT_TRUE(made == shipped) << "make_capture traffic.pcap 100 differs";
}

}  // namespace
