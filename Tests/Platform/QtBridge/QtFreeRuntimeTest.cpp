// The run-time libraries never depend on Qt: only the bridge (and the controls) link it. Reads the
// DT_NEEDED entries of each library file as built.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED names of a 64-bit ELF shared object; a malformed file fails the test.
std::vector<std::string> NeededLibraries(const char* path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::string image(static_cast<std::size_t>(std::max<std::streamoff>(f.tellg(), 0)), '\0');
  f.seekg(0);
  f.read(image.data(), static_cast<std::streamsize>(image.size()));
  std::vector<std::string> needed;
  auto inside = [&](std::uint64_t off, std::uint64_t size) { return off <= image.size() && size <= image.size() - off; };
  Elf64_Ehdr eh;
  if (!inside(0, sizeof eh)) {
    ADD_FAILURE() << path << " is no ELF file";
    return needed;
  }
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      !inside(eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr))) {
    ADD_FAILURE() << path << " is no 64-bit ELF file";
    return needed;
  }
  auto section = [&](unsigned i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr dyn = section(i);
    if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_link >= eh.e_shnum || !inside(dyn.sh_offset, dyn.sh_size)) continue;
    const Elf64_Shdr str = section(dyn.sh_link);
    if (!inside(str.sh_offset, str.sh_size)) continue;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dyn.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, image.data() + dyn.sh_offset + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < str.sh_size)
        needed.emplace_back(image.c_str() + str.sh_offset + d.d_un.d_val);
    }
  }
  return needed;
}

TEST(QtFreeRuntime, TheRuntimeLibrariesNeedNoQtLibrary) {
  for (const char* lib : {QX_PLATFORM_LIB, QX_UTILS_LIB, QX_THREADS_LIB}) {
    SCOPED_TRACE(lib);
    const std::vector<std::string> needed = NeededLibraries(lib);
    EXPECT_FALSE(needed.empty()) << "every library needs at least the C library";
    for (const std::string& n : needed) EXPECT_EQ(n.find("Qt"), std::string::npos) << n;
  }
}

// The check itself sees Qt where it is.
TEST(QtFreeRuntime, TheBridgeNeedsQtCore) {
  bool core = false;
  for (const std::string& n : NeededLibraries(QX_BRIDGE_LIB)) core |= n.rfind("libQt6Core", 0) == 0;
  EXPECT_TRUE(core);
}

}  // namespace
