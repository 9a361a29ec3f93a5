/*
 * Loads a real test module through the loader and checks its registration, log text, use count,
 * refused loads, path lookup and parameter defaults. The module registers one compressor, numbered
 * by its num parameter or 99 without it. The registry and the refusal setting are shared by the
 * whole process, so the tests unload what they loaded and switch the refusal off again.
 */
#include "kh_loader.h"

#include <gtest/gtest.h>

#include "kh_alloc.h"
#include "kh_isdn_ppp.h"
#include "kh_log.h"
#include "kh_registry.h"

namespace {

// A failed load is reported but does not end the test; m then stays null, so a caller that goes on
// to use the module needs its own check.
kh_loaded *load_ok(const std::vector<std::string> &params)
{
  kh_loaded *m = nullptr;
  std::string err;
  int r = kh_module_load(KH_TEST_MODULE, params, &m, &err);
  EXPECT_EQ(r, 0) << err;
  return m;
}

// Wants an empty err besides the 0, because an unload that had to drop leftovers also returns 0
// and tells of them only in err.
void unload_ok(kh_loaded *m)
{
  std::string err;
  EXPECT_EQ(kh_module_unload(m, &err), 0) << err;
  EXPECT_EQ(err, "");
}

}  // namespace

TEST(KhLoader, LoadsWithParametersRecordsRegistrationAndUnloads)
{
  kh_log_clear();
  // 0x15 is 21, the number used in the lookups and log lines below.
  kh_loaded *m = load_ok({"num=0x15"});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "khtest");
  struct isdn_ppp_compressor *c = kh_isdn_ppp_find(21);
  ASSERT_NE(c, nullptr);
  auto regs = kh_registry_list();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].owner, m->mod);
  EXPECT_EQ(regs[0].what, "compressor 21");
  EXPECT_EQ(kh_log_text(), "<6>khtest: registered 21\n");
  unload_ok(m);
  EXPECT_EQ(kh_isdn_ppp_find(21), nullptr);
  EXPECT_EQ(kh_log_text(), "<6>khtest: registered 21\n<6>khtest: gone\n");
}

TEST(KhLoader, UnloadRefusedWhileInUse)
{
  kh_loaded *m = load_ok({});
  struct isdn_ppp_compressor *c = kh_isdn_ppp_find(99);
  ASSERT_NE(c, nullptr);
  // The module's alloc raises its use count to 1. The matching free further down has to come
  // before the last unload, which would be refused otherwise.
  void *state = c->alloc(nullptr);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(kh_module_usecount(m), 1);
  std::string err;
  EXPECT_EQ(kh_module_unload(m, &err), -16);
  EXPECT_EQ(err, "khtest: module is in use (use count 1)");
  EXPECT_NE(kh_isdn_ppp_find(99), nullptr);  // still loaded and registered
  c->free(state);
  unload_ok(m);
}

TEST(KhLoader, RefusedLoads)
{
  // The first two rows fail in init_module, once through the fail parameter and once because the
  // module passes on the refused registration. The others stop at a parameter before init runs.
  // 0x100000000 is 4294967296, one more than the largest value taken for an int.
  static const struct {
    std::vector<std::string> params;
    int refuse;  // the ISDN PPP layer's answer to the registration
    int result;
    const char *err;
  } cases[] = {
      {{"fail=-5"}, 0, -5, "khtest: init_module returned -5"},
      {{}, -16, -16, "khtest: init_module returned -16"},
      {{"io=0x330"}, 0, -22, "unknown parameter 'io'"},
      {{"num"}, 0, -22, "parameter 'num' is not of the form name=value"},
      {{"num=12x"}, 0, -22, "parameter 'num': '12x' is not a number"},
      {{"num="}, 0, -22, "parameter 'num': '' is not a number"},
      {{"num=0x100000000"},
       0,
       -22,
       "parameter 'num': 0x100000000 is out of range"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.err);
    kh_isdn_ppp_refuse_next(c.refuse);
    kh_loaded *m = nullptr;
    std::string err;
    EXPECT_EQ(kh_module_load(KH_TEST_MODULE, c.params, &m, &err), c.result);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(kh_registry_list().empty());
    // A refusal that the load did not use up would hit a later registration, so it is switched off
    // after each row.
    kh_isdn_ppp_refuse_next(0);
  }
  kh_loaded *m = nullptr;
  std::string err;
  // The reason comes from dlerror and its wording varies, so only its presence is checked.
  EXPECT_EQ(kh_module_load("no-such-module.so", {}, &m, &err), -2);
  EXPECT_NE(err, "");
}

TEST(KhLoader, BareNamesComeFromTheModuleDirectory)
{
  EXPECT_STREQ(kh_module_dir(), KH_INSTALLED_MODULE_DIR);
  // A '/' anywhere in the name, even in "./", makes dir irrelevant. A '/' at the end of dir is not
  // doubled.
  static const struct {
    const char *name, *dir, *path;
  } cases[] = {
      {"lzwppp.so", "/m", "/m/lzwppp.so"},
      {"lzwppp.so", "/m/", "/m/lzwppp.so"},
      {"./lzwppp.so", "/m", "./lzwppp.so"},
      {"build/lzwppp.so", "/m", "build/lzwppp.so"},
      {"/opt/lzwppp.so", "/m", "/opt/lzwppp.so"},
      {"lzwppp.so", nullptr, KH_INSTALLED_MODULE_DIR "/lzwppp.so"},
  };
  for (auto &c : cases)
    EXPECT_EQ(kh_module_path(c.name, c.dir), c.path) << c.name;

  // Splits the module's path at its last '/', so joining the halves again must give a file that
  // loads. KH_TEST_MODULE therefore has to contain a directory.
  std::string object = KH_TEST_MODULE;
  std::string dir = object.substr(0, object.rfind('/'));
  std::string name = object.substr(object.rfind('/') + 1);
  kh_loaded *m = nullptr;
  std::string err;
  ASSERT_EQ(kh_module_load(kh_module_path(name, dir.c_str()), {}, &m, &err), 0)
      << err;
  EXPECT_EQ(m->name, "khtest");
  unload_ok(m);
}

TEST(KhLoader, ParametersAreSetFreshOnEveryLoad)
{
  kh_loaded *m = load_ok({"num=7"});
  EXPECT_NE(kh_isdn_ppp_find(7), nullptr);
  unload_ok(m);
  m = load_ok({});  // the object was closed: back to its own default
  EXPECT_NE(kh_isdn_ppp_find(99), nullptr);
  unload_ok(m);
}
