#pragma once
// The artwork rule shared by every view that shows a picture: a picture comes from a regular
// file (a JPEG or PNG file, or an audio file whose tag holds one) and is at most 32 MiB of
// encoded bytes. Pipes, devices, folders and larger pictures are refused before anything is
// read, so a view never waits on a pipe or fills its memory from a damaged size field.
#include <cstdint>
#include <string>
#include <vector>

namespace HighcrestFileUtil {

constexpr uint32_t kMaxArtworkBytes = 32u * 1024u * 1024u;
// Decoded pictures are bounded too: a header naming absurd dimensions is not a cover.
constexpr uint32_t kMaxArtworkSide = 16384;
constexpr uint64_t kMaxArtworkPixels = uint64_t(64) * 1024 * 1024;

// The picture's encoded bytes under the artwork rule; false (bytes empty) when refused.
bool ReadArtworkBytes(const std::wstring& path, std::vector<uint8_t>& bytes);

// A picture path chosen in a picture dialog or sent by an interface: the artwork rule, or a
// regular GIF or BMP file (by its signature) of at most kMaxArtworkBytes. Anything else (a text
// file, a device, a pipe, a folder, an audio file without picture) is refused: bytes empty.
bool ReadPictureFileBytes(const std::wstring& path, std::vector<uint8_t>& bytes);

// The width and height a PNG or JPEG header declares; false when the header is neither or
// is cut short before the dimensions.
bool GetPictureDimensions(const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height);
// True when the header declares dimensions within the artwork limits.
bool HasAcceptableDimensions(const uint8_t* bytes, size_t length);

}  // namespace HighcrestFileUtil
