// The host library loaded as the CAD host loads it, in a fresh host process
// per case, against our database client: schemas with and without a password,
// a schema that does not exist, an over-long schema text, no installed
// client; what the library exports and what its read-only data begins with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace {

using platform::RegRoot;

constexpr const char* kProductKey = "Software\\Corvane\\ZDB";
constexpr const char* kDevKey = "SOFTWARE\\Corvane\\ZDBDEVDIR";
constexpr const char* kPassword = "Sekret-77";

std::string bin_dir() { return platform::self_exe_dir(); }
std::string build_dir() {
  std::string bin = bin_dir();
  return bin.substr(0, bin.find_last_of("/\\"));
}

// Where the build puts a shared library: beside the programs on Windows,
// in lib/ elsewhere.
std::string library_path(const std::string& base) {
  return platform::join_path(platform::kIsWindows ? bin_dir() : platform::join_path(build_dir(), "lib"),
                             platform::library_file_name(base));
}
std::string client_path() {
  return platform::join_path(platform::join_path(build_dir(), "lib"), platform::library_file_name("i9zdb6"));
}

// A private world for one case: registry (a stand-in root on POSIX, the real
// keys cleaned before and after on Windows), a ZDB product directory with the
// schemas "locked" (password) and "open", and a trace file.
struct World {
  tavtest::TempDir root;
  std::string registry = platform::join_path(root.path, "registry");
  std::string home = platform::join_path(root.path, "zdb");
  std::string trace = platform::join_path(root.path, "trace.sql");

