#pragma once
// What the recording-settings window's parameters do with the export settings, installed into
// RecSettingParameter by the export settings' holder (with the export windows).

namespace Tonehaven {

class ExportParameterHolder;

class RecSettingWindow {
public:
    static void install(ExportParameterHolder* holder);
    static void uninstall(ExportParameterHolder* holder);
};

}  // namespace Tonehaven
