/*
 * Decodes PNG and JPEG files into column-major planes, and writes labels and colour images back
 * out in row order. readImage picks the decoder from the file's first bytes; both decoders fill a
 * temporary interleaved buffer and then transpose it. The PNG writers do the reverse and hand
 * their rows to writePng. libpng and libjpeg report faults here by long jump, so decoding and
 * encoding run in small functions that call setjmp and return false, which their callers turn into
 * an ImageFileError. Both decoders check the header's dimensions before reserving the pixel
 * buffer.
 */
#include "pipeline/ImageFiles.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace segpipeline {

namespace {

// unique_ptr skips its deleter for a null pointer, so fclose is not reached when fopen fails in
// openFile.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& path, const char* mode) {
  File f(std::fopen(path.c_str(), mode));
  if (!f) throw ImageFileError(path + ": cannot open: " + std::strerror(errno));
  return f;
}

void checkSize(const std::string& path, std::uint64_t width, std::uint64_t height) {
  // The side limits come first, so the product stays far inside 64 bits. The last test keeps the
  // sample count within int32: 26754 x 26754 gives 2147329548 samples and passes, 26755 x 26755
  // gives 2147490075 and is refused.
  if (width == 0 || height == 0 || width > 1u << 20 || height > 1u << 20 || width * height * 3 > (1u << 31) - 1) {
    throw ImageFileError(path + ": an image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels is not supported");
  }
}

// Owns both libpng structures, so a throw in readPng releases them. Either may still be null, when
// creation stopped halfway.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The header and the transformations; false on a fault. Nothing with a
// destructor lives in the frames a long jump may skip, and nothing set
// before setjmp changes after it.
bool readPngHeader(png_structp png, png_infop info, std::FILE* file, png_uint_32& width, png_uint_32& height,
                   bool& sixteen, std::size_t& rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // Palettes and low bit depths expand to 8 bits, grey to three channels,
  // alpha is dropped; 16-bit samples stay 16-bit, most significant byte first.
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // A tRNS chunk makes the expansion above produce an alpha channel even where the colour type has
  // none, so it has to be stripped as well.
  if ((colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS)) png_set_strip_alpha(png);
  // Must follow the transformation requests: from here on the info structure describes the
  // converted rows, which is what the depth and row size read next have to reflect.
  png_read_update_info(png, info);
  sixteen = png_get_bit_depth(png, info) == 16;
  rowBytes = png_get_rowbytes(png, info);
  return true;
}

// Needs its own setjmp, because the jump target set in readPngHeader died when that function
// returned.
bool readPngRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // Reads on to the end of the file's chunks, so damage after the pixel data is reported too.
  png_read_end(png, nullptr);
  return true;
}

DecodedImage readPng(const std::string& path, std::FILE* file) {
  PngReader r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!r.png) throw ImageFileError(path + ": out of memory");
  r.info = png_create_info_struct(r.png);
  if (!r.info) throw ImageFileError(path + ": out of memory");
  png_uint_32 width = 0, height = 0;
  bool sixteen = false;
  std::size_t rowBytes = 0;
  if (!readPngHeader(r.png, r.info, file, width, height, sixteen, rowBytes)) {
    throw ImageFileError(path + ": not a readable PNG file");
  }
  checkSize(path, width, height);
  // The transposing loop below assumes three tightly packed samples per pixel. A 16-bit image 100
  // pixels wide must have rows of 600 bytes, an 8-bit one 300.
  if (rowBytes != std::size_t{width} * 3 * (sixteen ? 2 : 1)) throw ImageFileError(path + ": unexpected PNG layout");
  std::vector<png_byte> buffer(rowBytes * height);
  std::vector<png_bytep> rowPointers(height);
  for (png_uint_32 i = 0; i < height; ++i) rowPointers[i] = buffer.data() + i * rowBytes;
  if (!readPngRows(r.png, rowPointers.data())) throw ImageFileError(path + ": not a readable PNG file");

  DecodedImage image;
  image.rows = static_cast<std::int32_t>(height);
  image.cols = static_cast<std::int32_t>(width);
  const std::size_t plane = std::size_t{width} * height;
  if (sixteen) {
    image.words.resize(3 * plane);
  } else {
    image.bytes.resize(3 * plane);
  }
  for (std::size_t i = 0; i < height; ++i) {
    for (std::size_t j = 0; j < width; ++j) {
      for (std::size_t c = 0; c < 3; ++c) {
        const png_byte* s = buffer.data() + i * rowBytes + (3 * j + c) * (sixteen ? 2 : 1);
        // For a 4 x 5 image (plane 20), row 2, column 3, channel 1 lands at 20 + 2 + 4 * 3 = 34.
        const std::size_t at = c * plane + i + height * j;
        if (sixteen) {
          // Joining the bytes by shifts gives the same value on any host byte order: 0x12, 0x34
          // becomes 0x1234.
          image.words[at] = static_cast<std::uint16_t>((s[0] << 8) | s[1]);
        } else {
          image.bytes[at] = s[0];
        }
      }
    }
  }
  return image;
}

