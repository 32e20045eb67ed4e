// The program's windows that are drawn from a module's parameters: the export, disc-burn,
// preferences, recording-settings and information-editor windows. A window is open exactly while
// its module's visibility parameter is 1; each field shows its parameter as the module
// publishes it (a list parameter's choice lines, with their enabled flags) and sends what the
// person changes straight back. The page keeps no setting of its own: what a field shows is
// always the parameter's last value, except while the person is typing into it.
import { RECORD_SEPARATOR } from "../protocol.js";
import { schedule } from "../frame.js";
import { div } from "../dom.js";

// One choice line of a list parameter: "1" or "0" (enabled or not), the record separator and
// the text; a line without the flag is a plain, enabled text.
export function choiceLine(line) {
  if (line.length >= 2 && line[1] === RECORD_SEPARATOR && (line[0] === "0" || line[0] === "1"))
    return { enabled: line[0] === "1", text: line.slice(2) };
  return { enabled: true, text: line };
}

// Whether any window of this page holds it; the shortcut keys then belong to the window.
export function isWindowOpen() {
  return !!document.querySelector(".window-layer:not([hidden])");
}

let serial = 0;

function textButton(text, primary) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = primary ? "text-button primary" : "text-button";
  b.textContent = text;
  return b;
}

// A field's label: a localisation key (drawn from the strings) or a fixed text.
function labelText(strings, label) {
  if (!label) return "";
  if (typeof label === "function") return label();
  return strings.get(label);
}

// What a field's description becomes on the page. Each field has:
//   kind: "choice" | "text" | "number" | "check" | "display" | "folder" | "action" | "custom"
//   label: a localisation key; address: its parameter; visible: an on/off parameter that shows
//   it; gate: an on/off parameter ticked when the person edits the field (a batch editor's
//   "apply" box); build/update: for "custom"; choose: for "folder", the execute parameter behind
//   its "Choose…" button (the program's folder dialog, whose folder comes back as the field's
//   value); localized: for "choice", choice texts that are localisation keys (shown as their text).
class Field {
  constructor(window, desc) {
    this.window = window;
    this.client = window.client;
    this.strings = window.strings;
    this.desc = desc;
    this.row = div(`window-field field-${desc.kind}`);
    if (desc.className) this.row.classList.add(desc.className);
    if (desc.address) this.row.dataset.address = desc.address;
    this.id = `wf${++serial}`;
    this.label = document.createElement("label");
    this.label.className = "window-label";
    this.label.htmlFor = this.id;
    this.body = div("window-control");
    if (desc.kind !== "action") this.row.append(this.label, this.body);
    else this.row.append(this.body);
    this.build();
  }

  addresses() {
    const s = this.desc;
    return [s.address, s.visible, s.gate, s.list, s.enabled, s.choose, ...(s.watch || [])].filter(Boolean);
  }

  // The person changed the field: tick its gate first, so that the module's OK takes it.
  edited() {
    if (this.desc.gate && !this.client.parameter(this.desc.gate).on) this.client.set(this.desc.gate, 1);
  }

