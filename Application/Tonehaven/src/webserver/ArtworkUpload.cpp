#include "ArtworkUpload.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <istream>

#include "platform/system/FileSystem.h"

namespace {

void Answer(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status, const std::string& text)
{
    response.setStatusAndReason(status);
    response.setContentType("text/plain; charset=utf-8");
    response.setContentLength(static_cast<std::streamsize>(text.size()));
    response.sendBuffer(text.data(), text.size());
}

bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string ArtworkUpload::pictureExtension(const std::string& bytes)
{
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0)
        return ".jpg";
    if (bytes.size() >= 8 && bytes.compare(0, 8, std::string("\x89PNG\r\n\x1A\n", 8)) == 0)
        return ".png";
    return {};
}

ArtworkUpload::Result ArtworkUpload::store(const std::string& bytes, const std::string& folder, std::string& path)
{
    if (bytes.size() > kMaxBytes)
        return kTooLarge;
    const std::string extension = pictureExtension(bytes);
    if (extension.empty())
        return kNotPicture;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return kWriteFailed;
    // Named by the content (64-bit FNV-1a and the size): a name no text of a song can steer.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/%016llx-%zu", static_cast<unsigned long long>(hash), bytes.size());
    path = folder + name + extension;
    const std::string temporary = folder + "/." + (name + 1) + extension + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return kWriteFailed;
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return kWriteFailed;
    }
    return kStored;
}

void ArtworkUpload::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    using Status = Poco::Net::HTTPResponse::HTTPStatus;
    // Only the interface's own page may leave pictures here.
    if (request.get("Origin", "") != "http://" + request.getHost()) {
        Answer(response, Status::HTTP_FORBIDDEN, "Only the interface may send a picture.\n");
        return;
    }
    if (!request.hasContentLength()) {
        Answer(response, Status::HTTP_LENGTH_REQUIRED, "A picture needs its length.\n");
        return;
    }
    const auto length = request.getContentLength64();
    if (length < 0 || static_cast<uint64_t>(length) > kMaxBytes) {
        Answer(response, Status::HTTP_REQUEST_ENTITY_TOO_LARGE, "The picture is too large.\n");
        return;
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    std::istream& body = request.stream();
    body.read(bytes.data(), length);
    if (body.gcount() != length) {
        Answer(response, Status::HTTP_BAD_REQUEST, "The picture came incomplete.\n");
        return;
    }
    const std::string folder = platform::userDataFolder("Tonehaven");
    std::string path;
    switch (store(bytes, folder + "/Artwork", path)) {
    case kStored: Answer(response, Status::HTTP_OK, path); return;
    case kNotPicture: Answer(response, Status::HTTP_UNSUPPORTED_MEDIA_TYPE, "Only JPEG and PNG pictures.\n"); return;
    case kTooLarge: Answer(response, Status::HTTP_REQUEST_ENTITY_TOO_LARGE, "The picture is too large.\n"); return;
    case kWriteFailed: Answer(response, Status::HTTP_INTERNAL_SERVER_ERROR, "The picture could not be kept.\n"); return;
    }
}
