// The shortcut keys: a key press that matches a shortcut the program publishes in
// "ShortcutKey/ShortcutKeys" is sent to "ShortcutKey/KeyCommand" as the browser's key code and
// the names of the held modifiers, and the program runs its command. Keys are the text field's
// while one has the focus (the program hears that through "TextField/IsFocused"), and the
// open box's while one is shown; a key that no shortcut names does nothing here.
import { RECORD_SEPARATOR } from "../protocol.js";

// The program's names of keys that carry no letter, by the browser's key code.
const NAMED = {
  8: "delete", 46: "delete", 9: "tab", 27: "escape", 33: "page up", 34: "page down", 35: "end", 36: "home",
  45: "insert", 188: ",",
};
const LOCALISED = { 32: "Key_Symbol_Space", 13: "Key_Symbol_Enter", 37: "Symbol_Left", 38: "Symbol_Up",
  39: "Symbol_Right", 40: "Symbol_Down" };
// The program reads both delete keys as the one it knows.
const SENT_CODE = { 46: 8 };

export function isTextField(element) {
  if (!element || !(element instanceof Element)) return false;
  if (element.isContentEditable) return true;
  if (element.tagName === "TEXTAREA" || element.tagName === "SELECT") return true;
  if (element.tagName !== "INPUT") return false;
  return !["button", "checkbox", "radio", "range", "color", "file", "submit", "reset", "image"].includes(element.type);
}

export class ShortcutKeys {
  constructor(client, strings, dialogs) {
    this.client = client;
    this.strings = strings;
    this.dialogs = dialogs;
    this.published = new Set();
    client.subscribe("ShortcutKey/ShortcutKeys", () => this.collect());
    client.subscribe("ShortcutKey/KeyCommand", () => {});
    client.subscribe("TextField/IsFocused", () => {});
    strings.onChange(() => this.collect());
    for (const key of Object.values(LOCALISED)) strings.get(key);
    document.addEventListener("keydown", (event) => this.keydown(event));
    // A control clicked with the mouse keeps no focus: Space and Return are the player's keys,
    // not another press of the last button.
    document.addEventListener("mouseup", () => {
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && !isTextField(focused) && focused !== document.body) focused.blur();
    });
    document.addEventListener("focusin", () => this.focusChanged());
    document.addEventListener("focusout", () => setTimeout(() => this.focusChanged(), 0));
  }

  focusChanged() {
    const focused = isTextField(document.activeElement) ? 1 : 0;
    const p = this.client.parameter("TextField/IsFocused");
    if (p.registered && p.value !== focused) this.client.set("TextField/IsFocused", focused);
  }

  // The key texts of the published shortcuts, without the hold-down note.
  collect() {
    this.published.clear();
    for (const line of this.client.parameter("ShortcutKey/ShortcutKeys").choices) {
      const fields = line.split(RECORD_SEPARATOR);
      if (fields.length < 2) continue;
      const key = fields[1].replace(/ \([^)]*\)$/, "").trim();
      if (key) this.published.add(key);
    }
  }

  // The program's text of a key press: its modifiers and the key's name.
  describe(event) {
    let name = "";
    const code = event.keyCode;
    if (LOCALISED[code]) name = this.strings.get(LOCALISED[code]);
    else if (NAMED[code]) name = NAMED[code];
    else if (code >= 65 && code <= 90) name = String.fromCharCode(code);
    else if (code >= 48 && code <= 57) name = String.fromCharCode(code);
    else if (code >= 112 && code <= 123) name = `F${code - 111}`;
    if (!name) return "";
    let text = "";
    if (event.ctrlKey || event.metaKey) text += "ctrl + ";
    if (event.shiftKey) text += "shift + ";
    if (event.altKey) text += "alt + ";
    return text + name;
  }

  keydown(event) {
    if (event.defaultPrevented || this.client.state !== "open") return;
    if (isTextField(event.target) || isTextField(document.activeElement)) return;
    if (this.dialogs.isModalOpen) return;
    const description = this.describe(event);
    if (!description || !this.published.has(description)) return;
    event.preventDefault();
    const modifiers = [];
    if (event.altKey) modifiers.push("altKey");
    if (event.ctrlKey || event.metaKey) modifiers.push("ctrlKey");
    if (event.shiftKey) modifiers.push("shiftKey");
    const code = SENT_CODE[event.keyCode] || event.keyCode;
    const text = modifiers.length ? `${code}${RECORD_SEPARATOR}${modifiers.join(" ")}` : String(code);
    this.client.set("ShortcutKey/KeyCommand", text);
  }
}