  World() {
    platform::make_directory(home);
    clean();
  }
  ~World() { clean(); }
  void clean() {
    if (!platform::kIsWindows) return;
    platform::reg_delete_tree(RegRoot::LocalMachine, kProductKey);
    platform::reg_delete_tree(RegRoot::LocalMachine, kDevKey);
  }
  std::vector<platform::EnvChange> env() const {
    return {{"TAV_REGISTRY_ROOT", registry}, {"ZDB_HOME", home}, {"TAVSQL", trace},
            {"TAVMSGBOX", std::string("console")}};
  }
  void admin(const std::vector<std::string>& args, const std::string& input = {}) {
    platform::ProcessResult r = tavtest::run("zdbadmin", args, env(), {}, input);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  void install_client() {
    admin({"register", build_dir()});
    admin({"create", "locked", "--password"}, std::string(kPassword) + "\n" + kPassword + "\n");
    admin({"create", "open"});
  }
  platform::ProcessResult host(const std::string& library, std::vector<std::string> args) {
    args.insert(args.begin(), library);
    return tavtest::run("dlm_host", args, env());
  }
};

// The result lines of a host run: "result=.. status=.. [pending=..]" per check.
std::vector<std::string> results(const std::string& out) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while ((pos = out.find("result=", pos)) != std::string::npos) {
    size_t end = out.find('\n', pos);
    lines.push_back(out.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(DlmShared, AnswersForEachKindOfSchema) {
  World w;
  w.install_client();
  std::string msgfile = platform::join_path(platform::join_path(build_dir(), "config"), "tavdpmsg.msg");
  auto r = w.host(library_path("dlmshared_inspect"),
                  {"--messages", msgfile, "--client", client_path(), "--then", "create table dlm_seen (n int)",
                   "nosuch", "locked", "locked.wrong-one", "nosuch." + std::string(kPassword), "@185", "open"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("messages=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("initialize=0\n"), std::string::npos) << r.out;
  const std::vector<std::string> expected = {
      "result=0 status=0x8c887fa pending=1",  // no such schema
      "result=1 status=0x8c88009 pending=1",  // password needed
      "result=1 status=0x8c88009 pending=1",  // wrong password: still asks for one
      "result=0 status=0x8c887fa pending=2",  // no such schema, with a password
      "result=0 status=0x8c887fa pending=3",  // too long: refused, not cut
      "result=0 status=0x8c88009 pending=3",  // opened: now the default schema
  };
  EXPECT_EQ(results(r.out), expected) << r.out << r.err;
  EXPECT_NE(r.out.find("top=Whether the schema needs a password could not be checked."), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("[ZDB Error]"), std::string::npos) << r.err;

  // The statement after the check ran in the checked schema.
  EXPECT_NE(r.out.find("then=0\n"), std::string::npos) << r.out;
  auto seen = tavtest::run("zdbadmin", {"sql", "open", "select count(*) from dlm_seen"}, w.env());
  EXPECT_EQ(seen.exit_code, 0) << seen.out << seen.err;

  // Every statement sent is traced, passwords masked; the refused one is not sent.
  std::string trace = tavtest::slurp(w.trace).value_or("");
  EXPECT_NE(trace.find("default schema nosuch;"), std::string::npos) << trace;
  EXPECT_NE(trace.find("default schema locked;"), std::string::npos) << trace;
  EXPECT_NE(trace.find("default schema locked.*********;"), std::string::npos) << trace;
  EXPECT_NE(trace.find("default schema open;"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(kPassword), std::string::npos) << trace;
  EXPECT_EQ(trace.find("wrong-one"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(std::string(185, 'x')), std::string::npos) << trace;
}

TEST(DlmShared, TheShippedLibraryAnswersTheSame) {
  World w;
  w.install_client();
  auto r = w.host(library_path("dlmshared"), {"nosuch", "locked", "@184", "@185", "open"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("initialize=0\n"), std::string::npos) << r.out;
  const std::vector<std::string> expected = {
      "result=0 status=0x8c887fa",
      "result=1 status=0x8c88009",
      "result=0 status=0x8c887fa",  // 184 characters are sent (no such schema)
      "result=0 status=0x8c887fa",
      "result=0 status=0x8c88009",
  };
  EXPECT_EQ(results(r.out), expected) << r.out << r.err;
  std::string trace = tavtest::slurp(w.trace).value_or("");
  EXPECT_NE(trace.find("default schema " + std::string(184, 'x') + ";"), std::string::npos);
  EXPECT_EQ(trace.find(std::string(185, 'x')), std::string::npos);
}

TEST(DlmShared, UnwritableTraceDoesNotStopTheCheck) {
  World w;
  w.install_client();
  std::vector<std::string> args = {library_path("dlmshared_inspect"), "locked", "open"};
  auto env = w.env();
  env.push_back({"TAVSQL", platform::join_path(platform::join_path(w.root.path, "missing-dir"), "t.sql")});
  auto r = tavtest::run("dlm_host", args, env);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> got = results(r.out);
  ASSERT_EQ(got.size(), 2u) << r.out;
  EXPECT_EQ(got[0].substr(0, 26), "result=1 status=0x8c88009 ");
  EXPECT_EQ(got[1].substr(0, 26), "result=0 status=0x8c88009 ");
}

TEST(DlmShared, NoInstalledClientShowsOneBoxThenFailsEveryCall) {
  World w;  // nothing registered
  auto r = w.host(library_path("dlmshared_inspect"), {"open", "locked", "open"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> expected = {
      "result=0 status=0x8c887fa pending=1",
      "result=0 status=0x8c887fa pending=2",
      "result=0 status=0x8c887fa pending=3",
  };
  EXPECT_EQ(results(r.out), expected) << r.out << r.err;
  EXPECT_EQ(count_of(r.err, "[ZDB Error]"), 1u) << r.err;
  EXPECT_NE(r.err.find("Registry Information for ZDB 05.01.02.24 is missing."), std::string::npos) << r.err;
}

// --- the library file itself ---

std::string read_file(const std::string& path) { return tavtest::slurp(path).value_or(""); }

uint32_t le32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint64_t le64(const std::string& b, size_t at) { return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32; }
std::string cstr(const std::string& b, size_t at) {
  if (at >= b.size()) return {};
  return std::string(b.c_str() + at);
}

// A section of a PE or ELF file: where its bytes lie in the file and, for
// PE, its virtual address.
struct Section {
  size_t offset = 0;
  size_t size = 0;
  uint32_t rva = 0;
};

std::map<std::string, Section> pe_sections(const std::string& b) {
  std::map<std::string, Section> out;
  size_t pe = le32(b, 0x3c);
  if (b.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return out;
  uint16_t count = le16(b, pe + 6);
  uint16_t opt_size = le16(b, pe + 20);
  size_t table = pe + 24 + opt_size;
  for (uint16_t i = 0; i < count; ++i) {
    size_t s = table + i * 40u;
    std::string name = b.substr(s, 8).c_str();
    out[name] = {le32(b, s + 20), le32(b, s + 16), le32(b, s + 12)};
  }
  return out;
}

// The names of a PE file's export table.
std::vector<std::string> pe_export_names(const std::string& b) {
  std::vector<std::string> names;
  size_t pe = le32(b, 0x3c);
  size_t opt = pe + 24;
  bool pe32plus = le16(b, opt) == 0x20b;
  uint32_t export_rva = le32(b, opt + (pe32plus ? 112 : 96));
  auto sections = pe_sections(b);
  auto to_offset = [&](uint32_t rva) -> size_t {
    for (auto& [name, s] : sections)
      if (rva >= s.rva && rva < s.rva + s.size) return s.offset + (rva - s.rva);
    return b.size();
  };
  size_t dir = to_offset(export_rva);
  uint32_t count = le32(b, dir + 24);
  size_t name_table = to_offset(le32(b, dir + 32));
  for (uint32_t i = 0; i < count && i < 1000; ++i) names.push_back(cstr(b, to_offset(le32(b, name_table + 4 * i))));
  return names;
}

std::map<std::string, Section> elf_sections(const std::string& b) {
  std::map<std::string, Section> out;
  if (b.compare(0, 4, "\x7f" "ELF") != 0 || b.size() < 64) return out;
  uint64_t shoff = le64(b, 0x28);
  uint16_t shentsize = le16(b, 0x3a), shnum = le16(b, 0x3c), shstrndx = le16(b, 0x3e);
  size_t strtab = le64(b, shoff + shstrndx * shentsize + 0x18);
  for (uint16_t i = 0; i < shnum; ++i) {
    size_t s = shoff + i * static_cast<size_t>(shentsize);
    out[cstr(b, strtab + le32(b, s))] = {static_cast<size_t>(le64(b, s + 0x18)), static_cast<size_t>(le64(b, s + 0x20)), 0};
  }
  return out;
}

TEST(DlmSharedFile, ReadOnlyDataBeginsWithTheBuiltinFunctionsText) {
  std::string b = read_file(library_path("dlmshared"));
  ASSERT_FALSE(b.empty());
  auto sections = platform::kIsWindows ? pe_sections(b) : elf_sections(b);
  const char* name = platform::kIsWindows ? ".rdata" : ".rodata";
  ASSERT_TRUE(sections.count(name)) << name;
  EXPECT_EQ(cstr(b, sections[name].offset), "MicroStation DLM Builtin Functions");
}

TEST(DlmSharedFile, ExportsExactlyTheTwoEntries) {
  std::string path = library_path("dlmshared");
  if (platform::kIsWindows) {
    EXPECT_EQ(pe_export_names(read_file(path)), (std::vector<std::string>{"COMMONispwd", "initialize"}));
  }
  // On every platform a host finds the two entries by name and none of the
  // library's private copies of the common library.
  platform::DynLib lib = platform::dynlib_open(path);
  ASSERT_NE(lib.handle, nullptr) << platform::dynlib_error_text();
  EXPECT_NE(platform::dynlib_symbol(lib, "initialize"), nullptr);
  EXPECT_NE(platform::dynlib_symbol(lib, "COMMONispwd"), nullptr);
  for (const char* hidden : {"TAVmsg_report", "TAVsql_trace", "ZDBdld_is_dload_done", "ZDBXint_execute_immediate",
                             "ZDBXget_sqlcode", "TAVmalloc", "DllMain"})
    EXPECT_EQ(platform::dynlib_symbol(lib, hidden), nullptr) << hidden;
}

}  // namespace
