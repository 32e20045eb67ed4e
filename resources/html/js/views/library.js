// What the song list and the side bar share: the song-list addresses, the drag kinds, the paths
// of a desktop drop, a question box and a menu at the pointer.
import { div } from "../dom.js";

export const SL = "SongListControl/";
// The drag of songs inside the page; a drag from the desktop carries files or URIs instead.
export const SONG_DRAG = "application/x-tonehaven-songs";

// Line parameters that the program makes on demand may not exist yet when the page first asks
// for them (the program then answers nothing): lines 0..count-1 not registered are asked for
// again. The caller asks for lines it has just subscribed by their subscription, not here.
export function reregister(client, prefix, count) {
  for (let k = 0; k < count; k++) {
    const address = prefix + k;
    if (client.subscribers.has(address) && !client.parameter(address).registered) client.send(["registparam", address]);
  }
}

// The file paths a drop from the desktop carries: the file URIs of "text/uri-list" (a file
// manager's drag), then absolute paths in plain text, then what the browser shell tells of the
// dropped files. Duplicates are dropped; order is kept.
export function droppedPaths(dataTransfer) {
  const paths = [];
  const add = (path) => { if (path && path.startsWith("/") && !paths.includes(path)) paths.push(path); };
  if (!dataTransfer) return paths;
  const uris = dataTransfer.getData("text/uri-list") || "";
  for (const line of uris.split(/\r?\n/)) {
    const text = line.trim();
    if (!text || text.startsWith("#") || !text.startsWith("file://")) continue;
    try {
      const url = new URL(text);
      if (url.host === "" || url.host === "localhost") add(decodeURIComponent(url.pathname));
    } catch (e) {
      // not a URI: skipped
    }
  }
  if (!paths.length) {
    const plain = dataTransfer.getData("text/plain") || "";
    for (const line of plain.split(/\r?\n/)) add(line.trim());
  }
  for (const file of dataTransfer.files || []) if (typeof file.path === "string") add(file.path);
  return paths;
}

// Whether a drag over the page comes from the desktop (files) rather than from the song list.
export function isDesktopDrag(dataTransfer) {
  if (!dataTransfer) return false;
  const types = [...dataTransfer.types];
  return !types.includes(SONG_DRAG) && (types.includes("Files") || types.includes("text/uri-list"));
}

export function isSongDrag(dataTransfer) {
  return !!dataTransfer && [...dataTransfer.types].includes(SONG_DRAG);
}

// Hands dropped paths to the program's import; nothing is sent for a drop without paths.
export function importPaths(client, paths) {
  if (!paths.length) return false;
  return client.sendStringSet("Import/FilePath", paths);
}

// A small modal question of the page: message, then OK and Cancel. onYes runs on OK or Return.
export function ask(layers, message, yesText, noText, onYes) {
  const layer = div("modal-layer library-question");
  const box = div("modal");
  box.setAttribute("role", "dialog");
  box.setAttribute("aria-modal", "true");
  const text = div("modal-message");
  text.textContent = message;
  const buttons = div("modal-buttons");
  const make = (label, primary, action) => {
    const b = document.createElement("button");
    b.type = "button";
    b.className = primary ? "text-button primary" : "text-button";
    b.textContent = label;
    b.addEventListener("click", () => { close(); if (action) action(); });
    return b;
  };
  const no = make(noText, false, null);
  const yes = make(yesText, true, onYes);
  yes.dataset.answer = "yes";
  no.dataset.answer = "no";
  buttons.append(no, yes);
  box.append(text, buttons);
  layer.appendChild(box);
  const key = (event) => {
    if (event.key === "Escape") { event.preventDefault(); event.stopPropagation(); close(); }
    else if (event.key === "Enter") { event.preventDefault(); event.stopPropagation(); close(); onYes(); }
  };
  function close() {
    document.removeEventListener("keydown", key, true);
    layer.remove();
  }
  document.addEventListener("keydown", key, true);
  layers.appendChild(layer);
  yes.focus();
  return layer;
}
