#pragma once
// The printer on LPT1: printer BIOS status (INT 17h, 02h) and the characters DOS sends it.
// Without an attached file the printer reports out of paper.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace pc {

struct RgbImage;

class Printer {
 public:
  static constexpr uint8_t kPaperOut = 0x20;   // status bit 5
  static constexpr uint8_t kSelected = 0x10;   // status bit 4
  static constexpr uint8_t kNotBusy = 0x80;    // status bit 7

  Printer() = default;
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Attaches LPT1 to a host file (created or truncated). False if it cannot be opened.
  bool attach(const std::filesystem::path& file);
  // Attaches LPT1 to the host's own writer, which checks every character it is given.
  void attach(std::function<void(uint8_t)> output);
  bool attached() const { return file_ != nullptr || output_ != nullptr; }
  uint8_t status() const;
  void output(uint8_t character);
  void flush();
  // Graphics print-screen: the page goes to the host (a PNG beside the printer file).
  void set_page_sink(std::function<void(const RgbImage&)> sink) { page_sink_ = std::move(sink); }
  void print_page(const RgbImage& page);

 private:
  std::FILE* file_ = nullptr;
  std::function<void(uint8_t)> output_;
  std::function<void(const RgbImage&)> page_sink_;
};

}  // namespace pc
