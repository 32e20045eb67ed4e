// The song information on the right: the current song's picture (the program's in-memory image
// "/SongInformationArtwork.img"), the waveform of each channel, its tags and the facts of its
// file, as the program publishes them under "SongInformation/". A tag is edited in place: Return
// writes it (the program keeps it as an undoable change of the song), Escape puts the
// published text back, and leaving the field writes it as Return does.
import { schedule } from "../frame.js";
import { div, span } from "../dom.js";
import { Waveform } from "./waveform.js";

const P = "SongInformation/";
// Editable tags, then the facts of the file, each with the key of its label.
const TAGS = [
  ["Title", "Title"], ["Artist", "Artist"], ["AlbumArtist", "AlbumArtist"], ["Album", "Album"],
  ["Genre", "ChangeTarget_Genre"], ["Location", "ChangeTarget_Location"], ["RecDate", "ChangeTarget_RecDate"],
  ["RecTime", "ChangeTarget_RecTime"],
];
const FACTS = [
  ["Format", "Format"], ["SampleRate", "SampleRate"], ["BitDepth", "Export_BitDepth"], ["Channel", "UI_Field_FileType"],
  ["TotalTime", "TimeDuration"], ["FilePath", "UI_Field_FilePath"],
];

export class SongInfo {
  constructor(client, strings, element) {
    this.client = client;
    this.strings = strings;
    this.element = element;
    this.renderRef = () => this.render();
    const render = () => schedule(this.renderRef);

    this.picture = div("songinfo-picture");
    this.image = new Image();
    this.image.alt = "";
    this.image.className = "songinfo-artwork";
    this.image.hidden = true;
    this.image.onload = () => { this.image.hidden = this.image.naturalWidth === 0; this.noPicture.hidden = !this.image.hidden; };
    this.image.onerror = () => { this.image.hidden = true; this.noPicture.hidden = false; };
    this.noPicture = div("songinfo-no-picture");
    strings.bind(this.noPicture, "Other_NoPicture");
    this.picture.append(this.image, this.noPicture);
    client.watchImage("/SongInformationArtwork.img", [`${P}Artwork`, `${P}SelectedArtwork`, `${P}Title`], (url) => {
      // Without a picture path the program serves no picture: nothing is asked for then.
      const path = client.parameter(`${P}SelectedArtwork`).valueText || client.parameter(`${P}Artwork`).valueText;
      if (path) {
        this.image.src = url;
      } else {
        this.image.removeAttribute("src");
        this.image.hidden = true;
        this.noPicture.hidden = false;
      }
    });

    this.waveform = new Waveform(client);
    this.waveform.element.classList.add("songinfo-waveform");

    const form = div("songinfo-fields");
    this.fields = new Map();
    for (const [name, key] of TAGS) form.appendChild(this.field(name, key, true));
    for (const [name, key] of FACTS) form.appendChild(this.field(name, key, false));
    element.append(this.picture, this.waveform.element, form);

    for (const [name] of [...TAGS, ...FACTS]) client.subscribe(P + name, render);
    strings.onChange(render);
    render();
  }

  field(name, key, editable) {
    const row = div(`songinfo-row field-${name}`);
    const label = span("songinfo-label");
    if (key) this.strings.bind(label, key);
    let value;
    if (editable) {
      value = document.createElement("input");
      value.type = "text";
      value.spellcheck = false;
      value.dir = "auto";
      value.dataset.address = P + name;
      value.addEventListener("keydown", (event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          this.commit(name, value);
          value.blur();
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          value.value = this.client.parameter(P + name).valueText;
          value.blur();
        }
      });
      value.addEventListener("blur", () => this.commit(name, value));
    } else {
      value = span("songinfo-value");
      value.dir = "auto";
    }
    value.classList.add("songinfo-value");
    row.append(label, value);
    this.fields.set(name, value);
    return row;
  }

  commit(name, input) {
    const p = this.client.parameter(P + name);
    if (!p.registered || input.value === p.valueText) return;
    this.client.set(P + name, input.value);
  }

  render() {
    const noSong = this.client.parameter(`${P}FilePath`).valueText === "" &&
      this.client.parameter(`${P}Title`).valueText === "";
    this.element.classList.toggle("no-song", noSong);
    for (const [name, element] of this.fields) {
      // Without a song the program's placeholders (blank date and time parts) say nothing.
      const text = noSong ? "" : this.client.parameter(P + name).valueText;
      if (element instanceof HTMLInputElement) {
        // The field being edited keeps what the person typed.
        if (document.activeElement !== element && element.value !== text) element.value = text;
        element.disabled = noSong;
      } else if (element.textContent !== text) {
        element.textContent = text;
        element.title = text;
      }
    }
  }
}
