#include "FileRequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "ArtworkUpload.h"
#include "MLogger.h"
#include "WebEditServer.h"
#include "WebEditServerConfig.h"
#include "WebExFileProc.h"

namespace {

// The real path of an existing file or folder, symbolic links followed; empty when none.
std::string RealPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool HasParentSegment(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

void SendBytes(Poco::Net::HTTPServerResponse& response, const std::string& body)
{
    response.sendBuffer(body.data(), body.size());
}

}  // namespace

const std::map<std::string, std::string>& FileRequestHandler::suffixTypeMap()
{
    static const std::map<std::string, std::string> mSuffixTypeMap {
        {"htm", "text/html"},
        {"html", "text/html"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"tsv", "text/tab-separated-values"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pdf", "application/pdf"},
        {"xdw", "application/vnd.fujixerox.docuworks"},
        {"hdml", "text/x-hdml"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"ai", "application/postscript"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"wav", "audio/x-wav"},
        {"midi", "audio/midi"},
        {"mmf", "application/x-smaf"},
        {"mpeg", "video/mpeg"},
        {"wmv", "video/x-ms-wmv"},
        {"swf", "application/x-shockwave-flash"},
        {"3g2", "video/3gpp2"},
        {"zip", "application/zip"},
        {"lzh", "application/x-lzh"},
        {"tar", "application/x-tar"},
        {"tgz", "application/x-tar"},
        {"exe", "application/octet-stream"},
    };
    return mSuffixTypeMap;
}

std::string FileRequestHandler::pathToContentType(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
        const auto found = suffixTypeMap().find(path.substr(dot + 1));
        if (found != suffixTypeMap().end())
            return found->second;
    }
    return "text/html";
}

std::string FileRequestHandler::fileInRoot(const std::string& root, const std::string& decodedPath)
{
    if (decodedPath.empty() || decodedPath[0] != '/' || decodedPath.find('\0') != std::string::npos ||
        HasParentSegment(decodedPath))
        return {};
    // The root's real path, worked out again only when its text changes (per thread, no lock).
    thread_local std::string lastRoot, realRoot;
    if (root != lastRoot || realRoot.empty()) {
        realRoot = RealPath(root);
        lastRoot = root;
    }
    const std::string realFile = RealPath(root + decodedPath);
    if (realRoot.empty() || realFile.empty())
        return {};
    // A symbolic link inside the root may point anywhere: what counts is where it leads.
    const bool inside = realRoot == "/" || (realFile.size() > realRoot.size() + 1 &&
                                            realFile.compare(0, realRoot.size(), realRoot) == 0 &&
                                            realFile[realRoot.size()] == '/');
    struct stat status {};
    if (!inside || ::stat(realFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return realFile;
}

std::string FileRequestHandler::escapeHtml(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control bytes are shown in their percent form rather than sent raw.
            if (b < 0x20 || b == 0x7F) {
                out += '%';
                out += kHex[b >> 4];
                out += kHex[b & 15];
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string FileRequestHandler::notFoundPage(const std::string& path)
{
    std::string page = "<html><head>";
    page += "<title>Tonehaven</title>";
    page += "</head><body>File " + escapeHtml(path) + " not found.<br />";
    page += "</body></html>";
    return page;
}

void FileRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    try {
        const WebEditServerConfig* config = WebEditServer::config();
        const std::string root = config->get("BaseDir") + "/" + config->get("ServerRoot");

        std::string raw = request.getURI();
        const size_t query = raw.find('?');
        if (query != std::string::npos)
            raw.erase(query);
        std::string path;
        try {
            Poco::URI::decode(raw, path);
        } catch (const Poco::SyntaxException&) {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.setContentType("text/plain");
            SendBytes(response, "Bad percent-encoding in the request path.\n");
            return;
        }
        if (path == "/")
            path = "/index.html";
        if (path == ArtworkUpload::kPath && request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST) {
            ArtworkUpload::handle(request, response);
            return;
        }

        std::vector<uint8_t> bytes;
        const int status = WebExFileProc::getInstance()->getImage(path, bytes);
        if (status == WebExFileProc::kPicture) {
            response.sendBuffer(bytes.data(), bytes.size());
            return;
        }
        if (status == WebExFileProc::kNoPicture) {
            response.setContentLength(0);
            response.send();
            return;
        }
        const std::string file = fileInRoot(root, path);
        if (!file.empty()) {
            response.sendFile(file, pathToContentType(path));
            return;
        }
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentType("text/html");
        SendBytes(response, notFoundPage(path));
    } catch (const Poco::Exception& e) {
        WebEditServer::logger()->log(e);
        failUnsent(response);
    } catch (const std::exception& e) {
        WebEditServer::logger()->log(e.what());
        failUnsent(response);
    }
}

void FileRequestHandler::failUnsent(Poco::Net::HTTPServerResponse& response)
{
    // A failure before anything was sent (a file that cannot be opened) still gets an answer,
    // so that the client does not wait for one until the connection times out.
    if (response.sent())
        return;
    try {
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
        response.setContentLength(0);
        response.send();
    } catch (const Poco::Exception&) {
    }
}
