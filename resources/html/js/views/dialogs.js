// The program's windows that this page draws as modal boxes: the alert (a question or message
// of the program, answered by its buttons), the progress window, the about window and the list
// of shortcut keys. Each is open exactly while its parameter says so; closing the about window
// or the shortcut list sets that parameter back to 0.
import { RECORD_SEPARATOR } from "../protocol.js";
import { schedule } from "../frame.js";
import { icon } from "../icons.js";
import { div } from "../dom.js";
import { isWindowOpen } from "./windows.js";

const ICONS = [null, "question", "warning", "info"];

class Box {
  constructor(layers, className) {
    this.layer = div(`modal-layer ${className}`);
    this.layer.hidden = true;
    this.box = div("modal");
    this.box.setAttribute("role", "dialog");
    this.box.setAttribute("aria-modal", "true");
    this.layer.appendChild(this.box);
    layers.appendChild(this.layer);
  }

  get isOpen() { return !this.layer.hidden; }

  show(open) {
    if (open === this.isOpen) return false;
    this.layer.hidden = !open;
    return true;
  }
}

function button(text, primary, onClick) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = primary ? "text-button primary" : "text-button";
  b.textContent = text;
  b.addEventListener("click", onClick);
  return b;
}

export class Dialogs {
  constructor(client, strings, layers) {
    this.client = client;
    this.strings = strings;
    this.renderRef = () => this.render();
    const render = () => schedule(this.renderRef);

    this.about = new Box(layers, "about");
    this.shortcuts = new Box(layers, "shortcuts");
    this.progress = new Box(layers, "progress");
    this.alert = new Box(layers, "alert");
    this.answered = false;

    const watch = (addresses) => addresses.forEach((address) => client.subscribe(address, render));
    watch(["Alert/ShowAlertWindow", "Alert/Title", "Alert/Message", "Alert/IconType", "Alert/ButtonText",
      "Alert/CheckBoxText", "Alert/CheckBox/Visible", "Alert/CheckBoxState", "Alert/ButtonClick"]);
    watch(["ProgressWindow/ShowProgressWindow", "ProgressWindow/Title", "ProgressWindow/Message",
      "ProgressWindow/Progress", "ProgressWindow/ButtonText", "ProgressWindow/ButtonClick"]);
    watch(["AboutWindow/ShowAboutWindow", "AboutWindow/ApplicationName", "AboutWindow/VersionLabel",
      "AboutWindow/Description", "AboutWindow/Copyright"]);
    watch(["ShortcutKey/ShowListOfShortcutKeysWindow", "ShortcutKey/ShortcutKeys"]);
    // A new alert (its title and message are sent every time) can be answered again.
    client.subscribe("Alert/Message", (_, what) => { if (what === "value") this.answered = false; });
    client.subscribe("Alert/ShowAlertWindow", (p, what) => { if (what === "value" && !p.on) this.answered = false; });
    strings.onChange(render);
    document.addEventListener("keydown", (event) => this.key(event), true);
  }

  // Whether a box holds the page: the keys then belong to it.
  get isModalOpen() {
    return this.alert.isOpen || this.progress.isOpen || this.about.isOpen || this.shortcuts.isOpen || isWindowOpen();
  }

  key(event) {
    if (event.key !== "Escape" && event.key !== "Enter") return;
    if (this.alert.isOpen || this.progress.isOpen) return;
    if (this.about.isOpen) {
      event.preventDefault();
      this.client.set("AboutWindow/ShowAboutWindow", 0);
    } else if (this.shortcuts.isOpen) {
      event.preventDefault();
      this.client.set("ShortcutKey/ShowListOfShortcutKeysWindow", 0);
    }
  }

  render() {
    this.renderAlert();
    this.renderProgress();
    this.renderAbout();
    this.renderShortcuts();
  }

