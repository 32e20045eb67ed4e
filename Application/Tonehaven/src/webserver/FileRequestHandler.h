#pragma once
// Answers one request for a file of the interface: an in-memory picture (WebExFileProc) when
// the path has one, else the file below the server root with its content type, else the
// "not found" page. The path is percent-decoded once and must stay inside the root: ".."
// segments, NUL bytes and symbolic links leading out get the "not found" page, which escapes
// the path it names.
#include <Poco/Net/HTTPRequestHandler.h>

#include <map>
#include <string>

class FileRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // The content type by the text after the path's last ".", exactly as written (no
    // lower-casing); "text/html" for any other.
    static std::string pathToContentType(const std::string& path);
    // The extension table, 33 entries.
    static const std::map<std::string, std::string>& suffixTypeMap();

    // The real path of the regular file that the decoded request path names below root, or
    // empty when there is none or it would lie outside the root.
    static std::string fileInRoot(const std::string& root, const std::string& decodedPath);
    // The text with &, <, >, " and ' as HTML character references and control bytes in their
    // percent form.
    static std::string escapeHtml(const std::string& text);
    // The "not found" page naming the path.
    static std::string notFoundPage(const std::string& path);

private:
    static void failUnsent(Poco::Net::HTTPServerResponse& response);
};
