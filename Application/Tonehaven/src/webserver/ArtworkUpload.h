#pragma once
// Keeps a picture that a person dropped on the interface, so that songs can name it: the page
// cannot learn a dropped file's path, so it posts the bytes to "/Artwork" and gets back the
// path of the stored copy. Only JPEG and PNG pictures of at most kMaxBytes are kept, in the
// per-user data folder's "Artwork" folder, named by their content (the same picture twice is
// one file), written under a temporary name and renamed when complete.
#include <cstddef>
#include <string>

namespace Poco::Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Poco::Net

class ArtworkUpload {
public:
    static constexpr size_t kMaxBytes = 16u << 20;
    static constexpr const char* kPath = "/Artwork";

    enum Result { kStored, kNotPicture, kTooLarge, kWriteFailed };
    // Stores the bytes below folder (made when missing); path gets the stored file's path.
    static Result store(const std::string& bytes, const std::string& folder, std::string& path);
    // The picture's file extension by its first bytes (".jpg", ".png"), empty for anything else.
    static std::string pictureExtension(const std::string& bytes);

    // Answers a POST to kPath: 403 for a request from another origin, 411 without a length,
    // 413 for more than kMaxBytes, 415 for no picture, 500 when it cannot be written, else 200
    // with the stored path as plain text.
    static void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
};