  build() {
    const s = this.desc, c = this.client;
    switch (s.kind) {
      case "choice": {
        this.input = document.createElement("select");
        if (s.refused) {
          // The module answers a refused choice by publishing the setting that stays; the page
          // says so beside the field.
          this.note = div("window-note");
          this.note.hidden = true;
          this.strings.get(s.refused);
          this.row.appendChild(this.note);
          // The module first takes the write, then publishes what holds; while a device opens
          // it may publish more than once (the old device closed, then the new one): within the
          // wait, the note follows what the module holds at each push. A list that changes
          // (a device came or went) ends the wait: that is no answer to the choice.
          c.subscribe(s.address, (p, what) => {
            if (!this.pending || (what !== "value" && what !== "type")) return;
            if (performance.now() - this.pending.time > 10000 || p.choices.join("\n") !== this.pending.choices) {
              this.pending = null;
              this.note.hidden = true;
              return;
            }
            this.note.textContent = this.strings.get(s.refused);
            this.note.hidden = p.index === this.pending.index;
          });
        }
        this.input.addEventListener("change", () => {
          this.edited();
          if (this.note) {
            this.note.hidden = true;
            this.pending = { index: this.input.selectedIndex, time: performance.now(), choices: c.parameter(s.address).choices.join("\n") };
          }
          c.set(s.address, this.input.selectedIndex);
          // Until the module answers, show what it holds.
          this.window.update();
        });
        break;
      }
      case "text":
      case "number": {
        this.input = document.createElement("input");
        this.input.type = s.kind === "number" ? "number" : "text";
        if (s.kind === "number") this.input.step = s.step || "any";
        if (s.maxLength) this.input.maxLength = s.maxLength;
        this.input.spellcheck = false;
        this.input.autocomplete = "off";
        this.input.addEventListener("input", () => { this.dirty = true; });
        const send = () => {
          this.dirty = false;
          this.window.update();
          const p = c.parameter(s.address);
          const text = this.input.value;
          if (s.kind === "number" && text.trim() === "") return;
          if (text === p.valueText && !s.always) return;
          this.edited();
          c.set(s.address, text);
        };
        this.input.addEventListener("change", send);
        this.input.addEventListener("keydown", (event) => {
          if (event.key === "Enter") {
            send();
            event.preventDefault();
          } else if (event.key === "Escape" && this.dirty) {
            // The first Escape drops what was typed; the next one is the window's.
            event.preventDefault();
            this.dirty = false;
            this.window.update();
          }
        });
        this.input.addEventListener("blur", () => this.window.update());
        break;
      }
      case "check": {
        this.input = document.createElement("input");
        this.input.type = "checkbox";
        this.input.addEventListener("change", () => {
          this.edited();
          c.set(s.address, this.input.checked ? 1 : 0);
        });
        this.row.classList.add("inline");
        break;
      }
      case "display": {
        this.input = div("window-display");
        this.input.setAttribute("aria-readonly", "true");
        break;
      }
      case "folder": {
        // The folder as text (a person types or pastes a path) and the history of the module.
        this.input = document.createElement("input");
        this.input.type = "text";
        this.input.spellcheck = false;
        this.input.className = "folder-path";
        this.input.addEventListener("input", () => { this.dirty = true; });
        const send = () => {
          this.dirty = false;
          this.window.update();
          if (this.input.value !== c.parameter(s.address).valueText) c.set(s.address, this.input.value);
        };
        this.input.addEventListener("change", send);
        this.input.addEventListener("keydown", (event) => {
          if (event.key === "Enter") {
            send();
            event.preventDefault();
          }
        });
        this.history = document.createElement("select");
        this.history.className = "folder-history";
        this.history.addEventListener("change", () => c.set(s.list, this.history.selectedIndex));
        if (s.choose) {
          this.chooser = textButton("", false);
          this.chooser.classList.add("folder-choose");
          this.chooser.dataset.address = s.choose;
          this.chooser.addEventListener("click", () => c.execute(s.choose));
        }
        break;
      }
      case "action": {
        this.input = textButton("", false);
        this.input.addEventListener("click", () => c.execute(s.address));
        break;
      }
      case "custom":
        this.input = s.build(this);
        break;
      default:
        this.input = div("");
    }
    this.input.id = this.id;
    this.body.appendChild(this.input);
    if (this.history) this.body.appendChild(this.history);
    if (this.chooser) this.body.appendChild(this.chooser);
  }

