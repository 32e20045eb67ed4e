// The information editor: the tags and playback controls of the selected songs, gathered by the
// program when the window opens (a field whose songs differ comes empty, or neutral for a
// control). Each change becomes one pending edit in the program; OK applies them all as one
// undoable step, Cancel drops them. A control takes effect only with its box ticked, which an
// edit of the control ticks. A picture dropped on the artwork becomes the songs' artwork.
import { ModuleWindow } from "./windows.js";
import { div } from "../dom.js";

const I = "InfoEditor/";
const IMAGE = "/InfoEditorArtwork.img";
// The most the page sends of a picture; the program refuses larger ones too.
export const ARTWORK_LIMIT = 16 * 1024 * 1024;

// The check boxes that let OK apply a playback control.
const GATES = ["FadeIn", "FadeOut", "GaindB", "Balance", "DCCut", "PhonoEQType", "InvertPhase"].map((n) => `${I}${n}/CheckBoxState`);

const text = (name, label, extra = {}) => ({ kind: "text", label, address: `${I}${name}`, placeholder: "UI_Mixed", ...extra });
const small = (name, label) => text(name, label, { className: "small", placeholder: "" });

function artworkField(client, strings) {
  let generation = 0;
  return {
    kind: "custom", label: "UI_Field_Artwork", address: `${I}SelectedArtwork`, className: "artwork", watch: [`${I}Artwork`],
    build: (field) => {
      const box = div("artwork-drop");
      box.tabIndex = 0;
      const image = document.createElement("img");
      image.alt = "";
      image.hidden = true;
      image.addEventListener("load", () => { image.hidden = image.naturalWidth === 0; });
      image.addEventListener("error", () => { image.hidden = true; });
      const hint = div("artwork-hint");
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "text-button small-text artwork-remove";
      remove.addEventListener("click", () => {
        client.set(`${I}Artwork`, "");
        client.set(`${I}SelectedArtwork`, "");
      });
      const message = div("artwork-message");
      box.append(image, hint);
      const wrap = div("artwork-wrap");
      wrap.append(box, remove, message);
      box.addEventListener("dragover", (event) => {
        event.preventDefault();
        box.classList.add("over");
      });
      box.addEventListener("dragleave", () => box.classList.remove("over"));
      box.addEventListener("drop", (event) => {
        event.preventDefault();
        box.classList.remove("over");
        const file = [...(event.dataTransfer ? event.dataTransfer.files : [])].find((f) => /^image\//.test(f.type) ||
          /\.(jpe?g|png)$/i.test(f.name));
        message.textContent = "";
        if (!file) {
          message.textContent = strings.get("UI_Artwork_NotPicture");
          return;
        }
        if (file.size > ARTWORK_LIMIT) {
          message.textContent = strings.get("UI_Artwork_TooLarge");
          return;
        }
        upload(file).then((path) => {
          client.set(`${I}Artwork`, path);
          client.set(`${I}SelectedArtwork`, path);
        }, () => { message.textContent = strings.get("UI_Artwork_NotPicture"); });
      });
      field.image = image;
      field.hint = hint;
      field.remove = remove;
      field.shown = null;
      return wrap;
    },
    update: (field) => {
      const path = client.parameter(`${I}SelectedArtwork`).valueText;
      if (field.shown !== path) {
        field.shown = path;
        generation += 1;
        field.image.hidden = true;
        if (path) field.image.src = `${IMAGE}?v=${generation}`;
        else field.image.removeAttribute("src");
      }
      field.hint.textContent = strings.get("UI_Artwork_Drop");
      field.hint.hidden = path !== "";
      field.remove.textContent = strings.get("UI_Artwork_Remove");
      field.remove.disabled = path === "";
    },
  };
}

// Hands the picture's bytes to the program, which keeps them in its own folder and answers
// with the path the songs then name.
async function upload(file) {
  const response = await fetch("/Artwork", { method: "POST", body: file, headers: { "Content-Type": "application/octet-stream" } });
  if (!response.ok) throw new Error(String(response.status));
  const path = await response.text();
  if (!path.startsWith("/")) throw new Error("no path");
  return path;
}

