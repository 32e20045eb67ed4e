#pragma once
// A read-only path field with a browse button: the path changes only through the chooser (or
// by code), and only to a path that exists. Folder mode chooses a folder, file mode one DSD
// audio file. A key that would type, delete or paste into the field is refused with a message
// that points to the button, so that a typed path is never silently ignored.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Velna {

class FileSelectorText : public juce::Component, public juce::KeyListener {
public:
    class LaunchButton : public juce::Component {
    public:
        explicit LaunchButton(FileSelectorText& owner) : m_owner(owner) {}
        void mouseDown(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;

    private:
        FileSelectorText& m_owner;
    };

    explicit FileSelectorText(bool folderMode);
    ~FileSelectorText() override;

    // Runs the chooser; a chosen path goes through setTempPath, a cancel changes nothing.
    void selectPath();
    // Takes the path when something exists there: the field shows it (precomposed) and its
    // listeners hear of a change. Otherwise an "Error" box names the path and the field keeps
    // its text.
    bool setTempPath(const juce::String& path);

    // The path as it was taken, to be opened (the field shows its precomposed form).
    const juce::String& getPath() const { return m_path; }
    juce::TextEditor& getPathEditor() { return m_editor; }
    bool isFolderMode() const { return m_folderMode; }

    void resized() override;

    // Whether the key would change the text of an editable field: a character, Backspace,
    // Delete, or the paste and cut keys.
    static bool isEditingKey(const juce::KeyPress& key);
    // The path editor's keys (this field listens to them): an editing key gets the message.
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;

private:
    bool m_folderMode;
    juce::String m_path;
    juce::TextEditor m_editor;
    LaunchButton m_button;
};

// A read-only value in the place and look of a combo box.
class ParamLabelOnComboBox : public juce::Component {
public:
    ParamLabelOnComboBox(const juce::String& labelName, const juce::String& text);

    juce::Label& getLabel() { return m_label; }
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Label m_label;
};

}  // namespace Velna