  update() {
    const s = this.desc, c = this.client;
    if (this.note && !this.note.hidden) this.note.textContent = this.strings.get(s.refused);
    const visible = !s.visible || c.parameter(s.visible).on;
    this.row.hidden = !visible;
    this.label.textContent = labelText(this.strings, s.label);
    if (!visible) return;
    const p = s.address ? c.parameter(s.address) : null;
    // A field shows its parameter unless the person is typing into it.
    const focused = document.activeElement === this.input && !!this.dirty;
    switch (s.kind) {
      case "choice": {
        const lines = p.choices.map(choiceLine);
        // A key whose text has not arrived yet shows nothing rather than the bare key.
        if (s.localized) for (const line of lines) line.text = this.strings.get(line.text);
        const options = this.input.options;
        let same = options.length === lines.length;
        for (let i = 0; same && i < lines.length; i++)
          same = options[i].textContent === lines[i].text && options[i].disabled === !lines[i].enabled;
        if (!same) {
          this.input.replaceChildren(...lines.map((line, i) => {
            const o = document.createElement("option");
            o.value = String(i);
            o.textContent = line.text;
            o.disabled = !line.enabled;
            return o;
          }));
        }
        if (this.input.selectedIndex !== p.index) this.input.selectedIndex = p.index;
        this.input.disabled = lines.length === 0 || (lines.length === 1 && lines[0].text === "");
        break;
      }
      case "text":
      case "number":
        if (!focused && this.input.value !== p.valueText) this.input.value = s.kind === "number" ? formatNumber(p) : p.valueText;
        if (s.placeholder) this.input.placeholder = labelText(this.strings, s.placeholder);
        if (s.kind === "number") {
          this.input.min = String(p.min);
          this.input.max = String(p.max);
        }
        break;
      case "check":
        this.input.checked = p.on;
        break;
      case "display":
        this.input.textContent = s.format ? s.format(p) : p.valueText;
        break;
      case "folder": {
        if (!focused && this.input.value !== p.valueText) this.input.value = p.valueText;
        const list = c.parameter(s.list);
        const texts = list.choices.map((line) => choiceLine(line).text);
        const options = this.history.options;
        let same = options.length === texts.length;
        for (let i = 0; same && i < texts.length; i++) same = options[i].textContent === texts[i];
        if (!same) {
          this.history.replaceChildren(...texts.map((text, i) => {
            const o = document.createElement("option");
            o.value = String(i);
            o.textContent = text;
            return o;
          }));
        }
        if (this.history.selectedIndex !== list.index) this.history.selectedIndex = list.index;
        this.history.hidden = texts.filter((t) => t !== "").length === 0;
        if (this.chooser) this.chooser.textContent = this.strings.get("UI_Button_ChooseFolder");
        break;
      }
      case "action":
        this.input.textContent = labelText(this.strings, s.label);
        this.input.disabled = s.enabled ? !c.parameter(s.enabled).on : false;
        break;
      case "custom":
        if (s.update) s.update(this);
        break;
      default:
    }
    if (s.enabled && s.kind !== "action" && this.input) this.input.disabled = !c.parameter(s.enabled).on;
  }
}

function formatNumber(p) {
  if (!p.hasValue || p.valueText === "") return "";
  const v = p.value;
  return Number.isInteger(v) ? String(v) : String(Math.round(v * 1000) / 1000);
}

