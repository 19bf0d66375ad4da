// libvexdrv.so exports exactly the 117 functions of its C interface, plus
// Linux additions named vexdrv_*, and nothing else: callers bind by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace {

// The names callers bind by. The array's size makes an extra entry a compile error, and the header
// test below catches a repeated one. Their order has no effect, since the tests look names up
// singly or put them in sets. Adding a function means changing the size, the 117 in that test and
// the public header together.
const std::array<const char *, 117> kInterface = {
    "open_device",
    "close_device",
    "get_version",
    "dev_beep",
    "dev_disp",
    "dev_setbaud",
    "dev_cardstate",
    "dev_writesnr",
    "dev_readsnr",
    "dev_readeeprom",
    "dev_writeeeprom",
    "lcd_display_string",
    "lcd_clear",
    "des_encrypt",
    "des_decrypt",
    "des3_encrypt",
    "des3_decrypt",
    "rf_encrypt",
    "rf_decrypt",
    "hex_asc",
    "asc_hex",
    "rf_reset",
    "rf_halt",
    "rf_terminal",
    "rf_desele",
    "rf_card",
    "rf_authentication_key",
    "rf_read",
    "rf_write",
    "rf_read_hex",
    "rf_write_hex",
    "rf_initval",
    "rf_readval",
    "rf_increment",
    "rf_decrement",
    "rf_transfer",
    "rf_restore",
    "ICC_Reset",
    "ICC_PowerOn",
    "ICC_Reset_Baud",
    "ICC_PowerOn_Baud",
    "ICC_PowerOn_hex",
    "ICC_CommandExchange",
    "ICC_CommandExchange_hex",
    "ICC_PowerOff",
    "contact_select",
    "contact_verify",
    "OpenCard",
    "OpenCard_hex",
    "Open_Card",
    "Reset_Card",
    "ExchangePro",
    "ExchangePro_hex",
    "CloseCard",
    "sle4442_is42",
    "sle4428_is28",
    "sle4442_read",
    "sle4442_write",
    "sle4442_probit_write",
    "sle4442_pwd_check",
    "sle4442_pwd_modify",
    "sle4442_pwd_read",
    "sle4442_errcount_read",
    "sle4442_probit_read",
    "sle4428_read",
    "sle4428_probit_readdata",
    "sle4428_write",
    "sle4428_probit_writedata",
    "sle4428_pwd_check",
    "sle4428_pwd_modify",
    "at88sc102_pwd_check",
    "at88sc102_pwd_modify",
    "at88sc102_ua1_epwd_check",
    "at88sc102_ua2_epwd_check",
    "at88sc102_ua1_epwd_modify",
    "at88sc102_ua2_epwd_modify",
    "at88sc102_pwd_read",
    "at88sc102_ua1_epwd_read",
    "at88sc102_ua2_epwd_read",
    "at88sc102_is102",
    "at88sc102_pwd_errorcount",
    "at88sc102_ua2_fusecount",
    "at88sc102_probit_clr",
    "at88sc102_ua1_readdata",
    "at88sc102_ua2_readdata",
    "at88sc102_ua1_modifydata",
    "at88sc102_ua2_modifydata",
    "at88sc102_ua1_clrdata",
    "at88sc102_ua2_clrdata",
    "at88sc102_Anafuse",
    "at88sc102_Anafuse_cancel",
    "at88sc102_fuse_issuerfuse",
    "at88sc102_fuse_ec2enfuse",
    "zq_kb_open",
    "zq_kb_close",
    "set_kb_type",
    "zq_kb_settimeout",
    "zq_kb_setpasslen",
    "zq_kb_downloadmainkey",
    "zq_kb_downloaduserkey",
    "zq_kb_downloaduserkey_nb",
    "zq_kb_activekey",
    "zq_kb_getpin",
    "zq_kb_getenpin",
    "zq_kb_getenpin_nb",
    "pwd_decrypt",
    "return_card",
    "open_record",
    "close_record",
    "magnetic_gate_test",
    "motor_test",
    "Query_status",
    "AGING_test",
    "nt_record",
    "ds_command_trn",
    "Get_CARD_ID",
    "Get_CARD_ID_hex",
};

