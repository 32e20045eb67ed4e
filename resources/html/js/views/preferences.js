// The preferences window (its pages: audio device, playback, folders, general) and the device
// sample-rate menu in the status line. The audio device lists are the device manager's state as
// the program republishes it after every device event: a choice the device manager refuses
// comes back as the setting that stays.
import { ModuleWindow } from "./windows.js";
import { MenuPopup } from "./menu.js";
import { schedule } from "../frame.js";

const P = "Preferences/";
const RATE = "DeviceSampleRateMenu/SampleRate";

export function preferencesWindow(client, strings, layers) {
  return new ModuleWindow(client, strings, layers, {
    name: "preferences",
    show: `${P}ShowPreferencesWindow`,
    title: "PreferenceDialogTitle",
    pages: [
      { title: "UI_Page_Audio", sections: [
        { title: "UI_Section_Device", fields: [
          { kind: "choice", label: "UI_Field_DeviceType", address: `${P}DeviceType`, refused: "UI_Device_Refused" },
          { kind: "choice", label: "UI_Field_OutputDevice", address: `${P}DriverName`, refused: "UI_Device_Refused" },
          { kind: "choice", label: "UI_Field_InputDevice", address: `${P}InputDriverName`, refused: "UI_Device_Refused" },
          { kind: "choice", label: "UI_Field_SampleRate", address: `${P}SampleRate`, refused: "UI_Device_Refused" },
          { kind: "display", label: "UI_Field_DeviceRate", address: RATE },
          { kind: "choice", label: "UI_Field_BufferSize", address: `${P}BufferSize`, refused: "UI_Device_Refused" },
          { kind: "display", label: "UI_Field_Latency", address: `${P}Latency` },
          { kind: "choice", label: "UI_Field_OutputChannels", address: `${P}Channel`, refused: "UI_Device_Refused" },
          { kind: "choice", label: "UI_Field_InputChannels", address: `${P}InputChannel`, refused: "UI_Device_Refused" },
          { kind: "action", label: "Button_ShowControlPanel", address: `${P}ShowControlPanel`, visible: `${P}ShowControlPanel/Visible` },
          { kind: "action", label: "UI_Button_SettingTool", address: `${P}ShowSettingTool`, visible: `${P}ShowSettingTool/Visible` },
        ] },
        { title: "UI_Section_Player", fields: [
          { kind: "choice", label: "UI_Field_PlayerQuality", address: `${P}PlayerQuality` },
        ] },
      ] },
      { title: "UI_Page_Playback", sections: [
        { fields: [
          { kind: "choice", label: "UI_Field_ReplayGain", address: `${P}ReplayGain` },
          { kind: "choice", label: "UI_Field_Gapless", address: `${P}GaplessPlayback` },
          { kind: "check", label: "UI_Field_AutoRestore", address: `${P}AutoRestore` },
        ] },
      ] },
      { title: "UI_Page_Folders", sections: [
        { fields: [
          { kind: "folder", label: "UI_Field_TempFolder", address: `${P}SelectedTempFolder`, list: `${P}TempFolderList`,
            choose: `${P}SelectTempFolder` },
        ] },
      ] },
      { title: "UI_Page_General", sections: [
        { fields: [
          { kind: "check", label: "UI_Field_AutoUpdate", address: `${P}AutoUpdate` },
          { kind: "action", label: "UI_Button_ResetWarnings", address: `${P}ResetWarnings` },
        ] },
      ] },
    ],
    buttons: [
      { label: "Button_Cancel", address: `${P}Cancel`, cancel: true },
      { label: "Button_Ok", address: `${P}Ok`, primary: true },
    ],
  });
}

// The running device's rate in the status line; a click opens the device's rates (the
// preferences' rate list), and a choice sets it as the preferences window would.
export class DeviceRateMenu {
  constructor(client, strings, element, layers) {
    this.client = client;
    this.button = document.createElement("button");
    this.button.type = "button";
    this.button.className = "status-button device-rate";
    strings.bind(this.button, "UI_Field_DeviceRate", "title");
    this.popup = new MenuPopup(client, layers);
    this.button.addEventListener("click", () => {
      if (this.popup.isOpen) {
        this.popup.close();
        return;
      }
      this.popup.open(this.button, () => this.items());
    });
    element.appendChild(this.button);
    this.renderRef = () => {
      this.button.textContent = client.parameter(RATE).valueText;
      this.button.hidden = client.parameter(RATE).valueText === "";
      if (this.popup.isOpen) this.popup.refresh();
    };
    for (const address of [RATE, `${P}SampleRate`]) client.subscribe(address, () => schedule(this.renderRef));
  }

  items() {
    const p = this.client.parameter(`${P}SampleRate`);
    return p.choices.map((line, index) => {
      const [flag, text] = line.includes("\x1e") ? line.split("\x1e") : ["1", line];
      return { kind: "e", enabled: flag === "1", text, address: `${P}SampleRate#${index}`, checked: index === p.index,
        action: () => this.client.set(`${P}SampleRate`, index) };
    }).filter((item) => item.text !== "");
  }
}
