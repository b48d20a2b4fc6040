#pragma once
// --printer FILE: what the station prints on LPT1 as text, and each graphics print-screen as a
// page beside it (p.txt -> p-page1.png, p-page2.png ...). The printout is one output: all of it
// is put in place at the end of the run, or none of it, so that a failure leaves an older
// printout of the same names as it was.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/video/renderer.h"

namespace host {

class OutputFile;

class Printout {
 public:
  // Null with one line in `error` when the file cannot be made.
  static std::unique_ptr<Printout> create(const std::filesystem::path& path, std::string* error);
  ~Printout();
  Printout(const Printout&) = delete;
  Printout& operator=(const Printout&) = delete;

  // False, with the line in failure(), once anything failed.
  bool print(uint8_t character);
  bool add_page(const pc::RgbImage& page);
  const std::string& failure() const { return failure_; }
  // The text and the pages into place, or, when anything failed, none of them.
  bool commit(std::string* error);

 private:
  Printout(std::filesystem::path path, std::unique_ptr<OutputFile> text);

  std::filesystem::path path_;
  std::unique_ptr<OutputFile> text_;
  std::vector<std::unique_ptr<OutputFile>> pages_;
  std::string failure_;
};

}  // namespace host
