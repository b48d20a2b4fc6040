// The one output writer: a file appears whole under its name or not at all, and a stream grows
// by whole lines that a watching program can read at once.
#include "host/output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/station_fixture.h"

namespace host {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

size_t entries(const fs::path& directory) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(target()) << "old"; }
  void TearDown() override { limit_output_space_for_testing(std::nullopt); }
  fs::path target() const { return directory_.path() / "out.bin"; }

  test_support::TemporaryDirectory directory_;
};

TEST_F(OutputFileTest, TheFileTakesItsNameOnlyWhenCommitted) {
  const std::string contents(200000, 'n');  // past the writer's buffer
  {
    auto file = OutputFile::create(target(), "-o", nullptr);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(contents));
    EXPECT_EQ(file_text(target()), "old");
    EXPECT_EQ(entries(directory_.path()), 2u);  // the old file and the temporary one beside it
    std::string error;
    ASSERT_TRUE(file->commit(&error)) << error;
  }
  EXPECT_EQ(file_text(target()), contents);
  EXPECT_EQ(entries(directory_.path()), 1u);
  {
    auto abandoned = OutputFile::create(target(), "-o", nullptr);
    ASSERT_TRUE(abandoned);
    abandoned->write(std::string_view("never"));
  }
  EXPECT_EQ(file_text(target()), contents);
  EXPECT_EQ(entries(directory_.path()), 1u);
}

// Whatever stands under the name when the file is committed: a file is replaced, a symbolic link
// is replaced by the file (what it points at stays), a directory made meanwhile stays and the
// commit fails; the temporary file never stays behind.
// The temporary name is no one's to foretell: names planted in a shared directory for the next
// process numbers and counts take nothing from the file, and a name as long as a name may be is
// written too.
TEST_F(OutputFileTest, TemporaryNamesCannotBeForetoldAndFitBesideAnyName) {
  for (int pid = ::getpid(); pid < ::getpid() + 300; ++pid) {
    for (int count = 1; count <= 3; ++count)
      std::ofstream(directory_.path() /
                    (".out.bin.tmp-" + std::to_string(pid) + "-" + std::to_string(count)));
  }
  const fs::path longest = directory_.path() / (std::string(251, 'L') + ".wav");  // 255 bytes
  for (const fs::path& name : {target(), longest}) {
    std::string error;
    auto file = OutputFile::create(name, "-o", &error);
    ASSERT_TRUE(file) << error;
    file->write(std::string_view("new"));
    ASSERT_TRUE(file->commit(&error)) << error;
    EXPECT_EQ(file_text(name), "new");
  }
  EXPECT_EQ(entries(directory_.path()), 300u * 3 + 2);
}

// Two files claim names of one pattern at once: each takes the first name that nothing stands
// under, and never one that another has taken.
TEST_F(OutputFileTest, ACommitAsNewTakesOnlyAFreeName) {
  const auto numbered = [&](int n) { return directory_.path() / ("pic-" + std::to_string(n) + ".png"); };
  std::ofstream(numbered(0)) << "kept";
  std::vector<std::unique_ptr<OutputFile>> files;
  for (const char* contents : {"first", "second"}) {
    files.push_back(OutputFile::create(numbered(0), "--autosave", nullptr));
    files.back()->write(std::string_view(contents));
  }
  std::string error;
  EXPECT_EQ(files[1]->commit_as_new(numbered, 3, &error), numbered(1)) << error;
  EXPECT_EQ(files[0]->commit_as_new(numbered, 3, &error), numbered(2)) << error;
  EXPECT_EQ(file_text(numbered(0)), "kept");
  EXPECT_EQ(file_text(numbered(1)), "second");
  EXPECT_EQ(file_text(numbered(2)), "first");
  auto last = OutputFile::create(numbered(0), "--autosave", nullptr);
  EXPECT_FALSE(last->commit_as_new(numbered, 3, &error));
  EXPECT_EQ(error, "--autosave " + numbered(0).string() + ": no free name left");
  EXPECT_EQ(entries(directory_.path()), 4u);  // out.bin and the three pictures; no temporary file
}

TEST_F(OutputFileTest, TheCommitReplacesWhatStandsUnderTheNameAsARenameDoes) {
  enum class Standing { kNothing, kFile, kLink, kDirectory };
  const struct {
    Standing standing;
    bool committed;
    size_t entries;  // in the directory afterwards
  } cases[] = {
      {Standing::kNothing, true, 1},
      {Standing::kFile, true, 1},
      {Standing::kLink, true, 2},  // the file and what the link pointed at
      {Standing::kDirectory, false, 1},
  };
  for (const auto& c : cases) {
    test_support::TemporaryDirectory directory;
    const fs::path name = directory.path() / "out.wav";
    const fs::path pointed_at = directory.path() / "elsewhere.wav";
    auto file = OutputFile::create(name, "-o", nullptr);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(std::string_view("new")));
    if (c.standing == Standing::kFile) std::ofstream(name) << "old";
    if (c.standing == Standing::kLink) {
      std::ofstream(pointed_at) << "old";
      fs::create_symlink(pointed_at, name);
    }
    if (c.standing == Standing::kDirectory) fs::create_directory(name);
    std::string error;
    EXPECT_EQ(file->commit(&error), c.committed) << static_cast<int>(c.standing);
    EXPECT_EQ(entries(directory.path()), c.entries) << static_cast<int>(c.standing);
    if (c.committed) {
      EXPECT_FALSE(fs::is_symlink(name));
      EXPECT_EQ(file_text(name), "new");
    } else {
      EXPECT_TRUE(fs::is_directory(name));
      EXPECT_EQ(error, "-o " + name.string() + ": Is a directory");
    }
    if (c.standing == Standing::kLink) {
      EXPECT_EQ(file_text(pointed_at), "old");
    }
  }
}

