// The export window and the disc-burn window: each the rendering of its module's parameters,
// whose values live in the program's export settings. The progress of an export or a burn, its
// warnings and its questions come through the program's progress window and alerts.
import { ModuleWindow } from "./windows.js";

const E = "Export/";
const D = "DiscBurn/";

export function exportWindow(client, strings, layers) {
  return new ModuleWindow(client, strings, layers, {
    name: "export",
    show: `${E}ShowExportWindow`,
    title: "Export_Title",
    sections: [
      { title: "UI_Section_Songs", fields: [
        { kind: "choice", label: "UI_Field_Source", address: `${E}Source` },
      ] },
      { title: "UI_Section_File", fields: [
        { kind: "choice", label: "UI_Field_Format", address: `${E}FileFormat` },
        { kind: "choice", label: "UI_Field_FileType", address: `${E}FileType` },
        { kind: "choice", label: "UI_Field_SampleRate", address: `${E}SampleRate` },
        // The module names this field "bit rate" while the format lists quality options.
        { kind: "choice", label: "Export_BitDepth", address: `${E}BitDepth` },
        { kind: "choice", label: "UI_Field_ConverterQuality", address: `${E}Quality` },
      ] },
      { title: "UI_Section_Processing", fields: [
        { kind: "choice", label: "Export_Normalize", address: `${E}Normalize` },
        { kind: "choice", label: "UI_Field_Dither", address: `${E}Dither`, visible: `${E}Dither/Visible` },
        { kind: "choice", label: "UI_Field_DsdFilter", address: `${E}Filter`, visible: `${E}Filter/Visible` },
      ] },
      { title: "UI_Section_Destination", fields: [
        { kind: "folder", label: "UI_Field_OutputFolder", address: `${E}SelectedOutputFolder`, list: `${E}OutputFolderList`,
          choose: `${E}SelectOutputFolder` },
      ] },
    ],
    buttons: [
      { label: "Button_Cancel", address: `${E}Cancel`, cancel: true },
      { label: "Button_Ok", address: `${E}Ok`, primary: true, enabled: `${E}Enable` },
    ],
  });
}

export function discBurnWindow(client, strings, layers) {
  return new ModuleWindow(client, strings, layers, {
    name: "burn",
    show: `${D}ShowDiscBurnWindow`,
    title: "DiscBurn_Title",
    sections: [
      { title: "UI_Section_Disc", fields: [
        { kind: "choice", label: "UI_Field_Drive", address: `${D}DiscDrive` },
        { kind: "display", label: "UI_Field_Disc", address: `${D}IsBlancDisc` },
        { kind: "choice", label: "UI_Field_DiscType", address: `${D}DiscType` },
        { kind: "choice", label: "UI_Field_WriteSpeed", address: `${D}WriteSpeed` },
      ] },
      { title: "UI_Section_Songs", fields: [
        { kind: "choice", label: "UI_Field_Source", address: `${D}Source` },
        { kind: "text", label: "UI_Field_AlbumTitle", address: `${D}AlbumTitle`, visible: `${D}AlbumTitle/Visible` },
        { kind: "text", label: "UI_Field_AlbumArtist", address: `${D}AlbumArtist`, visible: `${D}AlbumArtist/Visible` },
        { kind: "choice", label: "UI_Field_Gap", address: `${D}GapBetweenSongs`, visible: `${D}GapBetweenSongs/Visible` },
        { kind: "choice", label: "Export_Normalize", address: `${D}Normalize` },
        { kind: "choice", label: "UI_Field_Dither", address: `${D}Dither`, visible: `${D}Dither/Visible` },
      ] },
    ],
    buttons: [
      { label: "UI_Button_Eject", address: `${D}Eject` },
      { label: "Button_Erase", address: `${D}Erase` },
      { label: "Button_Cancel", address: `${D}Cancel`, cancel: true },
      { label: "Button_Burn", address: `${D}Burn`, primary: true },
    ],
  });
}
