#include "JuceFile.h"

#include <juce_core/juce_core.h>

#include <cstdio>

#include "util/TextUtil.h"

CAbstractFile* CJuceFile::Factory::create() {
    auto* entity = new CJuceFile(m_writeMode);
    if (entity->Open(m_path.c_str()) == -1) {
        delete entity;
        return nullptr;
    }
    return entity;
}

CJuceFile::CJuceFile(bool writeMode) : CAbstractFile(writeMode) {}

CJuceFile::~CJuceFile() { Close(); }

bool CJuceFile::IsFileOpen() const { return m_file != nullptr; }

int CJuceFile::Open(const wchar_t* path) {
    Close();
    m_writeError = false;
    m_path = path != nullptr ? path : L"";
    if (m_path.empty()) return -1;
    const juce::String jpath(juce::CharPointer_UTF8(GetFilePath().c_str()));
    // The framework's file objects need absolute paths: a relative one names a file in
    // the working folder, as everywhere else.
    m_file = std::make_unique<juce::File>(juce::File::isAbsolutePath(jpath)
                                              ? juce::File(jpath)
                                              : juce::File::getCurrentWorkingDirectory().getChildFile(jpath));
    if (!m_file->existsAsFile()) {
        Close();
        return -1;
    }
    m_input = std::make_unique<juce::FileInputStream>(*m_file);
    if (m_input->failedToOpen()) m_input.reset();
    m_output = std::make_unique<juce::FileOutputStream>(*m_file, 32768);
    if (m_output->failedToOpen()) m_output.reset();
    if (m_output) m_output->setPosition(0);
    return 0;
}

int CJuceFile::Close() {
    m_output.reset();  // flushes what is buffered
    m_input.reset();
    m_file.reset();
    m_path.clear();
    return 0;
}

uint32_t CJuceFile::Read(void* buffer, uint32_t count) {
    if (!m_file || !m_input || buffer == nullptr) return 0;
    CCriticalSectionLocker guard(m_lock);
    if (m_output) m_output->flush();  // let the input stream see what was written
    const int r = m_input->read(buffer, static_cast<int>(count > 0x7FFFFFFFu ? 0x7FFFFFFFu : count));
    return r < 0 ? 0u : static_cast<uint32_t>(r);
}

uint32_t CJuceFile::Write(const void* data, uint32_t count) {
    if (count == 0) return 0;
    if (!m_file || !m_output || data == nullptr) {
        NoteWrite(count, 0);
        return 0;
    }
    const juce::int64 before = m_output->getPosition();
    const bool ok = m_output->write(data, count);
    const juce::int64 advanced = m_output->getPosition() - before;
    const uint32_t written = ok && advanced > 0 ? static_cast<uint32_t>(advanced) : 0u;
    NoteWrite(count, written);
    return written;
}

int64_t CJuceFile::Seek(int64_t offset, int origin) {
    if (!m_file) return -1;
    int64_t target = offset;
    if (origin == 1) target = (m_input ? m_input->getPosition() : 0) + offset;
    else if (origin == 2) target = GetFileSize() + offset;  // same meaning as lseek's SEEK_END
    if (target < 0) return -1;
    if (m_output) m_output->setPosition(target);
    if (m_input) {
        m_input->setPosition(target);
        return m_input->getPosition();
    }
    return target;
}

int64_t CJuceFile::Tell() const {
    if (!m_file || !m_input) return 0;
    CCriticalSectionLocker guard(m_lock);
    return m_input->getPosition();
}

int64_t CJuceFile::MoveToEnd() { return Seek(0, 2); }

int64_t CJuceFile::Jump(int64_t delta) {
    int64_t target = Tell() + delta;
    const int64_t size = GetFileSize();
    if (target > size) target = size;
    if (target < 0) target = 0;
    return Seek(target, 0);
}

int64_t CJuceFile::GetFileSize() const {
    if (!m_input) return 0;
    if (m_output) m_output->flush();
    // The input stream caches the length from when it opened; ask the file for writes since.
    const int64_t onDisk = m_file ? m_file->getSize() : 0;
    const int64_t streamLength = m_input->getTotalLength();
    return onDisk > streamLength ? onDisk : streamLength;
}

int64_t CJuceFile::stopPosForFindChunk(int64_t start, int64_t length) const {
    const int64_t size = GetFileSize();
    if (length < 0 || length > size - start) return size;
    return start + length;
}

bool CJuceFile::GetFileTimeStamp(char* date, char* time) const {
    PresetTimeStampTemplates(date, time);
    if (!m_file) return false;
    const juce::Time t = m_file->getLastModificationTime();
    FormatTimeStamp(date, time, t.getYear(), t.getMonth() + 1, t.getDayOfMonth(), t.getHours(), t.getMinutes(),
                    t.getSeconds());
    return true;
}