struct JpegErrors {
  // Must stay the first member: onJpegError gets a pointer to this manager and casts it back to
  // the whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while the decoder's error state is intact, and readJpeg appends it to its exception.
void onJpegError(j_common_ptr info) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// The header, decoded to RGB; false with the decoder's message on a fault.
// Nothing with a destructor lives in the frames a long jump may skip.
bool decodeJpeg(std::FILE* file, jpeg_decompress_struct& info, JpegErrors& errors, std::uint32_t& width,
                std::uint32_t& height) {
  if (setjmp(errors.jump)) return false;
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // The output dimensions are set by jpeg_start_decompress, so they are read after it.
  width = info.output_width;
  height = info.output_height;
  return true;
}

// The rows into `pixels` (H x W x 3 bytes, rows outer).
bool finishJpeg(jpeg_decompress_struct& info, JpegErrors& errors, unsigned char* pixels) {
  // Replaces the jump target left by decodeJpeg, whose frame is gone by now.
  if (setjmp(errors.jump)) return false;
  // jpeg_read_scanlines advances output_scanline itself, which both moves the row pointer and ends
  // the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + std::size_t{info.output_scanline} * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

DecodedImage readJpeg(const std::string& path, std::FILE* file) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = onJpegError;
  jpeg_create_decompress(&info);
  std::vector<unsigned char> pixels;
  std::uint32_t width = 0, height = 0;
  if (!decodeJpeg(file, info, errors, width, height)) {
    jpeg_destroy_decompress(&info);
    throw ImageFileError(path + ": not a readable JPEG file: " + errors.message);
  }
  if (info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    throw ImageFileError(path + ": unexpected JPEG layout");
  }
  // The decompressor is a plain C structure with no destructor, so a refused size or a failed
  // allocation has to destroy it by hand before the exception leaves.
  try {
    checkSize(path, width, height);
    pixels.resize(std::size_t{width} * height * 3);
  } catch (...) {
    jpeg_destroy_decompress(&info);
    throw;
  }
  const bool ok = finishJpeg(info, errors, pixels.data());
  // Destroyed before the result is tested and the image allocated, so nothing that throws from
  // here on can leak it.
  jpeg_destroy_decompress(&info);
  if (!ok) throw ImageFileError(path + ": not a readable JPEG file: " + errors.message);

  DecodedImage image;
  image.rows = static_cast<std::int32_t>(height);
  image.cols = static_cast<std::int32_t>(width);
  const std::size_t plane = std::size_t{width} * height;
  image.bytes.resize(3 * plane);
  for (std::size_t i = 0; i < height; ++i)
    for (std::size_t j = 0; j < width; ++j)
      for (std::size_t c = 0; c < 3; ++c) image.bytes[c * plane + i + height * j] = pixels[(i * width + j) * 3 + c];
  return image;
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool writePngRows(png_structp png, png_infop info, std::FILE* file, std::uint32_t width, std::uint32_t height,
                  int colourType, int depth, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// Writes rows of `bytes` (rows outer) as a PNG of the given type and depth.
void writePng(const std::string& path, const std::vector<png_byte>& bytes, std::uint32_t width, std::uint32_t height,
              int colourType, int depth, std::size_t rowBytes) {
  File file = openFile(path, "wb");
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!w.png) throw ImageFileError(path + ": out of memory");
  w.info = png_create_info_struct(w.png);
  if (!w.info) throw ImageFileError(path + ": out of memory");
  std::vector<png_bytep> rows(height);
  // libpng's row type is not const, though the writer just reads the rows.
  for (std::uint32_t i = 0; i < height; ++i) rows[i] = const_cast<png_bytep>(bytes.data() + i * rowBytes);
  if (!writePngRows(w.png, w.info, file.get(), width, height, colourType, depth, rows.data())) {
    throw ImageFileError(path + ": writing the PNG file failed");
  }
  // Buffered data may reach the disk only now. Flushing here exposes a full disk, which the closer
  // would miss since it ignores fclose's result.
  if (std::fflush(file.get()) != 0) throw ImageFileError(path + ": writing failed: " + std::strerror(errno));
}

}  // namespace

DecodedImage readImage(const std::string& path) {
  File file = openFile(path, "rb");
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  // The decoders expect the file from its first byte, signature included.
  std::rewind(file.get());
  if (got == 8 && png_sig_cmp(head, 0, 8) == 0) return readPng(path, file.get());
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return readJpeg(path, file.get());
  throw ImageFileError(path + ": neither a PNG nor a JPEG file");
}

void writeLabelPng(const std::string& path, const std::int32_t* labels, std::int32_t rows, std::int32_t cols) {
  const std::size_t W = static_cast<std::size_t>(cols);
  const std::size_t H = static_cast<std::size_t>(rows);
  std::vector<png_byte> bytes(H * W * 2);
  for (std::size_t i = 0; i < H; ++i) {
    for (std::size_t j = 0; j < W; ++j) {
      const std::int32_t l = labels[i + H * j];
      // Runs while the buffer is built, before writePng opens the file, so a label out of range
      // leaves an existing file untouched.
      if (l < 0 || l > 65535) throw ImageFileError(path + ": label " + std::to_string(l) + " does not fit 16 bits");
      // PNG stores 16-bit samples high byte first: label 300 becomes 1, 44.
      bytes[2 * (i * W + j)] = static_cast<png_byte>(l >> 8);
      bytes[2 * (i * W + j) + 1] = static_cast<png_byte>(l & 0xff);
    }
  }
  writePng(path, bytes, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), PNG_COLOR_TYPE_GRAY, 16, 2 * W);
}

