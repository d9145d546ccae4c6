// The command-line program's files: what it writes reads back exactly, and
// files it cannot read are named in the error.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pipeline/ImageFiles.hpp"

namespace {

// Creates the directory on demand, which does no harm when it already exists. Files stay there
// after a run, so a later run writes over the same names.
std::string scratch(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "seg_image_files_test";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

TEST(ImageFiles, LabelPngHoldsEveryLabelExactly) {
  // 3 x 4 (non-square, so a row/column swap shows), labels up to 65535.
  const int H = 3, W = 4;
  // Stored column-major. 1 and 256 are each other's byte swap, so a wrong byte order in the 16-bit
  // samples would show.
  const std::vector<std::int32_t> labels = {1, 2, 3, 256, 257, 1000, 4095, 4096, 65534, 65535, 7, 8};
  const std::string path = scratch("labels.png");
  segpipeline::writeLabelPng(path, labels.data(), H, W);
  const segpipeline::DecodedImage back = segpipeline::readImage(path);
  ASSERT_EQ(back.rows, H);
  ASSERT_EQ(back.cols, W);
  // The one label plane comes back as three planes of H * W words. The size must hold before the
  // loop below indexes up to 3 * H * W - 1.
  ASSERT_EQ(back.words.size(), 3u * H * W);
  for (int c = 0; c < 3; ++c) {
    for (int p = 0; p < H * W; ++p) {
      EXPECT_EQ(back.words[static_cast<std::size_t>(c * H * W + p)], labels[static_cast<std::size_t>(p)]) << p;
    }
  }
  // One past the largest 16-bit sample; cut to 16 bits it would become 0.
  const std::vector<std::int32_t> tooLarge = {65536};
  EXPECT_THROW(segpipeline::writeLabelPng(scratch("big.png"), tooLarge.data(), 1, 1), segpipeline::ImageFileError);
}

TEST(ImageFiles, RgbPngRoundTripsEightBitValues) {
  const int H = 2, W = 3;
  std::vector<std::uint8_t> rgb(3 * H * W);
  // 37 is odd, so the 18 values are all different and any misplaced sample shows.
  for (std::size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<std::uint8_t>((k * 37) % 256);
  const std::string path = scratch("rgb.png");
  segpipeline::writeRgbPng(path, rgb.data(), H, W);
  const segpipeline::DecodedImage back = segpipeline::readImage(path);
  EXPECT_EQ(back.bytes, rgb);
  EXPECT_TRUE(back.words.empty());
}

TEST(ImageFiles, RawLabelsAreLittleEndianRowsOuter) {
  const std::vector<std::int32_t> labels = {1, 2, 3, 0x01020304};  // 2 x 2 column-major: rows (1 3) and (2 x)
  const std::string path = scratch("labels.int32");
  segpipeline::writeLabelRaw(path, labels.data(), 2, 2);
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Row one takes elements 0 and 2, row two elements 1 and 3; 0x01020304 comes out as 4, 3, 2, 1.
  EXPECT_EQ(bytes, (std::vector<unsigned char>{1, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 4, 3, 2, 1}));
}

TEST(ImageFiles, UnreadableFilesAreNamed) {
  const std::string text = scratch("not_an_image.png");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read.
  std::ofstream(text) << "plain text";
  const std::string truncated = scratch("truncated.png");
  {
    segpipeline::writeLabelPng(truncated, std::vector<std::int32_t>(64 * 64, 5).data(), 64, 64);
    // A PNG's signature and header chunk fill the first 33 bytes, so the header survives and the
    // failure comes later.
    std::filesystem::resize_file(truncated, 60);
  }
  const std::string jpeg = scratch("broken.jpg");
  std::ofstream(jpeg, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0 not really", 15);
  for (const std::string& path : {text, truncated, jpeg, scratch("missing.png")}) {
    try {
      segpipeline::readImage(path);
      ADD_FAILURE() << path << " was read";
    } catch (const segpipeline::ImageFileError& e) {
      // rfind from position 0 can match only there, so the message must begin with the path.
      EXPECT_EQ(std::string(e.what()).rfind(path, 0), 0u) << e.what();
    }
  }
}

}  // namespace
