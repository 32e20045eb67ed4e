/*
 * Turns PNG or JPEG bytes into a 32-bit ARGB image. Decode picks the format by the leading bytes,
 * and both paths read the header first and check the claimed size before they allocate pixels. PNG
 * is decoded straight into the image and then premultiplied; JPEG goes through a malloc'ed buffer,
 * because its errors leave by longjmp, which must not skip the destructors of C++ objects.
 * Failures end in a null image.
 */
#include "TJEImageDecoder.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

struct JpegErrors {
    // Must stay the first member: leaveJpeg gets a pointer to it and casts that to the whole
    // struct to reach jump.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void leaveJpeg(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void quietJpeg(j_common_ptr) {}
void quietJpegLevel(j_common_ptr, int) {}

// Plain C data only between setjmp and longjmp: BGRA lines into a malloc'ed buffer.
bool readJpeg(const unsigned char* bytes, unsigned long size, unsigned char** out, unsigned* width,
              unsigned* height) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    // It changes after setjmp, so without volatile its value after a longjmp would be
    // indeterminate and the free below could get a wrong pointer.
    unsigned char* volatile pixels = nullptr;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leaveJpeg;
    errors.base.output_message = quietJpeg;
    errors.base.emit_message = quietJpegLevel;
    // A libjpeg error after this point lands here with 1. pixels is still null when the error came
    // before the malloc, and free accepts null.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, size);
    // The product is taken in 64 bits so that it cannot wrap: 8192 x 8192 is exactly kMaxPixels
    // and passes, 8193 x 8192 is refused.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0 ||
        uint64_t(info.image_width) * info.image_height > CTJEImageDecoder::kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Must come after jpeg_read_header, which sets the default output format, and before
    // jpeg_start_decompress, which uses it.
    info.out_color_space = JCS_EXT_BGRA;  // the framework's ARGB pixels in memory on little-endian machines
    jpeg_start_decompress(&info);
    const size_t stride = size_t(info.output_width) * 4;
    pixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + stride * info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    }
    *width = info.output_width;
    *height = info.output_height;
    jpeg_abort_decompress(&info);  // a short file ends here without the error of finishing it
    jpeg_destroy_decompress(&info);
    *out = pixels;
    return true;
}

}  // namespace

bool CTJEImageDecoder::IsPng(const void* bytes, size_t size) {
    // The first four bytes, as the framework looks at them: a file it would take for PNG, damaged
    // or not, comes here.
    return bytes != nullptr && size >= 4 && png_sig_cmp(static_cast<png_const_bytep>(bytes), 0, 4) == 0;
}

bool CTJEImageDecoder::IsJpeg(const void* bytes, size_t size) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    return b != nullptr && size >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

juce::Image CTJEImageDecoder::Decode(const void* bytes, size_t size) {
    if (IsPng(bytes, size)) return DecodePng(bytes, size);
    if (IsJpeg(bytes, size)) return DecodeJpeg(bytes, size);
    return {};
}

juce::Image CTJEImageDecoder::DecodePng(const void* bytes, size_t size) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (bytes == nullptr || !png_image_begin_read_from_memory(&png, bytes, size)) return {};
    if (png.width == 0 || png.height == 0 || uint64_t(png.width) * png.height > kMaxPixels ||
        png.width > uint32_t(INT_MAX) || png.height > uint32_t(INT_MAX)) {
        png_image_free(&png);
        return {};
    }
    png.format = PNG_FORMAT_BGRA;
    juce::Image image(juce::Image::ARGB, int(png.width), int(png.height), false);
    juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    // For this 8-bit format libpng counts the stride in one-byte components, so the image's byte
    // stride can be passed as it is.
    if (!png_image_finish_read(&png, nullptr, pixels.data, pixels.lineStride, nullptr)) {
        png_image_free(&png);
        return {};
    }
    // The framework keeps its pixels premultiplied by alpha.
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, y))->premultiply();
    return image;
}

juce::Image CTJEImageDecoder::DecodeJpeg(const void* bytes, size_t size) {
    if (bytes == nullptr || size == 0 || size > ULONG_MAX) return {};
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    if (!readJpeg(static_cast<const unsigned char*>(bytes), static_cast<unsigned long>(size), &pixels, &width,
                  &height))
        return {};
    // JPEG pixels arrive opaque, so unlike the PNG path this one needs no premultiplying.
    juce::Image image(juce::Image::ARGB, int(width), int(height), false);
    {
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (unsigned y = 0; y < height; ++y)
            std::memcpy(data.getLinePointer(int(y)), pixels + size_t(width) * 4 * y, size_t(width) * 4);
    }
    std::free(pixels);
    return image;
}