// One window, described by desc: { name, show (its visibility parameter), title (key), pages: [{ title (key),
// sections: [{ title (key), fields: [...] }] }] or sections: [...], buttons: [{ label (key),
// address (executed), primary, enabled (on/off parameter) }], close (what the page's own close
// does: an address to execute; the default writes 0 into the visibility parameter), onOpen
// (called once each time the window opens), onRender }.
export class ModuleWindow {
  constructor(client, strings, layers, desc) {
    this.client = client;
    this.strings = strings;
    this.desc = desc;
    this.fields = [];
    this.page = 0;
    this.renderRef = () => this.render();
    const render = () => schedule(this.renderRef);

    this.layer = div(`window-layer modal-layer ${desc.name}-window`);
    this.layer.hidden = true;
    this.box = div("modal window");
    this.box.setAttribute("role", "dialog");
    this.box.setAttribute("aria-modal", "true");
    this.box.dataset.window = desc.name;
    this.title = div("modal-title window-title");
    this.box.appendChild(this.title);

    const pages = desc.pages || [{ sections: desc.sections || [] }];
    this.pageElements = [];
    if (pages.length > 1) {
      this.tabs = div("window-tabs");
      this.tabs.setAttribute("role", "tablist");
      this.box.appendChild(this.tabs);
    }
    const scroller = div("window-body");
    pages.forEach((page, k) => {
      const element = div("window-page");
      element.dataset.page = String(k);
      for (const section of page.sections) {
        const group = document.createElement("fieldset");
        group.className = `window-section ${section.className || ""}`;
        if (section.title) {
          const legend = document.createElement("legend");
          group.appendChild(legend);
          this.strings.bind(legend, section.title);
        }
        for (const fieldDesc of section.fields) {
          const field = new Field(this, fieldDesc);
          this.fields.push(field);
          group.appendChild(field.row);
        }
        element.appendChild(group);
      }
      if (this.tabs) {
        const tab = document.createElement("button");
        tab.type = "button";
        tab.className = "window-tab";
        tab.setAttribute("role", "tab");
        tab.dataset.page = String(k);
        this.strings.bind(tab, page.title);
        tab.addEventListener("click", () => {
          this.page = k;
          this.render();
        });
        this.tabs.appendChild(tab);
      }
      this.pageElements.push(element);
      scroller.appendChild(element);
    });
    this.box.appendChild(scroller);

    this.buttons = div("modal-buttons");
    this.buttonDescs = (desc.buttons || []).map((b) => {
      const element = textButton("", !!b.primary);
      element.dataset.address = b.address || "";
      element.addEventListener("click", () => {
        if (element.disabled) return;
        // A text field's last change goes out before the window's button.
        if (document.activeElement instanceof HTMLInputElement) document.activeElement.dispatchEvent(new Event("change"));
        if (b.action) b.action();
        else this.client.execute(b.address);
      });
      this.buttons.appendChild(element);
      return { desc: b, element };
    });
    this.box.appendChild(this.buttons);
    this.layer.appendChild(this.box);
    layers.appendChild(this.layer);

    const addresses = new Set([desc.show, ...(desc.watch || [])]);
    for (const field of this.fields) for (const a of field.addresses()) addresses.add(a);
    for (const b of desc.buttons || []) if (b.enabled) addresses.add(b.enabled);
    for (const address of addresses) client.subscribe(address, render);
    strings.onChange(render);
    strings.get(desc.title);
    for (const b of desc.buttons || []) strings.get(b.label);

    // Escape is the top window's Cancel, wherever the focus is (a clicked list keeps none),
    // unless an alert or the progress window answers for it.
    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || event.defaultPrevented || !this.isOpen) return;
      const open = document.querySelectorAll(".window-layer:not([hidden])");
      if (open[open.length - 1] !== this.layer) return;
      if (document.querySelector(".modal-layer.alert:not([hidden]), .modal-layer.progress:not([hidden])")) return;
      event.preventDefault();
      this.close();
    });
  }

  get isOpen() { return !this.layer.hidden; }

  // The page's own way out (Escape): the window's cancel when it has one.
  close() {
    const cancel = (this.desc.buttons || []).find((b) => b.cancel);
    if (cancel) this.client.execute(cancel.address);
    else this.client.set(this.desc.show, 0);
  }

  update() { schedule(this.renderRef); }

  render() {
    const open = this.client.parameter(this.desc.show).on;
    const opening = open && this.layer.hidden;
    this.layer.hidden = !open;
    if (!open) return;
    // A menu line's text names the window without its "…".
    this.title.textContent = labelText(this.strings, this.desc.title).replace(/\s*(…|\.\.\.)$/, "");
    if (this.tabs) {
      for (const tab of this.tabs.children) {
        const selected = Number(tab.dataset.page) === this.page;
        tab.classList.toggle("selected", selected);
        tab.setAttribute("aria-selected", String(selected));
      }
    }
    this.pageElements.forEach((element, k) => { element.hidden = k !== this.page; });
    // A refusal note belongs to the opening in which the choice was made.
    if (opening) for (const field of this.fields) if (field.note) field.note.hidden = true;
    for (const field of this.fields) field.update();
    for (const { desc, element } of this.buttonDescs) {
      element.textContent = labelText(this.strings, desc.label);
      element.disabled = desc.enabled ? !this.client.parameter(desc.enabled).on : false;
    }
    if (opening && this.desc.onOpen) this.desc.onOpen(this);
    if (this.desc.onRender) this.desc.onRender(this);
    if (opening) {
      const first = this.box.querySelector("input:not([disabled]), select:not([disabled])");
      if (first && !(document.activeElement && this.box.contains(document.activeElement))) first.focus({ preventScroll: true });
    }
  }
}
