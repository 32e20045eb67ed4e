// The box of File → Add Audio Files and File → Open Folder. A page cannot read paths from the
// browser's file chooser, so the box takes the paths of files and folders as text (typed, pasted,
// or dropped from a file manager onto it) and hands them to the program's import
// ("Import/FilePath"); the import's progress shows in the program's import window.
import { div } from "../dom.js";
import { droppedPaths, importPaths } from "./library.js";

const OPENERS = ["FileMenu/AddAudioFiles", "FileMenu/OpenFolder"];

export class ImportBox {
  constructor(client, strings, layers) {
    this.client = client;
    this.strings = strings;
    this.layers = layers;
    this.layer = null;
    for (const address of OPENERS) {
      const key = address.endsWith("OpenFolder") ? "Menu_Item_OpenFolder" : "Menu_Item_Add";
      strings.get(key);
      // The program tells every client when the menu line was chosen.
      client.subscribe(address, (p, what) => { if (what === "value") this.open(key); });
    }
    for (const key of ["Button_Ok", "Button_Cancel"]) strings.get(key);
    client.subscribe("Import/FilePath", () => {});
  }

  get isOpen() { return this.layer !== null; }

  open(titleKey) {
    if (this.layer) return;
    const layer = div("modal-layer import-box");
    const box = div("modal");
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-modal", "true");
    const title = div("modal-title");
    title.textContent = this.strings.get(titleKey).replace(/…$/, "");
    const text = document.createElement("textarea");
    text.className = "import-paths";
    text.rows = 5;
    text.spellcheck = false;
    text.placeholder = "/home/…/Music";
    const buttons = div("modal-buttons");
    const make = (key, primary) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = primary ? "text-button primary" : "text-button";
      b.textContent = this.strings.get(key);
      buttons.appendChild(b);
      return b;
    };
    const cancel = make("Button_Cancel", false);
    const ok = make("Button_Ok", true);
    const close = () => { layer.remove(); this.layer = null; };
    cancel.addEventListener("click", close);
    ok.addEventListener("click", () => {
      const paths = text.value.split(/\r?\n/).map((line) => line.trim()).filter((line) => line.startsWith("/"));
      close();
      importPaths(this.client, paths);
    });
    text.addEventListener("keydown", (event) => {
      if (event.key === "Escape") { event.preventDefault(); event.stopPropagation(); close(); }
    });
    box.addEventListener("dragover", (event) => event.preventDefault());
    box.addEventListener("drop", (event) => {
      event.preventDefault();
      event.stopPropagation();
      const paths = droppedPaths(event.dataTransfer);
      if (paths.length) text.value = [text.value.trim(), ...paths].filter((line) => line).join("\n");
    });
    box.append(title, text, buttons);
    layer.appendChild(box);
    this.layers.appendChild(layer);
    this.layer = layer;
    text.focus();
  }
}
