// The design-dialogs example against the test server: with --screenshot it
// shows each dialog without blocking and saves a PNG of the window's size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/ServerEnv.h"

namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which the caller's size check catches.
std::string ReadAll(const std::filesystem::path& P) {
  std::ifstream in(P, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Needs four bytes from At on. The cast keeps bytes of 0x80 and above from being sign-extended; 00
// 00 01 60 gives 352.
uint32_t BigEndian32(const std::string& S, size_t At) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(S[At + i]);
  return v;
}

class ExampleScreenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    Dir = std::filesystem::temp_directory_path() / ("tarn_design_shots_" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  tarn_test::ProcessResult Run(std::vector<std::string> Args) {
    Args.insert(Args.begin(), TARN_DESIGN_DIALOGS_PROGRAM);
    // The offscreen platform lets the program draw its windows without a display.
    return tarn_test::RunProcess(Args, {{"QT_QPA_PLATFORM", "offscreen"}});
  }
  std::filesystem::path Dir;
};

TEST_F(ExampleScreenshots, EachDialogIsSavedAsAPngOfItsWindowSize) {
  TARN_REQUIRE_SERVER();
  struct Case {
    const char* Dialog;
    uint32_t Width, Height;  // the dialogs' own client sizes
  };
  const Case cases[] = {{"fieldlinks", 352, 265}, {"sqledit", 750, 447}, {"updatesql", 473, 298}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dialog);
    const auto file = Dir / (std::string(c.Dialog) + ".png");
    auto r = Run({"--dialog", c.Dialog, "--screenshot", file.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string png = ReadAll(file);
    // A PNG starts with 8 signature bytes and a 25-byte IHDR chunk, 33 in all, so the reads below
    // stay in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // In IHDR the width follows the chunk's length and type at byte 16, and the height comes at
    // 20.
    EXPECT_EQ(BigEndian32(png, 16), c.Width);
    EXPECT_EQ(BigEndian32(png, 20), c.Height);
  }
}

TEST_F(ExampleScreenshots, AnUnknownDialogIsAUsageErrorAndSavesNothing) {
  const auto file = Dir / "none.png";
  // An unknown dialog name, no dialog at all, and an option without its value must end the same
  // way.
  for (std::vector<std::string> args : {std::vector<std::string>{"--dialog", "fields", "--screenshot", file.string()},
                                        std::vector<std::string>{"--screenshot", file.string()},
                                        std::vector<std::string>{"--dialog"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("usage: tarn_design_dialogs --dialog fieldlinks|sqledit|updatesql"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

}  // namespace