export function infoEditorWindow(client, strings, layers) {
  return new ModuleWindow(client, strings, layers, {
    name: "infoeditor",
    show: `${I}ShowInfoEditorWindow`,
    title: "Menu_Item_BatchEditMetaData",
    pages: [
      { title: "UI_Page_Tags", sections: [
        { className: "tags", fields: [
          text("Title", "Title"),
          text("Artist", "UI_Field_Artist"),
          text("AlbumArtist", "UI_Field_AlbumArtist"),
          text("Album", "UI_Field_Album"),
          text("Genre", "UI_Field_Genre"),
          text("Location", "UI_Field_Location"),
        ] },
        { className: "numbers", fields: [
          small("TrackNumber", "UI_Field_TrackNumber"), small("TotalTracks", "UI_Field_Of"),
          small("DiscNumber", "UI_Field_DiscNumber"), small("TotalDiscs", "UI_Field_Of"),
          small("RecDateYear", "UI_Field_Year"), small("RecDateMonth", "UI_Field_Month"), small("RecDateDay", "UI_Field_Day"),
          small("RecTimeHour", "UI_Field_Hour"), small("RecTimeMin", "UI_Field_Minute"), small("RecTimeSec", "UI_Field_Second"),
        ] },
        { fields: [artworkField(client, strings)] },
      ] },
      { title: "UI_Page_Controls", sections: [
        { className: "controls", fields: [
          { kind: "check", label: "UI_Field_FadeIn", address: `${I}FadeIn/CheckBoxState`, className: "gate" },
          { kind: "choice", label: "UI_Field_FadeType", address: `${I}FadeInType`, gate: `${I}FadeIn/CheckBoxState`, localized: true },
          { kind: "number", label: "UI_Field_FadeTime", address: `${I}FadeInTimeSec`, gate: `${I}FadeIn/CheckBoxState`, step: "0.1" },
          { kind: "check", label: "UI_Field_FadeOut", address: `${I}FadeOut/CheckBoxState`, className: "gate" },
          { kind: "choice", label: "UI_Field_FadeType", address: `${I}FadeOutType`, gate: `${I}FadeOut/CheckBoxState`, localized: true },
          { kind: "number", label: "UI_Field_FadeTime", address: `${I}FadeOutTimeSec`, gate: `${I}FadeOut/CheckBoxState`, step: "0.1" },
          { kind: "check", label: "UI_Field_Gain", address: `${I}GaindB/CheckBoxState`, className: "gate" },
          { kind: "number", label: "UI_Field_GainDb", address: `${I}GaindB`, gate: `${I}GaindB/CheckBoxState`, step: "0.1" },
          { kind: "check", label: "UI_Field_Balance", address: `${I}Balance/CheckBoxState`, className: "gate" },
          { kind: "text", label: "UI_Field_BalanceValue", address: `${I}Balance`, gate: `${I}Balance/CheckBoxState`, always: true },
          { kind: "check", label: "UI_Field_DCCut", address: `${I}DCCut/CheckBoxState`, className: "gate" },
          { kind: "check", label: "UI_Field_On", address: `${I}DCCut`, gate: `${I}DCCut/CheckBoxState` },
          { kind: "check", label: "UI_Field_PhonoEQ", address: `${I}PhonoEQType/CheckBoxState`, className: "gate" },
          { kind: "choice", label: "UI_Field_Curve", address: `${I}PhonoEQType`, gate: `${I}PhonoEQType/CheckBoxState` },
          { kind: "check", label: "UI_Field_InvertPhase", address: `${I}InvertPhase/CheckBoxState`, className: "gate" },
          { kind: "check", label: "UI_Field_On", address: `${I}InvertPhase`, gate: `${I}InvertPhase/CheckBoxState` },
        ] },
      ] },
      { title: "UI_Page_File", sections: [
        { fields: [
          { kind: "display", label: "UI_Field_FilePath", address: `${I}File/FilePath` },
          { kind: "display", label: "UI_Field_FilePhonoEQ", address: `${I}File/PhonoEQType`, visible: `${I}File/PhonoEQType/Visible` },
        ] },
      ] },
    ],
    buttons: [
      { label: "Button_Cancel", address: `${I}Cancel`, cancel: true },
      { label: "Button_Ok", address: `${I}Ok`, primary: true },
    ],
    // The program keeps the controls' boxes as the last opening left them: a box still ticked
    // would make OK give every song of this selection the control's shown value (the neutral
    // one where the songs differ). Each opening starts with them clear; an edit ticks its box.
    onOpen: () => {
      for (const gate of GATES) if (client.parameter(gate).on) client.set(gate, 0);
    },
  });
}
