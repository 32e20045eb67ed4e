/*
 * Passes each request to a replaceable answerer or, when none is set, to the framework's modal
 * chooser.
 */
#include "FileChooserSeam.h"

namespace Velna {

namespace {

// Built on first use, so setAnswerer works even during static initialisation elsewhere.
FileChooserSeam::Answerer& answerer() {
    static FileChooserSeam::Answerer instance;
    return instance;
}

}  // namespace

std::optional<juce::File> FileChooserSeam::choose(const Request& request) {
    if (answerer()) return answerer()(request);
    // File packages are a notion this platform lacks: folders are folders.
    juce::FileChooser chooser(request.title, request.start, request.patterns, true, false);
    // Save is tested first: a request with both flags set opens the save dialog.
    const bool chosen = request.save     ? chooser.browseForFileToSave(true)
                        : request.folder ? chooser.browseForDirectory()
                                         : chooser.browseForFileToOpen();
    if (!chosen) return std::nullopt;
    return chooser.getResult();
}

void FileChooserSeam::setAnswerer(Answerer a) { answerer() = std::move(a); }

}  // namespace Velna
