// Image files for the command-line program: PNG and JPEG decoding (libpng,
// libjpeg), PNG writing, and the raw label file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace segpipeline {

// An H x W x 3 image, column-major, channel c at c*H*W: the file's 8-bit
// samples (bytes) or 16-bit samples (words); the other vector is empty.
struct DecodedImage {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> words;
};

class ImageFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a PNG or a JPEG file, told apart by their first bytes. Grey images
// become three equal channels, palettes are expanded, the alpha channel is
// ignored; 16-bit PNG files keep their 16-bit samples. Throws
// ImageFileError naming the file.
DecodedImage readImage(const std::string& path);

// A 16-bit grey PNG holding each pixel's label (labels 1..65535).
void writeLabelPng(const std::string& path, const std::int32_t* labels, std::int32_t rows, std::int32_t cols);

// The labels as little-endian int32, rows outer and columns inner (the
// order of an image file), with no header.
void writeLabelRaw(const std::string& path, const std::int32_t* labels, std::int32_t rows, std::int32_t cols);

// An 8-bit RGB PNG of an H x W x 3 image of 8-bit samples (column-major
// planes).
void writeRgbPng(const std::string& path, const std::uint8_t* rgb, std::int32_t rows, std::int32_t cols);

}  // namespace segpipeline
