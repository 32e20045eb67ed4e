// Recording: the recording-settings window (folder, file name, formats, rate, bit depth, phono
// equalisation, total time, the DAC's input) and the recorder in the status line, whose buttons
// set the recorder's state: monitor the input (arm), record, pause, stop. The new recording
// comes into the library when the recorder stops.
import { ModuleWindow } from "./windows.js";
import { schedule } from "../frame.js";
import { iconButton, tip } from "../dom.js";

const R = "RecSetting/";
const STATUS = "RecoderInformation/RecorderStatus";
export const STOP = 0, STANDBY = 1, RECORDING = 2, MONITOR = 3;

export function recordingWindow(client, strings, layers) {
  return new ModuleWindow(client, strings, layers, {
    name: "recording",
    show: `${R}ShowRecSettingWindow`,
    title: "UI_Title_Recording",
    sections: [
      { title: "UI_Section_Destination", fields: [
        { kind: "folder", label: "UI_Field_OutputFolder", address: `${R}SelectedOutputFolder`, list: `${R}OutputFolderList`,
          choose: `${R}SelectOutputFolder` },
        { kind: "choice", label: "UI_Field_FileNamePrefix", address: `${R}FileNamePrefixType` },
        { kind: "text", label: "UI_Field_FileName", address: `${R}FileName` },
      ] },
      { title: "UI_Section_File", fields: [
        { kind: "choice", label: "UI_Field_Format", address: `${R}FileFormat` },
        { kind: "choice", label: "UI_Field_FormatDsd", address: `${R}FileFormatDsd` },
        { kind: "choice", label: "UI_Field_FileType", address: `${R}FileType` },
        { kind: "choice", label: "UI_Field_SampleRate", address: `${R}SampleRate` },
        { kind: "choice", label: "Export_BitDepth", address: `${R}BitDepth` },
        { kind: "choice", label: "UI_Field_PhonoEQ", address: `${R}PhonoEQType` },
      ] },
      { title: "UI_Section_Input", fields: [
        { kind: "choice", label: "UI_Field_InputType", address: `${R}InputType`, visible: `${R}InputType/Visible` },
        // The total time as the module holds it; a typed time goes to its check, which answers
        // with the time that stays (the longest the folder allows at most).
        { kind: "custom", label: "UI_Field_TotalRecTime", address: `${R}TotalRecTime`, watch: [`${R}ChangeTotalRecTime`],
          build: (field) => {
            const input = document.createElement("input");
            input.type = "text";
            input.spellcheck = false;
            input.addEventListener("change", () => client.set(`${R}ChangeTotalRecTime`, input.value));
            input.addEventListener("keydown", (event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                client.set(`${R}ChangeTotalRecTime`, input.value);
              }
            });
            return input;
          },
          update: (field) => {
            const text = client.parameter(`${R}TotalRecTime`).valueText;
            if (document.activeElement !== field.input && field.input.value !== text) field.input.value = text;
          } },
      ] },
    ],
    buttons: [
      { label: "Button_Cancel", address: `${R}Cancel`, cancel: true },
      { label: "Button_Ok", address: `${R}Ok`, primary: true },
    ],
  });
}

// The recorder in the status line: its state and its four buttons, and the way to its settings.
export class Recorder {
  constructor(client, strings, element) {
    this.client = client;
    this.strings = strings;
    this.box = document.createElement("div");
    this.box.className = "recorder";
    this.state = document.createElement("span");
    this.state.className = "recorder-state";
    const set = (value) => client.set(STATUS, value);
    const s = this.client.parameter(STATUS);
    this.monitor = iconButton("monitor", "recorder-button monitor");
    this.monitor.addEventListener("click", () => set(s.value === MONITOR ? STOP : MONITOR));
    this.record = iconButton("record", "recorder-button record");
    this.record.addEventListener("click", () => set(s.value === STANDBY ? RECORDING : s.value === RECORDING ? STANDBY : RECORDING));
    this.stop = iconButton("stop", "recorder-button stop");
    this.stop.addEventListener("click", () => set(STOP));
    this.settings = document.createElement("button");
    this.settings.type = "button";
    this.settings.className = "status-button recorder-settings";
    this.settings.addEventListener("click", () => client.set(`${R}ShowRecSettingWindow`, 1));
    this.box.append(this.state, this.monitor, this.record, this.stop, this.settings);
    element.appendChild(this.box);
    this.renderRef = () => this.render();
    client.subscribe(STATUS, () => schedule(this.renderRef));
    client.subscribe(`${R}ShowRecSettingWindow`, () => {});
    strings.onChange(() => schedule(this.renderRef));
    this.render();
  }

  render() {
    const p = this.client.parameter(STATUS);
    const v = p.registered ? p.value : STOP;
    this.box.dataset.state = String(v);
    this.state.textContent = p.choice;
    tip(this.monitor, this.strings.get("Recording_InputMonitor"));
    tip(this.record, this.strings.get(v === RECORDING ? "Menu_Item_RecStandby" : "Menu_Item_Rec"));
    tip(this.stop, this.strings.get("Menu_Item_Stop"));
    this.settings.textContent = this.strings.get("UI_Title_Recording");
    this.record.classList.toggle("active", v === RECORDING || v === STANDBY);
    this.monitor.classList.toggle("active", v === MONITOR);
    this.stop.disabled = v === STOP;
  }
}