// Gives an empty string when the variable is unset; each caller asserts on that, because a gtest
// ASSERT cannot be used in a function that returns a value.
std::string library_path() {
  const char *p = std::getenv("VEXDRV_SO");
  return p ? p : "";
}

// The public header declares exactly the interface: no function missing, none extra.
TEST(LinkExports, TheHeaderDeclaresThe117Functions) {
  const char *source = std::getenv("VEXA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VEXA_SOURCE_DIR not set";
  std::ifstream in(std::string(source) + "/vexdrv/include/vexdrv.h");
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::regex declaration(R"(VEXDRV_API\s[^;(]*\bVEXDRV_CALL\s+(\w+)\s*\()");
  std::multiset<std::string> declared;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator();
       ++it)
    declared.insert((*it)[1]);
  const std::set<std::string> wanted(kInterface.begin(), kInterface.end());
  EXPECT_EQ(wanted.size(), 117u) << "the list above names a function twice";
  EXPECT_EQ(declared, std::multiset<std::string>(wanted.begin(), wanted.end()));
}

TEST(LinkExports, EveryInterfaceFunctionResolves) {
  const std::string path = library_path();
  ASSERT_FALSE(path.empty()) << "VEXDRV_SO not set";
  // RTLD_NOW resolves the library's own undefined functions while loading, so a missing dependency
  // fails here and not at some later call. The deleter unloads the library at the end of the test,
  // and does not run if loading failed.
  std::unique_ptr<void, int (*)(void *)> lib(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL), dlclose);
  ASSERT_NE(lib, nullptr) << dlerror();
  // dlsym also searches the libraries this one depends on, so finding a name does not prove that
  // it is exported here. The next test reads the library's own symbol table.
  for (const char *name : kInterface) EXPECT_NE(dlsym(lib.get(), name), nullptr) << name;
}

TEST(LinkExports, NothingElseIsExported) {
  const std::string path = library_path();
  ASSERT_FALSE(path.empty()) << "VEXDRV_SO not set";
  // -D reads the dynamic symbols, the ones callers can bind to, and --defined-only leaves out the
  // imports. The posix format puts the name first and the type letter second, as the sscanf below
  // expects. The quotes keep a path with spaces in one piece.
  const std::string cmd = "nm -D --defined-only --format=posix '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE *)> nm(popen(cmd.c_str(), "r"), pclose);
  ASSERT_NE(nm, nullptr);
  const std::set<std::string> wanted(kInterface.begin(), kInterface.end());
  std::set<std::string> functions;
  char line[512];
  while (std::fgets(line, sizeof line, nm.get())) {
    char name[256], type = 0;
    // The width of 255 leaves room for the terminator in `name`. Lines without both fields are
    // skipped.
    if (std::sscanf(line, "%255s %c", name, &type) != 2) continue;
    std::string n = name;
    // Must come before the lookups: a versioned name such as open_device@@V1 would not match the
    // plain name in the list.
    if (const auto at = n.find('@'); at != std::string::npos) n.resize(at);  // version suffix
    if (type == 'A') continue;                                               // the version node itself
    // T is ordinary code, W a weak symbol and i an indirect function. Any other letter that gets
    // this far is reported as data, which the interface does not have.
    if (type == 'T' || type == 'W' || type == 'i') {
      functions.insert(n);
      if (!wanted.count(n)) {
        // rfind from position 0 can match only at the very start, so this asks whether the name
        // begins with vexdrv_.
        EXPECT_EQ(n.rfind("vexdrv_", 0), 0u) << "unexpected export " << n;
      }
    } else {
      ADD_FAILURE() << "exported data symbol " << n << " (" << type << ")";
    }
  }
  // The loop above catches names too many; this catches names too few, and together they make the
  // match exact.
  for (const auto &n : wanted) EXPECT_TRUE(functions.count(n)) << "missing export " << n;
}

}  // namespace