TEST_F(OutputFileTest, GoingBackToAHeaderRewritesItInPlace) {
  auto file = OutputFile::create(target(), {}, nullptr);
  ASSERT_TRUE(file);
  file->write(std::string_view("HEADbody"));
  EXPECT_EQ(file->seek(0, SEEK_SET), 0);
  file->write(std::string_view("head"));
  EXPECT_EQ(file->seek(0, SEEK_END), 8);
  EXPECT_EQ(file->size(), 8);
  ASSERT_TRUE(file->commit(nullptr));
  EXPECT_EQ(file_text(target()), "headbody");
}

// A large file replacing another goes to the disk as it grows, on a thread of the file's own,
// while it is written, rewritten at its start and finally renamed into place or abandoned.
TEST_F(OutputFileTest, ALargeReplacementComesOutWholeWhileItGoesToTheDiskAsItGrows) {
  struct Case {
    size_t bytes;
    size_t piece;  // written in pieces of this size: through the buffer, or past it at once
    bool commit;
  };
  for (const Case& c : {Case{256 * 1024 - 1, 1000, true}, Case{3 * 1024 * 1024 + 7, 1000, true},
                        Case{3 * 1024 * 1024 + 7, 300000, true}, Case{2 * 1024 * 1024, 4096, false}}) {
    SCOPED_TRACE(c.bytes);
    std::ofstream(target(), std::ios::trunc) << "old";
    std::string contents(c.bytes, '\0');
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + (i * 7919) % 26);
    {
      auto file = OutputFile::create(target(), "-o", nullptr);
      ASSERT_TRUE(file);
      for (size_t at = 0; at < contents.size(); at += c.piece)
        ASSERT_TRUE(file->write(std::string_view(contents).substr(at, c.piece)));
      contents.replace(0, 6, "HEADER");  // as a WAV's header is finished at the end
      ASSERT_EQ(file->seek(0, SEEK_SET), 0);
      ASSERT_TRUE(file->write(std::string_view("HEADER")));
      if (c.commit) {
        std::string error;
        ASSERT_TRUE(file->commit(&error)) << error;
      }
    }
    EXPECT_EQ(file_text(target()), c.commit ? contents : "old");
    EXPECT_EQ(entries(directory_.path()), 1u);
  }
}

TEST_F(OutputFileTest, AFullDiskFailsTheCommitNamingTheOptionAndKeepsTheOldFile) {
  limit_output_space_for_testing(1000);
  auto file = OutputFile::create(target(), "--screenshot", nullptr);
  ASSERT_TRUE(file);
  file->write(std::string(100000, 'x'));  // fails when the buffer goes out, or at the commit
  std::string error;
  EXPECT_FALSE(file->commit(&error));
  EXPECT_EQ(error, "--screenshot " + target().string() + ": No space left on device");
  EXPECT_EQ(file_text(target()), "old");
  EXPECT_EQ(entries(directory_.path()), 1u);
}

TEST_F(OutputFileTest, AStreamShowsEachLineAtOnceAndEndsOnAWholeLine) {
  const fs::path log = directory_.path() / "e.jsonl";
  auto stream = OutputStream::create(log, "--events", nullptr);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->write_line("first\n"));
  EXPECT_EQ(file_text(log), "first\n");
  limit_output_space_for_testing(10);
  ASSERT_TRUE(stream->write_line("second\n"));
  EXPECT_FALSE(stream->write_line("third line\n"));  // 3 bytes of it would fit
  EXPECT_FALSE(stream->write_line("4\n"));           // dropped after the failure
  EXPECT_EQ(stream->failure(), "--events " + log.string() + ": No space left on device");
  EXPECT_FALSE(stream->close(nullptr));
  EXPECT_EQ(file_text(log), "first\nsecond\n");
}

TEST_F(OutputFileTest, WhatCannotBeAFileIsRefusedByName) {
  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {directory_.path(), "is a directory, not a file"},
      {directory_.path() / "missing" / "x.png", "no such directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(OutputFile::create(c.path, "-o", &error));
    EXPECT_EQ(error, "-o " + c.path.string() + ": " + c.reason);
    EXPECT_FALSE(OutputStream::create(c.path, "--events", &error));
    EXPECT_EQ(error, "--events " + c.path.string() + ": " + c.reason);
  }
}

}  // namespace
}  // namespace host
