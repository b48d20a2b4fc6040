#include "host/run/printout.h"

#include "host/output_file.h"
#include "host/picture/png_image.h"

namespace host {

namespace {
constexpr const char* kOption = "--printer";
constexpr const char* kPageOption = "--printer page";
}  // namespace

std::unique_ptr<Printout> Printout::create(const std::filesystem::path& path, std::string* error) {
  auto text = OutputFile::create(path, kOption, error);
  if (!text) return nullptr;
  return std::unique_ptr<Printout>(new Printout(path, std::move(text)));
}

Printout::Printout(std::filesystem::path path, std::unique_ptr<OutputFile> text)
    : path_(std::move(path)), text_(std::move(text)) {}

Printout::~Printout() = default;

bool Printout::print(uint8_t character) {
  if (!failure_.empty()) return false;
  const uint8_t bytes[] = {character};
  if (!text_->write(bytes)) failure_ = text_->failure();
  return failure_.empty();
}

bool Printout::add_page(const pc::RgbImage& page) {
  if (!failure_.empty()) return false;
  const auto name =
      path_.parent_path() / (path_.stem().string() + "-page" + std::to_string(pages_.size() + 1) + ".png");
  // Each page waits, whole, under its temporary name until the printout is put in place.
  auto file = OutputFile::create(name, kPageOption, &failure_);
  if (!file) return false;
  if (!encode_png(*file, page, &failure_)) return false;
  pages_.push_back(std::move(file));
  return true;
}

bool Printout::commit(std::string* error) {
  // Every part whole before any is put in place.
  if (failure_.empty()) text_->complete(&failure_);
  for (auto& page : pages_) {
    if (failure_.empty()) page->complete(&failure_);
  }
  if (failure_.empty()) text_->commit(&failure_);
  for (auto& page : pages_) {
    if (failure_.empty()) page->commit(&failure_);
  }
  // What was not committed is removed with its file.
  pages_.clear();
  text_.reset();
  if (!failure_.empty() && error) *error = failure_;
  return failure_.empty();
}

}  // namespace host
