// A library loaded on first use: its functions bound by name, once, from any thread; and one
// line saying which library, what for and why when it or one of its functions cannot be had.
#include "host/loaded_library.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace host {
namespace {

struct Cosine {
  double (*cos)(double) = nullptr;
};

const char* g_symbol = "cos";  // what the next load binds

void bind_cosine(LibrarySymbols& library, Cosine& functions) { library.bind(functions.cos, g_symbol); }

TEST(LoadedLibrary, BindsItsFunctionsOrSaysInOneLineWhyNot) {
  struct Case {
    const char* soname;
    const char* symbol;
    std::string missing;  // empty: loaded
  };
  const Case cases[] = {
      {"libm.so.6", "cos", ""},
      {"libm.so.6", "no_such_function",
       "libm.so.6, which measures angles, could not be loaded (libm.so.6 lacks no_such_function)"},
      {"libno-such-library.so.7", "cos",
       "libno-such-library.so.7, which measures angles, could not be loaded (libno-such-library.so.7: "
       "cannot open shared object file"},
  };
  for (const Case& c : cases) {
    g_symbol = c.symbol;
    LoadedLibrary<Cosine> library(c.soname, "measures angles", bind_cosine);
    const std::string missing = library.missing();
    if (c.missing.empty()) {
      EXPECT_EQ(missing, "") << c.soname;
      ASSERT_NE(library.functions(), nullptr) << c.soname;
      EXPECT_EQ(library.functions()->cos(0.0), 1.0);
    } else {
      EXPECT_EQ(missing.rfind(c.missing, 0), 0u) << missing;
      EXPECT_EQ(missing.find('\n'), std::string::npos) << missing;
      EXPECT_EQ(library.functions(), nullptr) << c.soname;
    }
  }
}

// Loaded once: a load ahead and the threads that use it at the same time all see the one set of
// functions.
TEST(LoadedLibrary, LoadsOnceForEveryThread) {
  g_symbol = "cos";
  LoadedLibrary<Cosine> library("libm.so.6", "measures angles", bind_cosine);
  library.load_ahead();
  std::vector<const Cosine*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = library.functions(); });
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (const Cosine* functions : seen) EXPECT_EQ(functions, seen[0]);
  library.load_ahead();  // a second start changes nothing
  EXPECT_EQ(library.functions(), seen[0]);
}

}  // namespace
}  // namespace host
