#include "ExtAudioFile.h"

#include "platform/audiotoolbox/AudioToolbox.h"

CAbstractFile* CExtAudioFile::Factory::create() {
    auto* entity = new CExtAudioFile(m_writeMode);
    if (entity->Open(m_path.c_str()) == -1) {
        delete entity;
        return nullptr;
    }
    return entity;
}

CExtAudioFile::CExtAudioFile(bool writeMode) : CAbstractFile(writeMode) {}

CExtAudioFile::~CExtAudioFile() { Close(); }

int CExtAudioFile::Open(const wchar_t* path) {
    Close();
    m_writeError = false;
    m_path = path != nullptr ? path : L"";
    if (m_path.empty()) return -1;
    platform::ExtAudioFileRef ref = nullptr;
    // The platform opens regular files only, never a folder of the same name.
    if (platform::ExtAudioFileOpenURL(GetFilePath().c_str(), &ref) != platform::noErr || ref == nullptr) {
        Close();
        return -1;
    }
    m_extAudioFile = ref;
    return 0;
}

int CExtAudioFile::Close() {
    if (m_extAudioFile != nullptr) platform::ExtAudioFileDispose(m_extAudioFile);
    m_extAudioFile = nullptr;
    m_path.clear();
    return 0;
}
