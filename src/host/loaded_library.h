#pragma once
// A C library that the program loads on its first use instead of at every start (dlopen of its
// versioned name, lazily bound, once per run, from any thread): the recordings' reader, the
// picture writer, the spectrum's transform. Each user lists the functions it calls in a plain
// struct and binds them by name; a run that never needs the library never loads it, and one that
// cannot load it says which library, what it is for and why, in one line.
#include <future>
#include <mutex>
#include <string>
#include <type_traits>

namespace host {

// The loaded library's functions are looked up through this, once, right after it is loaded.
class LibrarySymbols {
 public:
  explicit LibrarySymbols(const char* soname);
  LibrarySymbols(const LibrarySymbols&) = delete;
  LibrarySymbols& operator=(const LibrarySymbols&) = delete;

  // Sets `function` to the library's function `name`; a missing one makes the load a failure.
  template <class Function>
  void bind(Function& function, const char* name) {
    static_assert(std::is_pointer_v<Function>);
    function = reinterpret_cast<Function>(address_of(name));
  }
  // Why the library or one of its functions could not be had; empty when all are bound.
  const std::string& failure() const { return failure_; }

 private:
  void* address_of(const char* name);

  const char* soname_;
  void* handle_ = nullptr;  // kept loaded to the end of the run
  std::string failure_;
};

template <class Functions>
class LoadedLibrary {
 public:
  // `purpose` completes "SONAME, which ...": what the program needs the library for.
  LoadedLibrary(const char* soname, const char* purpose, void (*bind)(LibrarySymbols&, Functions&))
      : soname_(soname), purpose_(purpose), bind_(bind) {}

  // Starts loading it on a thread of its own, for a run that knows it will need it soon.
  void load_ahead() {
    try {
      start(std::launch::async);
    } catch (const std::system_error&) {
      // No thread to spare: the first use loads it.
    }
  }
  // Its functions, all bound, or nullptr when it could not be loaded. Loads it on the first
  // call, or waits for a load ahead still running.
  const Functions* functions() {
    const Loaded& loaded = this->loaded();
    return loaded.failure.empty() ? &loaded.functions : nullptr;
  }
  // The one line when it cannot be loaded, or empty.
  std::string missing() {
    const Loaded& loaded = this->loaded();
    if (loaded.failure.empty()) return {};
    return std::string(soname_) + ", which " + purpose_ + ", could not be loaded (" + loaded.failure + ")";
  }

 private:
  struct Loaded {
    Functions functions{};
    std::string failure;
  };

  void start(std::launch how) {
    std::call_once(started_, [this, how] {
      loaded_ = std::async(how, [this] {
                  LibrarySymbols symbols(soname_);
                  Loaded loaded;
                  if (symbols.failure().empty()) bind_(symbols, loaded.functions);
                  loaded.failure = symbols.failure();
                  return loaded;
                }).share();
    });
  }
  const Loaded& loaded() {
    start(std::launch::deferred);
    return loaded_.get();
  }

  const char* soname_;
  const char* purpose_;
  void (*bind_)(LibrarySymbols&, Functions&);
  std::once_flag started_;
  std::shared_future<Loaded> loaded_;  // a load still running at the end of the run is waited for
};

}  // namespace host