void writeLabelRaw(const std::string& path, const std::int32_t* labels, std::int32_t rows, std::int32_t cols) {
  const std::size_t W = static_cast<std::size_t>(cols);
  const std::size_t H = static_cast<std::size_t>(rows);
  std::vector<unsigned char> bytes(H * W * 4);
  for (std::size_t i = 0; i < H; ++i) {
    for (std::size_t j = 0; j < W; ++j) {
      // Going through unsigned keeps the two's complement bits, so negative labels are written
      // too: -1 becomes four 0xFF bytes.
      const std::uint32_t l = static_cast<std::uint32_t>(labels[i + H * j]);
      // Shifting fixes the byte order whatever the host's: 70000 (0x11170) is written as 0x70,
      // 0x11, 0x01, 0x00.
      for (std::size_t b = 0; b < 4; ++b) bytes[4 * (i * W + j) + b] = static_cast<unsigned char>(l >> (8 * b));
    }
  }
  File file = openFile(path, "wb");
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0) {
    throw ImageFileError(path + ": writing failed: " + std::strerror(errno));
  }
}

void writeRgbPng(const std::string& path, const std::uint8_t* rgb, std::int32_t rows, std::int32_t cols) {
  const std::size_t W = static_cast<std::size_t>(cols);
  const std::size_t H = static_cast<std::size_t>(rows);
  const std::size_t plane = H * W;
  std::vector<png_byte> bytes(plane * 3);
  for (std::size_t i = 0; i < H; ++i) {
    for (std::size_t j = 0; j < W; ++j) {
      // Gathers one pixel's samples from three planes: in a 4 x 5 image, row 2, column 3, channel
      // 1 moves from index 34 to 3 * 13 + 1 = 40.
      for (std::size_t c = 0; c < 3; ++c) bytes[3 * (i * W + j) + c] = rgb[c * plane + i + H * j];
    }
  }
  writePng(path, bytes, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), PNG_COLOR_TYPE_RGB, 8, 3 * W);
}

}  // namespace segpipeline