  renderAlert() {
    const c = this.client;
    const open = c.parameter("Alert/ShowAlertWindow").on;
    this.alert.show(open);
    if (!open) return;
    const box = this.alert.box;
    box.replaceChildren();
    const head = div("modal-head");
    const kind = ICONS[c.parameter("Alert/IconType").index] || null;
    if (kind) head.appendChild(icon(kind, `icon alert-icon ${kind}`));
    const title = div("modal-title");
    title.textContent = c.parameter("Alert/Title").value;
    head.appendChild(title);
    const message = div("modal-message");
    message.textContent = c.parameter("Alert/Message").value;
    box.append(head, message);
    let checkbox = null;
    if (c.parameter("Alert/CheckBox/Visible").on) {
      const label = document.createElement("label");
      label.className = "modal-check";
      checkbox = document.createElement("input");
      checkbox.type = "checkbox";
      checkbox.checked = c.parameter("Alert/CheckBoxState").on;
      label.append(checkbox, document.createTextNode(c.parameter("Alert/CheckBoxText").value));
      box.appendChild(label);
    }
    const buttons = div("modal-buttons");
    const captions = c.parameter("Alert/ButtonText").choices;
    const shown = captions.length ? captions : [this.strings.get("Button_Ok")];
    shown.forEach((caption, k) => {
      const b = button(caption || this.strings.get("Button_Ok"), k === shown.length - 1, () => {
        if (this.answered) return;
        this.answered = true;
        for (const other of buttons.children) other.disabled = true;
        if (checkbox) c.set("Alert/CheckBoxState", checkbox.checked ? 1 : 0);
        c.set("Alert/ButtonClick", k);
      });
      b.disabled = this.answered;
      b.dataset.index = String(k);
      buttons.appendChild(b);
    });
    box.appendChild(buttons);
  }

  renderProgress() {
    const c = this.client;
    const open = c.parameter("ProgressWindow/ShowProgressWindow").on;
    this.progress.show(open);
    if (!open) return;
    // Drawn in place: a progress push between a press and a release of Cancel must not take
    // the button away under the pointer.
    const box = this.progress.box;
    if (!this.progressParts) {
      const title = div("modal-title");
      const message = div("modal-message");
      const bar = document.createElement("progress");
      bar.max = 1;
      const buttons = div("modal-buttons");
      box.replaceChildren(title, message, bar, buttons);
      this.progressParts = { title, message, bar, buttons, captions: null };
    }
    const parts = this.progressParts;
    parts.title.textContent = c.parameter("ProgressWindow/Title").value;
    parts.message.textContent = c.parameter("ProgressWindow/Message").value;
    parts.bar.value = c.parameter("ProgressWindow/Progress").value;
    const captions = c.parameter("ProgressWindow/ButtonText").choices;
    if (parts.captions === null || parts.captions.join("\n") !== captions.join("\n")) {
      parts.captions = [...captions];
      parts.buttons.replaceChildren();
      captions.forEach((caption, k) => {
        if (caption) parts.buttons.appendChild(button(caption, false, () => c.set("ProgressWindow/ButtonClick", k)));
      });
    }
  }

  renderAbout() {
    const c = this.client;
    const open = c.parameter("AboutWindow/ShowAboutWindow").on;
    this.about.show(open);
    if (!open) return;
    const box = this.about.box;
    box.replaceChildren();
    const logo = document.createElement("img");
    logo.className = "about-logo";
    logo.src = "img/icon.svg";
    logo.alt = "";
    const name = div("about-name");
    name.textContent = c.parameter("AboutWindow/ApplicationName").value;
    const version = div("about-version");
    version.textContent = c.parameter("AboutWindow/VersionLabel").value;
    const description = div("about-description");
    description.textContent = c.parameter("AboutWindow/Description").value;
    const copyright = div("about-copyright");
    copyright.textContent = c.parameter("AboutWindow/Copyright").value;
    const buttons = div("modal-buttons");
    buttons.appendChild(button(this.strings.get("Button_Ok"), true, () => c.set("AboutWindow/ShowAboutWindow", 0)));
    box.append(logo, name, version, description, copyright, buttons);
  }

  renderShortcuts() {
    const c = this.client;
    const open = c.parameter("ShortcutKey/ShowListOfShortcutKeysWindow").on;
    this.shortcuts.show(open);
    if (!open) return;
    const box = this.shortcuts.box;
    box.replaceChildren();
    const title = div("modal-title");
    title.textContent = this.strings.get("Menu_Item_EditShortcutKeys");
    const list = div("shortcut-list");
    const choices = c.parameter("ShortcutKey/ShortcutKeys").choices;
    for (let i = 0; i < choices.length; i++) {
      if (choices[i] === "#" && choices[i + 2] === "#") {
        const group = div("shortcut-group");
        group.textContent = choices[i + 1];
        list.appendChild(group);
        i += 2;
        continue;
      }
      const [text, key] = choices[i].split(RECORD_SEPARATOR);
      if (!text || key === undefined) continue;
      const row = div("shortcut-row");
      const name = div("shortcut-text");
      name.textContent = text;
      const keys = document.createElement("kbd");
      keys.textContent = key;
      row.append(name, keys);
      list.appendChild(row);
    }
    const buttons = div("modal-buttons");
    buttons.appendChild(button(this.strings.get("Button_Ok"), true,
      () => c.set("ShortcutKey/ShowListOfShortcutKeysWindow", 0)));
    box.append(title, list, buttons);
  }
}
