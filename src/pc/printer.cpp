#include "pc/printer.h"

namespace pc {

namespace {
constexpr uint8_t kIoError = 0x08;  // status bit 3
}  // namespace

Printer::~Printer() {
  if (file_ != nullptr) std::fclose(file_);
}

bool Printer::attach(const std::filesystem::path& file) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  output_ = nullptr;
  file_ = std::fopen(file.c_str(), "wb");
  return file_ != nullptr;
}

void Printer::attach(std::function<void(uint8_t)> output) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  output_ = std::move(output);
}

// No file behind LPT1 is a printer out of paper, off line: nothing is selected.
uint8_t Printer::status() const { return attached() ? kNotBusy | kSelected : kPaperOut | kIoError; }

void Printer::output(uint8_t character) {
  if (output_) {
    output_(character);
  } else if (file_ != nullptr) {
    std::fputc(character, file_);
  }
}

void Printer::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

void Printer::print_page(const RgbImage& page) {
  if (page_sink_) page_sink_(page);
}

}  // namespace pc
